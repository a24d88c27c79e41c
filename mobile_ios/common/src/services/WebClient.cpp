/*
 * Talks to the web service by GET requests whose "cmd" parameter names the command, and acts on
 * the JSON replies. sendGet starts a request; its result comes back to one of the two
 * requestProcess overloads, and parseJson checks that the reply fits the request before a handler
 * runs. A successful login stores the external endpoint, which most other requests need, and
 * starts two repeating main loop steps that poll through refresh. m_connected and
 * m_checkConnection decide which delegate hears of an error. Every delayed step and request refers
 * to this object, so the destructor cancels them.
 */
#include "WebClient.h"

#include "AppSettings.h"
#include "AudioClient.h"
#include "FileOps.h"
#include "Helpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

// The names go through stepKey both when a step is posted and when it is cancelled, so both places
// must use the same constant.
constexpr char kInternalStep[] = "on_zentavia_timer";
constexpr char kExternalStep[] = "on_kolvar_timer";

// The largest reply kept as a downloaded file.
constexpr size_t kLargestDownload = 4 * 1024 * 1024;
// Polling periods the service may set, in milliseconds: a shorter one would flood it, a longer one (or no number)
// would not fit the main loop's clock.
constexpr double kShortestInterval = 100;
constexpr double kLongestInterval = 24.0 * 60 * 60 * 1000;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass, with no buffer, measures the text and the second writes it. The
// first pass uses up its argument list, hence the copy. For "&nocode=%d" with 2 the length is 9,
// and the size()+1 given to the second pass lets the terminator fall on the string's own. A
// formatting error gives an empty text.
std::string formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

// The scheme of an address ("https" of "https://host/"), or none when it has none.
std::optional<std::string> schemeOf(const std::string& address) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) {
    return std::nullopt;
  }
  std::string scheme;
  for (size_t at = 0; at < colon; ++at) {
    const auto character = static_cast<unsigned char>(address[at]);
    if (!std::isalnum(character) && character != '+' && character != '-' && character != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(character));
  }
  return scheme;
}

