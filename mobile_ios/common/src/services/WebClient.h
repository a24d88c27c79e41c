#pragma once

#include "FileUpload.h"
#include "HttpRequestHandler.h"
#include "HttpRequestParent.h"
#include "IBatchFiler.h"
#include "JsonReader.h"
#include "LocationSource.h"
#include "MainLoop.h"
#include "UploadObserver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Told of the web-service login and of the connection check; always on the main loop.
class WebClientLoginDelegate {
 public:
  virtual ~WebClientLoginDelegate() = default;
  // The session server's address and credentials, and the account's service endpoint.
  virtual void onLogin(const std::string& login, const std::string& password, const std::string& host, int32_t port,
                       const std::string& endpoint) = 0;
  // Whether the service answered while the connection was being checked.
  virtual void onCheckConnection(bool reachable) = 0;
  virtual void onMultiPointContacts(const std::vector<std::string>& contacts) = 0;
  // The service refused the login: its text.
  virtual void onLoginError(const std::string& error) = 0;
  // The login got no usable answer (the service could not be reached, or its reply was no login); the cause is
  // for logs. The user may try again.
  virtual void onLoginFailed(const std::string& cause) = 0;
};

// Told of service messages, failures and upload progress; always on the main loop.
class WebClientProgressDelegate {
 public:
  virtual ~WebClientProgressDelegate() = default;
  // An address to show; empty to close what is shown.
  virtual void onUrl(const std::string& address) = 0;
  virtual void onError(const std::string& error) = 0;
  virtual void progressBegin() = 0;
  // From 0 to 1.
  virtual void progressUpdate(float progress) = 0;
  virtual void progressEnd() = 0;
};

// The application's one client of the product's web service: login and logout, the two polling chains, the
// connection check after a loss of the session server, service messages, location and device reports, and the
// uploads of offline batches. Every request is a GET of a command address answered by a JSON object whose
// "command" chooses the handler, and is acted on only where it fits the request it answers. Main loop only; the
// delegates are held weakly.
class WebClient : public HttpRequestParent, public IBatchFiler {
 public:
  // The time-out of every request, in seconds.
  static constexpr double kRequestTimeout = 10.0;

  // The process-wide client, made at the first call.
  static WebClient& getInstance();

  // Makes the batch root folder. Tests and tools may make clients of their own.
  WebClient();
  ~WebClient() override;
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // An address as logs and error texts show it: without its query, but for its "cmd" parameter.
  static std::string loggableAddress(const std::string& address);

  void setLoginDelegate(std::weak_ptr<WebClientLoginDelegate> delegate) { m_loginDelegate = std::move(delegate); }
  std::shared_ptr<WebClientLoginDelegate> loginDelegate() const { return m_loginDelegate.lock(); }
  void setProgressDelegate(std::weak_ptr<WebClientProgressDelegate> delegate) {
    m_progressDelegate = std::move(delegate);
  }
  std::shared_ptr<WebClientProgressDelegate> progressDelegate() const { return m_progressDelegate.lock(); }

