#pragma once

#include "TestPki.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace testing_support {

// A request as the fake web service received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  // The query's pairs in their order, percent-decoded.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of the name, in any case.
  std::optional<std::string> header(const std::string& name) const;
  // The first query value of the name.
  std::optional<std::string> parameter(const std::string& name) const;
};

// An account that "/login.php" with "cmd=login" knows by its "user" parameter, and the session server it names.
// The login request carries the user alone: the service cannot judge a password, and the session server does.
struct FakeWebAccount {
  std::string user;
  // The reply's "login" and "password": the account on the session server. Without a password the reply passes
  // none on, and the program logs in to the session server with the password the person typed, which a wrong one
  // is refused by.
  std::string login;
  std::string password;
  std::string serverHost = "127.0.0.1";
  uint16_t serverPort = 0;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  // Sent besides the content type.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// A double of the product's web service over HTTPS on 127.0.0.1 (ephemeral port), with a certificate of a test
// CA: "/login.php", "/endpoint.php", "/upload.php", "/token" and "/conference" answer what the test scripts per
// path and "cmd" value. "/upload.php" keeps uploads by user, batch and file name: a HEAD tells the length held
// (and its MD5 in hex, once anything is held); a PUT with "Content-Range: bytes a-b/t" appends at a = length held
// and gets the reply {"command": "upload", "result": 1} (with "md5" once the file is whole), any other range
// {"command": "upload", "result": 0}. Unless scripted, "cmd=email_batch" gets {"command": "email_batch",
// "result": 1, "batch": <the request's "batch">}, and, once accounts are added, "/login.php" with "cmd=login" gets
// the login reply of the account its decoded "user" names (or a refusal for a user of none).
class FakeWebService {
 public:
  // Which certificate the service shows: one of the trusted test CA for 127.0.0.1, one of another CA, or one of
  // the trusted CA for another host.
  enum class Certificate { kTrusted, kOtherCa, kOtherHost };

  explicit FakeWebService(Certificate certificate = Certificate::kTrusted);
  ~FakeWebService();
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  uint16_t port() const { return boundPort; }
  // "https://127.0.0.1:<port>" followed by the path and query.
  std::string url(const std::string& pathAndQuery) const;
  // The trusted test CA's certificate file, for clients to trust.
  const std::filesystem::path& caFile() const { return trustedCaFile; }

  // The reply to requests of the path whose "cmd" is the command; an empty command stands for any.
  // Unscripted requests get {"result": 0, "error": "unscripted"}.
  void script(const std::string& path, const std::string& command, ScriptedReply reply);
  // A reply for one request only, taken before any standing one; several of a path and command go in order.
  void scriptOnce(const std::string& path, const std::string& command, ScriptedReply reply);

  // From now on, unscripted logins of the account's user are answered for it: its session server ("server_host",
  // "server_port", "login", and "password" unless empty), the service's "endpoint" ("/endpoint.php") and "upload_url"
  // ("/upload.php"), "audio_type" 2 (the conference's audio) and "offline_use_whiteboard" true.
  void addAccount(FakeWebAccount account);

  // What the next PUT of an upload meets, once: a connection closed without a reply, {"result": 0} with nothing
  // stored, or its bytes stored and a reply without "md5" even when they make the file whole.
  enum class UploadFault { kDrop, kResultZero, kNoDigest };
  void failNextPut(UploadFault fault);
  // Replies for the next PUTs of uploads, each taken once in order, storing nothing: a reply without a body or of
  // another command, as a broken or lying service gives.
  void scriptPut(ScriptedReply reply);

  // Switches: hold every reply until stop (stall); close the connection without a reply (drop); wait before
  // each reply; answer every scripted request with a body that is no JSON; send the body of every scripted reply
  // one byte per period (zero: at once).
  void setStall(bool on);
  void setTrickle(std::chrono::milliseconds period) { tricklePeriod = period; }
  void setDrop(bool on) { drop = on; }
  void setDelay(std::chrono::milliseconds delay) { replyDelay = delay; }
  void setNonJson(bool on) { nonJson = on; }

  std::vector<ReceivedRequest> requests() const;
  // Waits until at least the count of requests has arrived; false on time-out.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = testing_support::patience()) const;

  // The bytes held for an upload, if any.
  std::optional<std::string> upload(const std::string& user, const std::string& batch,
                                    const std::string& filename) const;
  // Makes the service hold these bytes for an upload, as if they had been sent before.
  void seedUpload(const std::string& user, const std::string& batch, const std::string& filename,
                  std::string bytes);

  // Ends stalled replies and stops the service; the destructor stops it too.
  void stop();

 private:
  using UploadKey = std::tuple<std::string, std::string, std::string>;

  void handle(const httplib::Request& request, httplib::Response& response);
  void handleUpload(const ReceivedRequest& received, httplib::Response& response);
  // The login reply for the user; under the lock.
  std::string loginReply(const std::string& user) const;
  // Waits while the service stalls or delays; false when it stops meanwhile.
  bool holdReply();
  // Waits for the period; false when the service stops meanwhile.
  bool pause(std::chrono::milliseconds period);

  TemporaryDirectory folder;
  std::filesystem::path trustedCaFile;
  std::unique_ptr<httplib::SSLServer> server;
  uint16_t boundPort = 0;
  std::thread listener;

  std::atomic<bool> stall{false};
  std::atomic<bool> drop{false};
  std::atomic<bool> nonJson{false};
  std::atomic<std::chrono::milliseconds> replyDelay{std::chrono::milliseconds(0)};
  std::atomic<std::chrono::milliseconds> tricklePeriod{std::chrono::milliseconds(0)};

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, ScriptedReply> replies;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> oneShotReplies;
  std::vector<ReceivedRequest> received;
  std::map<UploadKey, std::string> uploads;
  std::vector<FakeWebAccount> accounts;
  std::optional<UploadFault> nextPutFault;
  std::deque<ScriptedReply> putReplies;
};

}  // namespace testing_support