// An array of texts, none when absent; JsonTypeError for anything else.
std::optional<std::vector<std::string>> textArray(const platform::JsonReader& reply, const std::string& key) {
  // An empty array gives an empty list, which callers can tell from an absent one. A single
  // element that is no text fails the whole array.
  const auto elements = reply.array(key);
  if (!elements) return std::nullopt;
  std::vector<std::string> texts;
  for (const nlohmann::json& element : *elements) {
    if (!element.is_string()) {
      throw platform::JsonTypeError("an element of \"" + key + "\" is " + element.type_name() + ", not a text");
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// A polling period in milliseconds, none when absent; JsonTypeError when it is no number.
std::optional<double> interval(const platform::JsonReader& reply, const std::string& key) {
  // The key is looked up only once it is known to exist. An explicit null counts as absent, so the
  // period in use is kept.
  const nlohmann::json& value = reply.has(key) ? reply.json()[key] : nlohmann::json();
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) throw platform::JsonTypeError("\"" + key + "\" is " + value.type_name() + ", not a number");
  return value.get<double>();
}

// Turns an absent text into an empty one; despite the name, the result may be empty.
std::string nonEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

// The value of the address's first query parameter of the name, as it stands in the address.
std::optional<std::string> queryValue(const std::string& address, std::string_view name) {
  const size_t question = address.find('?');
  if (question == std::string::npos) return std::nullopt;
  size_t start = question + 1;
  while (start < address.size()) {
    size_t end = address.find('&', start);
    if (end == std::string::npos) end = address.size();
    // The order of the two tests matters: the second starts past the name, and compare throws when
    // its start lies beyond the end. The first test succeeds only when the whole name is there,
    // which keeps that start in range.
    if (address.compare(start, name.size(), name) == 0 && address.compare(start + name.size(), 1, "=") == 0) {
      return address.substr(start + name.size() + 1, end - start - name.size() - 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The command of a request: its "cmd" parameter, empty for an address without one (a download).
std::string commandOf(const std::string& address) { return queryValue(address, "cmd").value_or(""); }

// The most of a reply that a log line shows.
constexpr size_t kLoggedReplyBytes = 200;

// A login reply, read whole before any of it is applied.
struct LoginReply {
  std::optional<std::string> login;
  bool offlineUseWhiteboard = false;
  bool coordsInImage = false;
  int32_t audioType = 0;
  // Where later polls and messages go; a login reply without it is treated as failed.
  std::optional<std::string> endpoint;
  // For this and the three twilio texts, absent or empty means that the value taken from an
  // earlier login stays.
  std::optional<std::string> uploadUrl;
  std::optional<std::string> twilioUrl;
  std::optional<std::string> twilioConferenceUrl;
  std::optional<std::string> twilioPhoneNumber;
  std::optional<double> intervalEndpoint;
  std::optional<double> intervalZentavia;
  std::optional<std::vector<std::string>> multipointContacts;
  std::string password;
  std::string serverHost;
  int32_t serverPort = 0;

  // Every field is read in the initializers, so a wrongly typed one throws before handle_login has
  // changed any state.
  explicit LoginReply(const platform::JsonReader& reply)
      : login(reply.text("login")),
        offlineUseWhiteboard(reply.boolValue("offline_use_whiteboard")),
        coordsInImage(reply.boolValue("coords_in_image")),
        audioType(reply.intValue("audio_type")),
        endpoint(reply.text("endpoint")),
        uploadUrl(reply.text("upload_url")),
        twilioUrl(reply.text("twilio_url")),
        twilioConferenceUrl(reply.text("twilio_conference_url")),
        twilioPhoneNumber(reply.text("twilio_phone_number")),
        intervalEndpoint(interval(reply, "interval_endpoint")),
        intervalZentavia(interval(reply, "interval_zentavia")),
        multipointContacts(textArray(reply, "multipoint_contacts")),
        password(nonEmpty(reply.text("password"))),
        serverHost(nonEmpty(reply.text("server_host"))),
        serverPort(reply.intValue("server_port")) {}
};

// One service message, read whole before any is acted on.
struct ServiceMessage {
  // None when the message has no id or a null one; such a message is acted on but not cleared.
  std::optional<int32_t> id;
  int32_t endpoint = 0;
  std::optional<std::string> type;
  // Filled for "display" messages only.
  std::string url;
};

// One malformed element throws for the whole list, so no message of a bad reply is acted on or
// cleared.
std::vector<ServiceMessage> serviceMessages(const platform::JsonReader& reply) {
  std::vector<ServiceMessage> messages;
  const auto elements = reply.array("messages");
  if (!elements) return messages;
  for (const nlohmann::json& element : *elements) {
    if (!element.is_object()) {
      throw platform::JsonTypeError(std::string("a message is ") + element.type_name() + ", not an object");
    }
    const platform::JsonReader message(element);
    ServiceMessage read;
    if (element.contains("id") && !element.at("id").is_null()) read.id = message.intValue("id");
    read.endpoint = message.intValue("endpoint");
    read.type = message.text("type");
    if (read.type == "display") read.url = nonEmpty(message.text("url"));
    messages.push_back(std::move(read));
  }
  return messages;
}

// Takes the period when it is one the polling can run at.
void takeInterval(const char* key, const std::optional<double>& received, double& kept) {
  // Both bounds are inclusive: 100 ms is taken, 50 ms is refused with a warning and leaves the
  // kept value alone.
  if (!received) return;
  if (*received >= kShortestInterval && *received <= kLongestInterval) {
    kept = *received;
    return;
  }
  ZENLOG(ZEN_LOG_WARNING, "\"%s\" of %g ms refused, %g ms kept", key, *received, kept);
}

}  // namespace

// Stands between the location source and the client, so that a callback arriving after the client
// is gone finds a null pointer and does nothing. The client calls forget() first thing in its
// destructor.
class WebClient::LocationForwarder : public platform::LocationDelegate {
 public:
  explicit LocationForwarder(WebClient& client) : client(&client) {}
  void forget() { client = nullptr; }

  void didChangeAuthorization(platform::AuthorizationStatus status) override {
    if (client) client->locationAuthorizationChanged(status);
  }
  void didUpdateLocations(const std::vector<platform::Location>& locations) override {
    if (client) client->locationsUpdated(locations);
  }
  void didFail(const platform::LocationError& error) override {
    if (client) client->locationFailed(error);
  }

 private:
  WebClient* client;
};

WebClient& WebClient::getInstance() {
  // Never destroyed: requests and delayed steps may still refer to it while the process ends.
  static WebClient* const instance = new WebClient();
  return *instance;
}

// m_gps is built from m_gpsForwarder, so the class must declare the forwarder before it. Failing
// to create the batch directory is only logged, and construction goes on.
WebClient::WebClient()
    : m_batchDirectory(getBatchFolder()),
      m_gpsForwarder(std::make_shared<LocationForwarder>(*this)),
      m_gps(std::make_unique<platform::LocationSource>(m_gpsForwarder)) {
  m_gps->setDesiredAccuracy(10.0);
  m_gps->setDistanceFilter(1.0);
  platform::fileops::FileError error;
  if (!platform::fileops::createFolder(m_batchDirectory, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create directory %s: %s (%s)", m_batchDirectory.c_str(), error.description.c_str(),
           error.reason.c_str());
  }
}

WebClient::~WebClient() {
  m_gpsForwarder->forget();
  // The posted steps capture this object's pointer and must not outlive it.
  platform::mainLoop().cancelDelayed(stepKey(kInternalStep));
  platform::mainLoop().cancelDelayed(stepKey(kExternalStep));
  // Handlers were given a reference to this client; those still alive are cancelled so that they
  // do not report to it later.
  for (const auto& started : m_started) {
    if (const auto handler = started.lock()) handler->cancel();
  }
}

std::string WebClient::loggableAddress(const std::string& address) {
  const std::string shown = address.substr(0, address.find('?'));
  const std::optional<std::string> command = queryValue(address, "cmd");
  return command ? shown + "?cmd=" + *command : shown;
}

std::optional<std::string> WebClient::internalEndpoint() const {
  const std::string endpoint = settings::webServiceLoginAddress();
  if (endpoint.empty()) {
    ZENLOG(ZEN_LOG_ERROR, "Internal endpoint is empty...");
    return std::nullopt;
  }
  return endpoint;
}

// The outcome arrives later, through handle_login or one of the notifyLogin calls.
void WebClient::loginServer() {
  if (const auto endpoint = internalEndpoint()) sendGet(*endpoint + "?cmd=login" + userParameter());
}

void WebClient::logoutServer() {
  if (const auto endpoint = internalEndpoint()) sendGet(*endpoint + "?cmd=logout" + userParameter());
}

// Polls in two forms: with the user once connected, without it while only the connection is being
// checked. In any other state nothing is sent.
void WebClient::refresh(const std::string& endpoint) {
  if (endpoint.empty()) return;
  if (m_connected) {
    sendGet(endpoint + "?cmd=none" + userParameter());
  } else if (m_checkConnection) {
    sendGet(endpoint + "?cmd=none");
  }
}

// The id is printed as unsigned, so a negative one wraps: -1 becomes 4294967295. An endpoint of 0
// or less is left out of the address.
void WebClient::clear(int32_t messageId, int32_t endpoint) {
  if (!m_externalEndpoint) return;
  std::string address = *m_externalEndpoint + formatted("?cmd=clear&message=%u", static_cast<unsigned>(messageId)) +
                        userParameter();
  if (endpoint > 0) address += formatted("&endpoint=%d", endpoint);
  sendGet(address);
}

void WebClient::sendCoordinates(const platform::Location& location) {
  if (!m_externalEndpoint) return;
  sendGet(*m_externalEndpoint + "?cmd=coords" + locationParameter(location));
}

void WebClient::deviceInformationWithKey(const std::string& key, const std::string& value) {
  if (!m_externalEndpoint) return;
  // The key goes in as it stands, so the caller must pass one that fits a query; the value is
  // encoded. An exception while building or sending reaches notifyError.
  guarded([&] { sendGet(*m_externalEndpoint + "?cmd=device" + userParameter() + "&" + key + "=" + urlEncode(value)); });
}

void WebClient::deviceInformation(const std::map<std::string, std::string>& information) {
  if (!m_externalEndpoint) return;
  guarded([&] {
    std::string address = *m_externalEndpoint + "?cmd=device" + userParameter();
    // The map's order puts the parameters in ascending key order, all in one request.
    for (const auto& [key, value] : information) address += "&" + key + "=" + urlEncode(value);
    sendGet(address);
  });
}

void WebClient::sendVideoLinkEmail() {
  if (!m_externalEndpoint) return;
  // Always names the login, unlike userParameter, which prefers the phone number; with no login
  // the parameter is sent empty.
  sendGet(*m_externalEndpoint + "?cmd=email_rtmp_link&user=" + urlEncode(nonEmpty(m_login)) + emailParameter());
}

void WebClient::downloadFile(const std::string& address) {
  if (address.empty()) return;
  // Marks the address before the request starts: without the mark requestProcess would treat a
  // reply that is no JSON as a failure.
  m_downloads.insert(address);
  sendGet(address);
}

// The first check comes one period later, not at once. Switching off cancels nothing: if not
// connected, a pending step finds the flag cleared, sends nothing and does not post itself again.
void WebClient::checkConnection(bool on) {
  m_checkConnection = on;
  if (!on) return;
  // Drops a step already waiting, so that repeated calls do not build up parallel chains.
  platform::mainLoop().cancelDelayed(stepKey(kInternalStep));
  schedule(kInternalStep, &WebClient::on_zentavia_timer, m_intervalExternal);
}

void WebClient::startGps() {
  if (m_gps_running) return;
  m_gps_running = true;
  // Set before the request, so that an answer given during the call is not overwritten;
  // locationAuthorizationChanged clears it.
  m_gps_asking_auth = true;
  m_gps->requestWhenInUseAuthorization();
  m_gps->startUpdatingLocation();
}

void WebClient::stopGps() {
  if (!m_gps_running) return;
  m_gps_running = false;
  m_gps->stopUpdatingLocation();
}

// The phone number goes before the login. With neither, the parameter is left out altogether.
std::string WebClient::userParameter() const {
  const std::optional<std::string>& user = m_phoneNumber ? m_phoneNumber : m_login;
  return user ? "&user=" + urlEncode(*user) : std::string();
}

// The user parameter sits between the time and the altitude. Numbers carry six decimals, so a
// latitude of 48.5 is written as 48.500000.
std::string WebClient::locationParameter(const std::optional<platform::Location>& location) const {
  if (!location) return {};
  return formatted("&lat=%f&long=%f&time=%llu", location->latitude, location->longitude,
                   static_cast<unsigned long long>(location->timestamp)) +
         userParameter() + formatted("&alt=%f&a=%f", location->altitude, location->accuracy);
}

std::string WebClient::emailParameter() const {
  // Without a listed address the server and code parameters are left out as well.
  if (!m_emails || m_emails->empty()) return {};
  // The service's own rule: the array form for one listed address, the plain key for several.
  const std::string key = m_emails->size() == 1 ? "emails[]" : "email";
  std::string parameter;
  for (const std::string& address : *m_emails) {
    if (isValidEmail(address)) parameter += "&" + key + "=" + urlEncode(address);
  }
  if (m_emailServer && !m_emailServer->empty()) parameter += "&server=" + urlEncode(*m_emailServer);
  if (m_emailCode && !m_emailCode->empty()) parameter += "&code=" + urlEncode(*m_emailCode);
  if (m_emailCodeType >= 1) parameter += formatted("&nocode=%d", m_emailCodeType);
  return parameter;
}

std::shared_ptr<HttpRequestHandler> WebClient::requestSend(const std::string& address) {
  auto handler = std::make_shared<HttpRequestHandler>(address, *this, kRequestTimeout);
  // A second request to the same address takes the first one's place in the table. m_started keeps
  // a weak reference to both, so a handler no longer in the table can still be counted and
  // cancelled while it lives.
  m_commands[address] = handler;
  std::erase_if(m_started, [](const auto& started) { return started.expired(); });
  m_started.push_back(handler);
  return handler;
}

void WebClient::sendGet(const std::string& address) {
  // With a recorder set, the address is handed to it and no request starts.
  if (m_recorder) {
    m_recorder(address);
    return;
  }
  requestSend(address)->startGet();
}

size_t WebClient::requestsInFlight() const {
  return static_cast<size_t>(std::count_if(m_started.begin(), m_started.end(), [](const auto& started) {
    const auto handler = started.lock();
    // Relies on the order of the handler's states: those before kFinished count as in flight.
    return handler && handler->state() < HttpRequestHandler::kFinished;
  }));
}

// Sorts a reply that arrived: an empty upload reply ends here, a body starting with '{' goes to
// parseJson even for a download, and of the rest only a download is accepted.
void WebClient::requestProcess(const std::string& address, const std::string& body) {
  // The table may hold the handler that called, and what the reply starts may use the same address.
  const std::string command = address;
  m_commands.erase(command);
  // The mark serves one reply; asking for the same address again needs another downloadFile call.
  const bool download = m_downloads.erase(command) > 0;
  // An upload's HEAD has no body: its step has run already.
  if (body.empty() && commandOf(command) == "upload") return;
  if (!body.empty() && body.front() == '{') {
    parseJson(command, body);
    return;
  }
  const std::string shown = loggableAddress(command);
  if (!download) {
    failRequest(command,
                body.empty() ? "an empty reply" : formatted("a reply of %zu bytes that is no JSON", body.size()));
    return;
  }
  if (body.empty()) return;
  if (body.size() > kLargestDownload) {
    ZENLOG(ZEN_LOG_ERROR, "Download of '%s' is too large: %zu bytes dropped", shown.c_str(), body.size());
    return;
  }
  // Every download goes to this one file, so a new one replaces the last.
  const std::filesystem::path file = std::filesystem::path(getMobileFolder()) / "test.wav";
  platform::fileops::FileError error;
  // The data folder is made when first needed, as the batches' root is.
  if (!platform::fileops::createFolder(file.parent_path(), &error) ||
      !platform::fileops::writeTextAtomically(file, body, 0644, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to write %s: %s", file.c_str(), error.reason.c_str());
  }
}

// Handles a request that got no reply. A failed login goes to the login report alone; other
// failures go to notifyError, and one from the upload queue also stops the uploads.
void WebClient::requestProcess(const std::string& address, const platform::UrlError& error) {
  const std::string command = address;
  m_commands.erase(command);
  m_downloads.erase(command);
  const std::string text = formatted("Request '%s' failed! Error - %s %s", loggableAddress(command).c_str(),
                                     error.description.c_str(), error.failureReason.c_str());
  ZENLOG(ZEN_LOG_ERROR, "%s", text.c_str());
  if (commandOf(command) == "login") {
    notifyLoginFailure(text);
    return;
  }
  notifyError(text);
  if (isQueueRequest(command)) stopUploads();
}

// Handles a reply that arrived but cannot be used. Unlike a transport error, it is reported to a
// delegate only for a login; for other commands the log line is the only trace.
void WebClient::failRequest(const std::string& address, const std::string& cause) {
  ZENLOG(ZEN_LOG_ERROR, "Request '%s' failed: %s", loggableAddress(address).c_str(), cause.c_str());
  if (commandOf(address) == "login") notifyLoginFailure(cause);
  if (isQueueRequest(address)) stopUploads();
}

// Keeps a reply from setting off a step that its request did not ask for. A "none" poll may be
// answered by "url" or by no command, but not by "login" or "logout", which would change the
// session. An "email_batch" reply must also name the batch of its request, compared with the value
// as it stands in the address.
bool WebClient::replyFits(const std::string& address, const std::optional<std::string>& command,
                          const platform::JsonReader& reply) const {
  const std::string requested = commandOf(address);
  const std::string replied = command.value_or("");
  if (requested == "login") return replied == "login";
  if (requested == "upload") return replied == "upload" && isQueueRequest(address);
  if (requested == "email_batch") {
    return replied == "email_batch" && reply.text("batch") == queryValue(address, "batch");
  }
  return replied == requested ||
         (replied != "login" && replied != "logout" && replied != "upload" && replied != "email_batch");
}

void WebClient::parseJson(const std::string& address, const std::string& body) {
  const std::optional<platform::JsonReader> reply = platform::JsonReader::parse(body);
  if (!reply) {
    failRequest(address, "Wrong JSON: " + body.substr(0, kLoggedReplyBytes));
    return;
  }
  const std::string shown = loggableAddress(address);
  const bool login = commandOf(address) == "login";
  try {
    const std::optional<std::string> command = reply->text("command");
    if (!replyFits(address, command, *reply)) {
      failRequest(address,
                  "it was answered by a reply of command '" + nonEmpty(command).substr(0, kLoggedReplyBytes) + "'");
      return;
    }
    // A result of 0 is a refusal by the service: its messages are not processed and its handler
    // does not run.
    if (reply->intValue("result") == 0) {
      const std::string error = nonEmpty(reply->text("error"));
      ZENLOG(ZEN_LOG_ERROR, "Request '%s' refused: %s", shown.c_str(), error.c_str());
      if (login) {
        notifyLoginError(error);
      } else {
        notifyError(error);
      }
      if (command == "upload") stopUploads();
      return;
    }
    // Messages come before the command's own handler. During a first login there is no external
    // endpoint yet, so processMessages returns at once.
    processMessages(*reply);
    if (command == "login") {
      handle_login(*reply);
    } else if (command == "logout") {
      handle_logout(*reply);
    } else if (command == "url") {
      handle_url(*reply);
    } else if (command == "upload") {
      handle_upload(&*reply);
    } else if (command == "email_batch") {
      handle_email_batch(*reply);
    }
  } catch (const std::exception& failure) {
    ZENLOG(ZEN_LOG_ERROR, "Request '%s' failed: %s", shown.c_str(), failure.what());
    // A login that failed is no answer to the connection check.
    if (login) {
      notifyLoginFailure(failure.what());
      return;
    }
    notifyError(failure.what());
    if (isQueueRequest(address)) stopUploads();
  }
  // A poll sent while checking ends here and tells the delegate that the service answered. After a
  // login that has just succeeded m_connected is already true, so nothing is reported.
  if (!m_connected && m_checkConnection) {
    if (const auto delegate = loginDelegate()) delegate->onCheckConnection(true);
  }
}

void WebClient::processMessages(const platform::JsonReader& reply) {
  if (!m_externalEndpoint) return;
  for (const ServiceMessage& message : serviceMessages(reply)) {
    if (message.type == "display") {
      const std::optional<std::string> scheme = schemeOf(message.url);
      // An address without a scheme passes this test; one with another scheme, such as "tel:5", is
      // logged and not shown.
      if (scheme && *scheme != "http" && *scheme != "https") {
        ZENLOG(ZEN_LOG_WARNING, "Address of scheme '%s' not shown", scheme->c_str());
      } else if (const auto delegate = progressDelegate()) {
        delegate->onUrl(message.url);
      }
    } else if (message.type == "coords") {
      startGps();
    }
    // Clears the message whatever its type, also when its address was refused or no delegate was
    // there to show it.
    if (message.id) clear(*message.id, message.endpoint);
  }
}

// Without a delegate nothing of the reply is applied. Otherwise the reply is read whole, stored,
// and, if it brought an endpoint, announced before the polling steps are posted.
void WebClient::handle_login(const platform::JsonReader& json) {
  const auto delegate = loginDelegate();
  if (!delegate) {
    ZENLOG(ZEN_LOG_ERROR, "No login delegate !");
    return;
  }
  const LoginReply reply(json);
  m_login = reply.login;
  m_offlineUseWhiteboard = reply.offlineUseWhiteboard;
  m_coordsInImage = reply.coordsInImage;
  AudioClient* const audio = AudioClient::getInstance();
  if (audio) audio->setMode(reply.audioType);
  // Replaced even when the reply has none, so an endpoint from an earlier login does not live on
  // after a failed one.
  m_externalEndpoint = reply.endpoint;
  if (reply.uploadUrl && !reply.uploadUrl->empty()) takeUploadUrl(*reply.uploadUrl);
  if (audio) {
    if (reply.twilioUrl && !reply.twilioUrl->empty()) audio->setTwilioUrl(*reply.twilioUrl);
    if (reply.twilioConferenceUrl && !reply.twilioConferenceUrl->empty()) {
      audio->setTwilioConferenceUrl(*reply.twilioConferenceUrl);
    }
    // Encoded here once: the telephone road puts the caller number into its addresses as it is.
    if (reply.twilioPhoneNumber && !reply.twilioPhoneNumber->empty()) {
      audio->setTwilioCaller(urlEncode(normalizePhoneNumber(*reply.twilioPhoneNumber, true)));
    }
  }
  takeInterval("interval_endpoint", reply.intervalEndpoint, m_intervalExternal);
  takeInterval("interval_zentavia", reply.intervalZentavia, m_intervalInternal);
  if (reply.multipointContacts) m_multipointContacts = reply.multipointContacts;
  ZENLOG(ZEN_LOG_INFO, "Offline mode using whiteboard: %s", m_offlineUseWhiteboard ? "yes" : "no");
  ZENLOG(ZEN_LOG_INFO, "Audio type: %s", AudioClient::modeName(reply.audioType));

  if (!m_externalEndpoint) {
    m_connected = false;
    ZENLOG(ZEN_LOG_ERROR, "Login reply without an endpoint");
    notifyLoginFailure("Error in parseJson: login failed");
    return;
  }
  // Set before the delegate is told, so that refresh and the error reports already see a connected
  // client during onLogin.
  m_connected = true;
  delegate->onLogin(nonEmpty(m_login), reply.password, reply.serverHost, reply.serverPort, *m_externalEndpoint);
  // A reply without contacts leaves the earlier list in place, and that list is handed over again.
  if (m_multipointContacts) delegate->onMultiPointContacts(*m_multipointContacts);
  // One chain per step, however often the user logs in again.
  platform::mainLoop().cancelDelayed(stepKey(kExternalStep));
  schedule(kExternalStep, &WebClient::on_kolvar_timer, m_intervalExternal);
  platform::mainLoop().cancelDelayed(stepKey(kInternalStep));
  schedule(kInternalStep, &WebClient::on_zentavia_timer, m_intervalInternal);
}

// The polling steps are not cancelled here: each runs once more, finds m_connected false and is
// not posted again, unless the connection check keeps the internal one going.
void WebClient::handle_logout(const platform::JsonReader&) {
  m_connected = false;
  m_commands.clear();
  stopGps();
}

// For a login the service refused; notifyLoginFailure is for one that got no usable reply.
void WebClient::notifyLoginError(const std::string& text) { notifyLogin(&WebClientLoginDelegate::onLoginError, text); }

void WebClient::notifyLoginFailure(const std::string& cause) {
  notifyLogin(&WebClientLoginDelegate::onLoginFailed, cause);
}

void WebClient::notifyLogin(void (WebClientLoginDelegate::*report)(const std::string&), const std::string& text) {
  const auto delegate = loginDelegate();
  if (!delegate) return;
  // While checking, the check hears only that the login failed; its own polling tries again.
  if (m_connected || !m_checkConnection) {
    ((*delegate).*report)(text);
  } else {
    delegate->onCheckConnection(false);
  }
}

// While connected, or when no check is on, the progress delegate gets the text. During a check the
// login delegate hears just that the check failed, and the text is dropped.
void WebClient::notifyError(const std::string& text) {
  if (m_connected || !m_checkConnection) {
    if (const auto delegate = progressDelegate()) delegate->onError(text);
  } else if (const auto delegate = loginDelegate()) {
    delegate->onCheckConnection(false);
  }
}

// Posts itself again after each run: at the internal period while connected, at the external one
// while only checking. An empty internal endpoint or an exception ends the chain until a login or
// checkConnection starts a new one.
void WebClient::on_zentavia_timer() {
  guarded([&] {
    const auto endpoint = internalEndpoint();
    if (!endpoint) return;
    refresh(*endpoint);
    if (m_connected) {
      schedule(kInternalStep, &WebClient::on_zentavia_timer, m_intervalInternal);
    } else if (m_checkConnection) {
      schedule(kInternalStep, &WebClient::on_zentavia_timer, m_intervalExternal);
    }
  });
}

void WebClient::on_kolvar_timer() {
  guarded([&] {
    // A missing endpoint, phone number or connection ends this chain; the next successful login
    // starts it again.
    if (!m_externalEndpoint || !m_phoneNumber || !m_connected) return;
    refresh(*m_externalEndpoint);
    schedule(kExternalStep, &WebClient::on_kolvar_timer, m_intervalExternal);
  });
}

// Example: 2500 ms becomes 2.5 s, which is exact, while 100 ms becomes 0.1 in single precision and
// so a delay of 100000001 ns.
void WebClient::schedule(const char* step, void (WebClient::*run)(), double intervalMs) {
  // Seconds in single precision, as the service's periods have always been read; widened before the conversion
  // to nanoseconds, which single precision would round.
  const float seconds = static_cast<float>(intervalMs) / 1000.0f;
  const auto delay =
      std::chrono::duration_cast<platform::MainLoop::Duration>(std::chrono::duration<double>(seconds));
  platform::mainLoop().postDelayed(stepKey(step), delay, [this, run] { (this->*run)(); });
}

// Used by steps and callbacks that no request code surrounds: an exception becomes an error report
// instead of leaving through their caller.
void WebClient::guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& failure) {
    notifyError(failure.what());
  }
}

// Clears the asking flag and logs the status. It does not touch m_gps_running, so a denial does
// not count as a stop.
void WebClient::locationAuthorizationChanged(platform::AuthorizationStatus status) {
  m_gps_asking_auth = false;
  switch (status) {
    case platform::AuthorizationStatus::kNotDetermined:
      ZENLOG(ZEN_LOG_INFO, "Unable to determine, possibly not available");
      break;
    case platform::AuthorizationStatus::kRestricted:
      ZENLOG(ZEN_LOG_INFO, "Parental controls restrict location services");
      break;
    case platform::AuthorizationStatus::kDenied:
      ZENLOG(ZEN_LOG_INFO, "Location services denied by user");
      break;
    case platform::AuthorizationStatus::kAuthorizedAlways:
      ZENLOG(ZEN_LOG_INFO, "We have access to location services");
      break;
    case platform::AuthorizationStatus::kAuthorizedWhenInUse:
      break;
    default:
      ZENLOG(ZEN_LOG_INFO, "Other status %d", static_cast<int>(status));
      break;
  }
}

void WebClient::locationsUpdated(const std::vector<platform::Location>& locations) {
  for (const platform::Location& location : locations) {
    // Guarded per position, so a failure with one does not keep the later ones from being sent.
    guarded([&] {
      // A position is personal data: kept out of the logs but at debug level.
      ZENLOG(ZEN_LOG_DEBUG, "Coords %f %f", location.latitude, location.longitude);
      ZENLOG(ZEN_LOG_DEBUG, "New coordinates: latitude=%f longitude=%f", location.latitude, location.longitude);
      sendCoordinates(location);
    });
  }
}

// Reported like a failed request, so during a connection check it counts as a failed check.
// Updating is not stopped.
void WebClient::locationFailed(const platform::LocationError& error) {
  notifyError("GPS Error - " + error.description);
}