  bool connected() const { return m_connected; }
  void setConnected(bool connected) { m_connected = connected; }
  const std::optional<std::string>& phoneNumber() const { return m_phoneNumber; }
  void setPhoneNumber(std::optional<std::string> phoneNumber) { m_phoneNumber = std::move(phoneNumber); }
  const std::optional<std::string>& login() const { return m_login; }
  void setLogin(std::optional<std::string> login) { m_login = std::move(login); }
  bool offlineUseWhiteboard() const { return m_offlineUseWhiteboard; }
  void setOfflineUseWhiteboard(bool on) { m_offlineUseWhiteboard = on; }
  bool coordsInImage() const { return m_coordsInImage; }
  void setCoordsInImage(bool on) { m_coordsInImage = on; }
  int32_t emailCodeType() const { return m_emailCodeType; }
  void setEmailCodeType(int32_t type) { m_emailCodeType = type; }
  void setEmails(std::optional<std::vector<std::string>> emails) { m_emails = std::move(emails); }
  void setEmailServer(std::optional<std::string> server) { m_emailServer = std::move(server); }
  const std::optional<std::string>& getEmailServer() const { return m_emailServer; }
  void setEmailCode(std::optional<std::string> code) { m_emailCode = std::move(code); }
  const std::optional<std::string>& getEmailCode() const { return m_emailCode; }
  const std::optional<std::vector<std::string>>& getMultipointContacts() const { return m_multipointContacts; }
  const std::optional<std::string>& externalEndpoint() const { return m_externalEndpoint; }
  bool isConnectionChecked() const { return m_checkConnection; }
  bool askingLocationAuth() const { return m_gps_asking_auth; }
  bool isGpsRunning() const { return m_gps_running; }
  // The polling periods, in milliseconds.
  double externalInterval() const { return m_intervalExternal; }
  double internalInterval() const { return m_intervalInternal; }

  // Commands. Login and logout need the internal endpoint (the web service's login address).
  void loginServer();
  void logoutServer();
  // A "none" request to the endpoint: with the user while connected, without while checking, else nothing.
  void refresh(const std::string& endpoint);
  // Acknowledges a service message; the endpoint number is sent when above 0.
  void clear(int32_t messageId, int32_t endpoint);
  void sendCoordinates(const platform::Location& location);
  void deviceInformationWithKey(const std::string& key, const std::string& value);
  void deviceInformation(const std::map<std::string, std::string>& information);
  void sendVideoLinkEmail();
  // A GET of any address whose reply, when it is no JSON, is kept as "test.wav" in the data folder.
  void downloadFile(const std::string& address);
  // On: checks every external interval, from the internal polling step, that the service answers.
  void checkConnection(bool on);

  // Location reporting.
  void startGps();
  void stopGps();
  platform::LocationSource& locationSource() { return *m_gps; }

  // Parameters appended to addresses, every value percent-encoded.
  // "&user=" with the phone number, else the login; empty without either.
  std::string userParameter() const;
  // The position, its time, the user, the altitude and the accuracy; empty without a location.
  std::string locationParameter(const std::optional<platform::Location>& location) const;
  // The valid addresses ("emails[]" for a single listed address, "email" for two or more), then the server, the
  // code and the code type; empty without addresses.
  std::string emailParameter() const;

  // Request plumbing: a handler for the address, kept in the request table (replacing one of the same address).
  std::shared_ptr<HttpRequestHandler> requestSend(const std::string& address);
  void requestProcess(const std::string& address, const std::string& body) override;
  void requestProcess(const std::string& address, const platform::UrlError& error) override;
  // Requests started and not ended yet.
  size_t requestsInFlight() const;
  // Tests and fuzzing: GET addresses go to the recorder instead of the network.
  void recordRequestsInstead(std::function<void(const std::string& address)> recorder) {
    m_recorder = std::move(recorder);
  }

  // Reply handling, run by the reply's "command" where it fits the request of the address.
  void parseJson(const std::string& address, const std::string& body);
  void handle_login(const platform::JsonReader& reply);
  void handle_logout(const platform::JsonReader& reply);

  // Failures, to the login or progress delegate, or to the connection check while it runs.
  void notifyLoginError(const std::string& text);
  void notifyError(const std::string& text);
  // A login that got no usable answer.
  void notifyLoginFailure(const std::string& cause);
  // Tells the login delegate through `report`, or, while the connection is being checked, that the check failed.
  void notifyLogin(void (WebClientLoginDelegate::*report)(const std::string&), const std::string& text);

  // The polling steps, each rescheduling itself on the main loop.
  void on_zentavia_timer();
  void on_kolvar_timer();

