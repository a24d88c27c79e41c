/*
 * Runs an HTTPS server on a listener thread and answers each request from what the test has set
 * up. A request is first recorded, then held for the delay or stall, then dropped, passed to the
 * upload store, or answered from one-shot replies, standing replies and built-in defaults, in that
 * order. Scripts, accounts, uploads and the record of requests share one mutex with the handlers;
 * the condition variable signals both new requests and changes that must wake a waiting handler.
 * Stopping wakes those handlers before it joins the listener.
 */
#include "FakeWebService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace testing_support {
namespace {

// Compares without regard to case. The four-iterator form also compares lengths, and the casts
// keep negative char values away from tolower, where they are undefined.
bool sameText(const std::string& left, const std::string& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The query of a request target as pairs in their order, percent-decoded ("+" stays a plus).
std::vector<std::pair<std::string, std::string>> queryPairs(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const size_t question = target.find('?');
  if (question == std::string::npos) return pairs;
  std::string query = target.substr(question + 1);
  size_t start = 0;
  // The bound includes query.size() so that the last part is handled; start then becomes size + 1
  // and ends the loop. "a=1&&b" gives (a, 1) and (b, empty): the empty part between the ampersands
  // is skipped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. The
      // first "=" divides, so "k=a=b" has the value "a=b".
      const size_t equals = part.find('=');
      const std::string name = part.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
      pairs.emplace_back(httplib::detail::decode_url(name, false), httplib::detail::decode_url(value, false));
    }
    start = end + 1;
  }
  return pairs;
}

// Headers promise a body that never comes: the connection closes in the middle of the reply.
void dropReply(httplib::Response& response) {
  response.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Two hex digits and the terminator snprintf writes; the 16 bytes of an MD5 become 32 digits.
  char pair[3];
  for (unsigned int at = 0; at < length; ++at) {
    std::snprintf(pair, sizeof(pair), "%02x", digest[at]);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) return value;
  }
  return std::nullopt;
}

// Unlike header names, parameter names must match in case. The first of several equal names wins.
std::optional<std::string> ReceivedRequest::parameter(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

FakeWebService::FakeWebService(Certificate certificate) {
  const TestCredential ca = TestPki::makeCa("Fake web service CA");
  trustedCaFile = ca.writeTo(folder.path(), "ca").certificate;
  // Each bad certificate has a single defect: kOtherCa has the right host but an untrusted issuer,
  // kOtherHost a trusted issuer but the wrong host. A client test thus shows which of the two
  // checks refused it.
  TestCredential leaf = certificate == Certificate::kOtherCa
                            ? TestPki::makeLeaf(TestPki::makeCa("Another CA"), "127.0.0.1", {"127.0.0.1"})
                        : certificate == Certificate::kOtherHost
                            ? TestPki::makeLeaf(ca, "other.example", {"other.example"})
                            : TestPki::makeLeaf(ca, "127.0.0.1", {"127.0.0.1"});
  server = std::make_unique<httplib::SSLServer>(leaf.certificate(), leaf.key());
  if (!server->is_valid()) throw std::runtime_error("the fake web service cannot start TLS");
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // One request per connection, so that a stop never waits for an idle connection's keep-alive.
  server->set_keep_alive_max_count(1);
  // httplib sends HEAD requests to the Get handlers too, which is how handleUpload comes to see
  // them.
  server->Get(".*", handler);
  server->Put(".*", handler);
  server->Post(".*", handler);
  const int bound = server->bind_to_any_port("127.0.0.1");
  if (bound <= 0) throw std::runtime_error("the fake web service cannot listen");
  // Set before the listener thread starts and not changed later, so url() and port() can read it
  // without the lock.
  boundPort = static_cast<uint16_t>(bound);
  listener = std::thread([this] { server->listen_after_bind(); });
  // A stop before the server runs would not reach it, and its listener would never end.
  waitUntil([&] { return server->is_running(); });
}

FakeWebService::~FakeWebService() { stop(); }

std::string FakeWebService::url(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(boundPort) + pathAndQuery;
}

void FakeWebService::script(const std::string& path, const std::string& command, ScriptedReply reply) {
  std::lock_guard guard(lock);
  replies[{path, command}] = std::move(reply);
}

void FakeWebService::scriptOnce(const std::string& path, const std::string& command, ScriptedReply reply) {
  std::lock_guard guard(lock);
  // Queued behind earlier replies for the same key, while script replaces the standing one.
  oneShotReplies[{path, command}].push_back(std::move(reply));
}

// Returns a copy, since handlers may append while the test reads.
std::vector<ReceivedRequest> FakeWebService::requests() const {
  std::lock_guard guard(lock);
  return received;
}

bool FakeWebService::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, timeout, [&] { return received.size() >= count; });
}

