// Web-service replies of any bytes: the first byte sets the client's state, the rest is a series of reply bodies
// separated by a zero byte, each processed as the answer to a request: a poll's, or a login's as the first byte says.
// Nothing is sent: the requests the replies start are recorded. No exception may escape, every recorded address starts
// with an endpoint the client knows and holds no character a query may not hold, and a login is told to the delegate
// only when it holds.
#include "AppSettings.h"
#include "AudioClient.h"
#include "DataDirectory.h"
#include "FuzzSupport.h"
#include "MainLoop.h"
#include "UrlQueryCharacters.h"
#include "WebClient.h"
#include "ZenLog.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kInternal[] = "https://ws.example/login.php";
constexpr char kExternal[] = "https://ws.example/endpoint.php";
constexpr char kDownload[] = "https://ws.example/sound.wav";

// The client's data folder, of this process and removed at exit.
struct DataFolder {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("visio-fuzz-" + std::to_string(getpid()) + "-web_reply");
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The state the first byte chooses.
enum Flag : uint8_t {
  kConnected = 1,
  kChecking = 2,
  kPhoneNumber = 4,
  kLoginDelegate = 8,
  kProgressDelegate = 16,
  kLoggedIn = 32,
  kDownloadFirst = 64,
  kAnswersLogin = 128,
};

class LoginRecorder : public WebClientLoginDelegate {
 public:
  void onLogin(const std::string&, const std::string&, const std::string&, int32_t, const std::string&) override {
    ++logins;
  }
  void onCheckConnection(bool) override {}
  void onMultiPointContacts(const std::vector<std::string>&) override {}
  void onLoginError(const std::string&) override {}
  void onLoginFailed(const std::string&) override {}

  int logins = 0;
};

class ProgressRecorder : public WebClientProgressDelegate {
 public:
  void onUrl(const std::string&) override {}
  void onError(const std::string&) override {}
  void progressBegin() override {}
  void progressUpdate(float) override {}
  void progressEnd() override {}
};

fuzz_support::Bytes input(uint8_t flags, const std::vector<std::string>& bodies) {
  fuzz_support::Bytes bytes{flags};
  for (size_t index = 0; index < bodies.size(); ++index) {
    if (index > 0) bytes.push_back(0);
    bytes.insert(bytes.end(), bodies[index].begin(), bodies[index].end());
  }
  return bytes;
}

const std::string kLoginReply =
    R"({"command": "login", "result": 1, "login": "dr", "password": "pw", "server_host": "h", "server_port": 1,
        "endpoint": "https://ws.example/endpoint.php", "multipoint_contacts": ["a", "b"], "audio_type": 1,
        "interval_endpoint": 2500, "twilio_phone_number": "+33 6", "upload_url": "https://ws.example/upload.php"})";

// Whether the text holds only query characters and percent escapes.
bool queryText(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%') {
      if (at + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
        return false;
      }
      at += 2;
    } else if (!platform::isUrlQueryCharacter(text[at])) {
      return false;
    }
  }
  return true;
}

// Whether the address is a command of a known endpoint followed by a query of its own.
bool wellFormed(const std::string& address, const std::vector<std::string>& endpoints) {
  return std::any_of(endpoints.begin(), endpoints.end(), [&](const std::string& endpoint) {
    return address.starts_with(endpoint + "?cmd=") && queryText(std::string_view(address).substr(endpoint.size()));
  });
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const uint8_t delegates = kLoginDelegate | kProgressDelegate;
  return {
      {"login", input(delegates | kPhoneNumber | kAnswersLogin, {kLoginReply})},
      {"login_refused",
       input(delegates | kChecking | kAnswersLogin, {R"({"command": "login", "result": 0, "error": "no"})"})},
      {"no_endpoint",
       input(delegates | kAnswersLogin, {R"({"command": "login", "result": 1, "interval_zentavia": 0})"})},
      {"login_to_poll", input(delegates, {kLoginReply})},
      {"messages", input(delegates | kLoggedIn | kPhoneNumber, {R"json({"command": "none", "result": 1, "messages": [
                              {"id": 7, "endpoint": 2, "type": "display", "url": "https://example.org/?a=b c"},
                              {"id": 8, "endpoint": 0, "type": "coords"},
                              {"id": -1, "type": "display", "url": "javascript:alert(1)"}]})json"})},
      {"logout", input(delegates | kLoggedIn, {R"({"command": "logout", "result": 1})"})},
      {"mistyped", input(delegates | kLoggedIn, {R"({"command": "login", "result": 1, "endpoint": [1]})"})},
      {"download", input(kDownloadFirst, {std::string("RIFF\0\0\0\0WAVE", 12), "<html>"})},
      {"wrong_json", input(delegates | kConnected, {"{\"command\": ", "{}"})},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const DataFolder folder;
  static const bool ready = [] {
    // Logged refusals go nowhere, so that the fuzzer's output stays readable.
    ZenLog::setMask(0);
    platform::setApplicationSupportDirectory(folder.path.string());
    settings::setWebServiceLoginAddress(kInternal);
    AudioClient::createInstance();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t flags = data[0];

  auto login = std::make_shared<LoginRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  std::vector<std::string> recorded;
  {
    WebClient client;
    client.recordRequestsInstead([&](const std::string& address) { recorded.push_back(address); });
    if (flags & kLoginDelegate) client.setLoginDelegate(login);
    if (flags & kProgressDelegate) client.setProgressDelegate(progress);
    if (flags & kPhoneNumber) client.setPhoneNumber("+33612345678");
    client.setLogin("dr");
    if (flags & kLoggedIn) {
      client.setLoginDelegate(login);
      client.requestProcess(std::string(kInternal) + "?cmd=login", kLoginReply);
      if (!(flags & kLoginDelegate)) client.setLoginDelegate({});
    }
    client.setConnected((flags & kConnected) != 0 || client.connected());
    client.checkConnection((flags & kChecking) != 0);

    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool first = true;
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find('\0', start);
      if (end == std::string_view::npos) end = rest.size();
      const std::string body(rest.substr(start, end - start));
      start = end + 1;
      if (first && (flags & kDownloadFirst)) client.downloadFile(kDownload);
      const int loginsBefore = login->logins;
      const std::string request = std::string(kInternal) + ((flags & kAnswersLogin) ? "?cmd=login" : "?cmd=none");
      client.requestProcess(first && (flags & kDownloadFirst) ? kDownload : request, body);
      first = false;
      if (login->logins > loginsBefore) FUZZ_REQUIRE(client.connected() && client.externalEndpoint());
      platform::mainLoop().runUntilIdle();

      std::vector<std::string> endpoints{kInternal, kExternal};
      if (client.externalEndpoint()) endpoints.push_back(*client.externalEndpoint());
      for (const std::string& address : recorded) {
        FUZZ_REQUIRE(address == kDownload || wellFormed(address, endpoints));
      }
      recorded.clear();
    }
  }
  platform::mainLoop().runUntilIdle();
  return 0;
}