  // ---- Offline batches and uploads ----
  // A batch is a folder of the batch root named by its creation time in milliseconds; its photos are named by
  // theirs. The queue uploads one file at a time, resuming where the service stopped, then asks the service to
  // e-mail the batch, which is deleted when the service confirms.
  const std::optional<std::string>& currentBatch() const { return m_currentBatch; }
  const std::optional<std::string>& currentBatchDirectory() const { return m_currentBatchDirectory; }
  const std::optional<std::string>& uploadUrl() const { return m_uploadUrl; }
  // The time batches and photos are named and aged by: the system's unless a test sets another (none restores it).
  void setWallClock(std::function<std::chrono::system_clock::time_point()> clock);
  // None by default; must outlive the client or be unset first.
  void setUploadObserver(UploadObserver* observer) { m_uploadObserver = observer; }

  // Makes a new batch current; its folder is made when its first file goes in, so that a batch nothing was put in
  // leaves no folder behind.
  bool createBatch();
  // Sends the current batch, then makes the named one current.
  bool useBatch(const std::string& name);
  // Forgets the current batch and the patient code.
  void resetBatch();
  bool addPhotoToCurrentBatch(const std::vector<uint8_t>& jpeg) override;
  bool addCommentsToCurrentBatch(const std::string& text);
  // "emails.txt" for a batch to e-mail, "whiteboard.txt" for one that stays on the device.
  bool addTypeTextFileToCurrentBatch() override;
  bool mustSendEmail() const;
  bool addLogToCurrentBatch(const std::string& path);
  // Puts the log files into the current batch, marks it as a log batch and sends it.
  void uploadLogs();
  bool deleteBatch(const std::string& name);
  bool deleteAllBatches();
  // Opens a fresh batch, then deletes the batches not modified for more than 90 days.
  bool deleteAllObsoleteBatches();
  // Writes the last location's parameter (and the e-mail parameter) to the path followed by ".txt".
  bool writeOfflineInformation(const std::string& path, bool withEmail);
  std::string readOfflineInformation(const std::string& path) const;
  bool saveBinaryFile(const std::string& path, const std::vector<uint8_t>& data);
  bool saveTextFile(const std::string& path, const std::string& text);

  bool sendCurrentBatch();
  // Queues the batch's photos, logs and comments; true when it did.
  bool sendBatch(const std::string& name);
  bool uploadAllBatches();

  void handle_url(const platform::JsonReader& reply);
  void handle_upload(const platform::JsonReader* reply) override;
  void handle_email_batch(const platform::JsonReader& reply);
  void updateFile(const std::optional<std::string>& digest, std::int32_t size) override;

  // Progress, posted to the main loop for the progress delegate.
  void on_progressBegin();
  void on_progressUpdate(float progress);
  void on_progressEnd();

 private:
  bool addFileToQueue(const std::string& path, const std::string& batch);
  void updateBatchCommands(const std::string& batch);
  void processQueue();
  void uploadNextFile();
  // The service holds the queue's first file whole: it goes from the device and the queue moves on.
  void finishUpload();
  bool sendBatchEmail(const std::string& batch);
  // Whether the batch's e-mail text (or its log marker) lets it be sent; logs why not.
  bool mayEmail(const std::string& batch, bool sending) const;
  // The first entry that keeps the batch on the device, logged: one that is no regular file, which is never
  // uploaded, or, when asked, a file still to upload. None when the batch may go.
  std::optional<std::string> keptEntry(const std::string& batch, bool withFilesToUpload) const;
  // Whether the address is the upload request of the queue's first file.
  bool isQueueRequest(const std::string& address) const;
  // A failed request of the queue: the queue empties, the files stay for the next trigger.
  void stopUploads();
  // Runs the queue unless one of its requests is on its way.
  void startUploads();
  // Takes the batch's files out of the queue, without its e-mail: the batch stays on the device. The name is a
  // copy, as it may be an entry's that goes.
  void failBatch(std::string batch);
  // Takes an https address as the upload address; logs a change or a refusal.
  bool takeUploadUrl(const std::string& address);
  // Whether the name is a batch of the batch root (digits, and no link or file); logs a refusal.
  bool isBatch(const std::string& name) const;
  std::string batchPath(const std::string& name) const;
  // Opens a batch when none is, and makes its folder again when it was deleted.
  bool openCurrentBatch();
  // The time in milliseconds followed by the extension, or the next free millisecond in the folder that is not
  // `taken` either.
  std::string freeName(const std::string& folder, const std::string& extension,
                       const std::optional<std::string>& taken = std::nullopt) const;