std::optional<std::string> FakeWebService::upload(const std::string& user, const std::string& batch,
                                                  const std::string& filename) const {
  std::lock_guard guard(lock);
  const auto found = uploads.find({user, batch, filename});
  if (found == uploads.end()) return std::nullopt;
  return found->second;
}

// Replaces what was held; the next PUT must then start at the length of these bytes.
void FakeWebService::seedUpload(const std::string& user, const std::string& batch, const std::string& filename,
                                std::string bytes) {
  std::lock_guard guard(lock);
  uploads[{user, batch, filename}] = std::move(bytes);
}

void FakeWebService::addAccount(FakeWebAccount account) {
  std::lock_guard guard(lock);
  accounts.push_back(std::move(account));
}

// The caller holds the lock, and taking it again here would deadlock. If a user was added twice,
// the first account answers.
std::string FakeWebService::loginReply(const std::string& user) const {
  const auto account =
      std::find_if(accounts.begin(), accounts.end(), [&](const FakeWebAccount& known) { return known.user == user; });
  if (account == accounts.end()) {
    return nlohmann::json{{"command", "login"}, {"result", 0}, {"error", "Unknown user"}}.dump();
  }
  nlohmann::json reply = {{"command", "login"},
                          {"result", 1},
                          {"login", account->login},
                          {"server_host", account->serverHost},
                          {"server_port", account->serverPort},
                          {"endpoint", url("/endpoint.php")},
                          {"upload_url", url("/upload.php")},
                          {"audio_type", 2},
                          {"offline_use_whiteboard", true}};
  // Left out rather than sent empty, so that the client can tell that no password is passed on.
  if (!account->password.empty()) reply["password"] = account->password;
  return reply.dump();
}

void FakeWebService::failNextPut(UploadFault fault) {
  std::lock_guard guard(lock);
  // One slot, not a queue: a second call before the next PUT replaces the first fault.
  nextPutFault = fault;
}

void FakeWebService::scriptPut(ScriptedReply reply) {
  std::lock_guard guard(lock);
  putReplies.push_back(std::move(reply));
}

void FakeWebService::stop() {
  {
    std::lock_guard guard(lock);
    // Makes a repeated stop harmless, as when the destructor follows an explicit call.
    if (stopping) return;
    stopping = true;
  }
  // Handlers waiting in holdReply or pause must wake first, because the listener's end waits for
  // the running handlers.
  changed.notify_all();
  server->stop();
  if (listener.joinable()) listener.join();
}

void FakeWebService::setStall(bool on) {
  {
    // The flag is atomic, yet it is changed under the lock: otherwise holdReply could test it,
    // miss the notification and sleep on.
    std::lock_guard guard(lock);
    stall = on;
  }
  changed.notify_all();
}

bool FakeWebService::pause(std::chrono::milliseconds period) {
  std::unique_lock guard(lock);
  // wait_for returns the predicate's value, so the result is true when the whole period passed
  // without a stop.
  return !changed.wait_for(guard, period, [&] { return stopping; });
}

bool FakeWebService::holdReply() {
  std::unique_lock guard(lock);
  // The delay is read once, so setDelay does not alter a wait in progress. The stall comes after
  // it and has no time limit: it ends by setStall(false) or stop.
  changed.wait_for(guard, replyDelay.load(), [&] { return stopping; });
  changed.wait(guard, [&] { return stopping || !stall; });
  return !stopping;
}