  // The batches' root, made when the client is made.
  std::string m_batchDirectory;
  std::optional<std::string> m_uploadUrl;
  std::optional<std::string> m_currentBatch;
  std::optional<std::string> m_currentBatchDirectory;
  bool m_uploading = false;
  bool m_sendingBatch = false;
  std::list<FileUpload> m_files;
  // The queue's request on its way, if any.
  std::weak_ptr<HttpRequestHandler> m_uploadRequest;
  std::function<std::chrono::system_clock::time_point()> m_wallClock = [] { return std::chrono::system_clock::now(); };
  UploadObserver* m_uploadObserver = nullptr;
  // ---- End of offline batches and uploads ----

 private:
  // Passes the location source's reports to its client, until the client goes.
  class LocationForwarder;

  // The web service's login address; none, logged, when it is empty.
  std::optional<std::string> internalEndpoint() const;
  // A GET of the address, on the network or to the recorder.
  void sendGet(const std::string& address);
  // Whether a reply of the command may answer the request of the address: a request that moves the login, an
  // upload or a batch on takes its own reply only; any other takes any reply but those.
  bool replyFits(const std::string& address, const std::optional<std::string>& command,
                 const platform::JsonReader& reply) const;
  // A request that got no usable reply: logged with its command and the cause; a login fails, an upload stops.
  void failRequest(const std::string& address, const std::string& cause);
  // Runs the work, reporting an exception that leaves it through notifyError.
  void guarded(const std::function<void()>& work);
  void processMessages(const platform::JsonReader& reply);
  void schedule(const char* step, void (WebClient::*run)(), double intervalMs);
  platform::DelayKey stepKey(const char* step) const { return {this, step}; }

  void locationAuthorizationChanged(platform::AuthorizationStatus status);
  void locationsUpdated(const std::vector<platform::Location>& locations);
  void locationFailed(const platform::LocationError& error);

  std::shared_ptr<LocationForwarder> m_gpsForwarder;
  std::unique_ptr<platform::LocationSource> m_gps;
  std::map<std::string, std::shared_ptr<HttpRequestHandler>> m_commands;
  // Every handler started, so that none outlives the client still reporting to it.
  std::vector<std::weak_ptr<HttpRequestHandler>> m_started;
  // Addresses of downloadFile requests not yet answered.
  std::set<std::string> m_downloads;
  std::function<void(const std::string&)> m_recorder;

  bool m_checkConnection = false;
  bool m_gps_running = false;
  bool m_gps_asking_auth = false;
  std::optional<std::string> m_externalEndpoint;
  double m_intervalExternal = 5000;
  double m_intervalInternal = 60000;
  std::optional<std::vector<std::string>> m_multipointContacts;
  std::optional<std::vector<std::string>> m_emails;
  std::optional<std::string> m_emailServer;
  std::optional<std::string> m_emailCode;

  bool m_connected = false;
  bool m_offlineUseWhiteboard = false;
  bool m_coordsInImage = false;
  int32_t m_emailCodeType = -1;
  std::weak_ptr<WebClientLoginDelegate> m_loginDelegate;
  std::weak_ptr<WebClientProgressDelegate> m_progressDelegate;
  std::optional<std::string> m_phoneNumber;
  std::optional<std::string> m_login;
};