void FakeWebService::handle(const httplib::Request& request, httplib::Response& response) {
  ReceivedRequest arrived{request.method, request.path, queryPairs(request.target), {}, request.body};
  for (const auto& [name, value] : request.headers) {
    // The server's own bookkeeping, not a header the client sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    arrived.headers.emplace_back(name, value);
  }
  {
    // Recorded before any hold, so waitForRequests also sees requests whose reply is stalled or
    // dropped.
    std::lock_guard guard(lock);
    received.push_back(arrived);
  }
  changed.notify_all();
  if (!holdReply()) return;
  if (drop) {
    dropReply(response);
    return;
  }
  if (arrived.path == "/upload.php" && (arrived.method == "HEAD" || arrived.method == "PUT")) {
    handleUpload(arrived, response);
    return;
  }
  ScriptedReply reply{200, R"({"result": 0, "error": "unscripted"})"};
  {
    std::lock_guard guard(lock);
    const std::pair<std::string, std::string> exact{arrived.path, arrived.parameter("cmd").value_or("")};
    const std::pair<std::string, std::string> any{arrived.path, ""};
    auto once = oneShotReplies.find(exact);
    // A used-up queue stays in the map, so an empty one counts as missing. One-shot replies go
    // before standing ones even when less specific: one scripted for any command beats a standing
    // reply for the exact command.
    if (once == oneShotReplies.end() || once->second.empty()) once = oneShotReplies.find(any);
    auto found = replies.find(exact);
    if (found == replies.end()) found = replies.find(any);
    if (once != oneShotReplies.end() && !once->second.empty()) {
      reply = std::move(once->second.front());
      once->second.pop_front();
    } else if (found != replies.end()) {
      reply = found->second;
    } else if (arrived.path == "/login.php" && arrived.parameter("cmd") == "login" && !accounts.empty()) {
      reply.body = loginReply(arrived.parameter("user").value_or(""));
    } else if (arrived.path == "/upload.php" && arrived.parameter("cmd") == "email_batch") {
      const nlohmann::json batchReply = {
          {"command", "email_batch"}, {"result", 1}, {"batch", arrived.parameter("batch").value_or("")}};
      reply.body = batchReply.dump();
    }
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  // Replaces the body alone; the scripted status and headers are still sent, and a one-shot reply
  // is still used up.
  const std::string body = nonJson ? "<html>not json</html>" : reply.body;
  const char* const type = nonJson ? "text/html" : "application/json";
  const std::chrono::milliseconds period = tricklePeriod;
  if (period.count() == 0 || body.empty()) {
    response.set_content(body, type);
    return;
  }
  // httplib calls the provider after handle has returned, so body and period are captured by
  // value. Each call waits one period and writes one byte: 20 bytes at 50 ms take at least a
  // second. A stop makes it return false, which cuts the reply short.
  response.set_content_provider(body.size(), type,
                                [this, body, period](size_t offset, size_t, httplib::DataSink& sink) {
                                  return pause(period) && sink.write(body.data() + offset, 1);
                                });
}

void FakeWebService::handleUpload(const ReceivedRequest& arrived, httplib::Response& response) {
  const UploadKey key{arrived.parameter("user").value_or(""), arrived.parameter("batch").value_or(""),
                      arrived.parameter("filename").value_or("")};
  // Held to the end, so that checking a range and appending its bytes are one step for concurrent
  // PUTs.
  std::lock_guard guard(lock);
  std::optional<UploadFault> fault;
  // A HEAD leaves the fault for the next PUT. kDrop and kResultZero return before the scripted
  // replies are looked at, so those stay queued.
  if (arrived.method == "PUT") fault = std::exchange(nextPutFault, std::nullopt);
  if (fault == UploadFault::kDrop) {
    dropReply(response);
    return;
  }
  if (fault == UploadFault::kResultZero) {
    response.set_content(R"({"command": "upload", "result": 0, "error": "upload refused"})", "application/json");
    return;
  }
  if (arrived.method == "PUT" && !putReplies.empty()) {
    const ScriptedReply reply = std::move(putReplies.front());
    putReplies.pop_front();
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // Without a body no content is set, which lets a test script a truly empty reply.
    if (!reply.body.empty()) response.set_content(reply.body, "application/json");
    return;
  }
  // Creates an empty entry for an unknown key, so after a HEAD or a refused range upload() returns
  // an empty string rather than nothing.
  std::string& held = uploads[key];
  if (arrived.method == "HEAD") {
    // The held bytes make the length; a HEAD reply carries no body.
    if (!held.empty()) response.set_header("Content-MD5", md5Hex(held));
    response.set_content(held, "application/octet-stream");
    return;
  }
  unsigned long first = 0, last = 0, total = 0;
  const std::string range = arrived.header("Content-Range").value_or("");
  // With 100 bytes held, a body of 50 fits as "bytes 100-149/200": it starts at the held length,
  // 149 + 1 = 100 + 50, and 149 lies below the total. A missing or malformed header yields fewer
  // than three numbers and is refused.
  const bool fits = std::sscanf(range.c_str(), "bytes %lu-%lu/%lu", &first, &last, &total) == 3 &&
                    first == held.size() && last + 1 == first + arrived.body.size() && last < total;
  if (!fits) {
    response.set_content(R"({"command": "upload", "result": 0})", "application/json");
    return;
  }
  held += arrived.body;
  std::string reply = R"({"command": "upload", "result": 1)";
  // The total comes from this PUT's own header. The digest covers all held bytes, not just this
  // part.
  if (held.size() == total && fault != UploadFault::kNoDigest) reply += R"(, "md5": ")" + md5Hex(held) + "\"";
  response.set_content(reply + "}", "application/json");
}

}  // namespace testing_support
