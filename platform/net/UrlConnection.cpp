/*
 * Runs HTTP requests through libcurl, either in the background with progress told to a delegate or
 * synchronously on the calling thread. A background request is queued for one network thread,
 * which wraps it in a transfer, drives it with the multi interface and drops it when it finishes,
 * is cancelled or runs late. The network thread does not call the delegate itself: it posts each
 * event to the main loop, where a generation count and the delegate pointer decide whether the
 * event still counts. The synchronous GET shares the curl options, body limit and error mapping
 * but none of the thread's state.
 */
#include "UrlConnection.h"

#include "ClockSource.h"
#include "MainLoop.h"
#include "Paths.h"
#include "ThreadName.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Atomic because callers may set it while the network thread or a synchronous GET reads it. The
// write callbacks read it for each piece, so a new value also applies to transfers already
// running.
std::atomic<size_t> bodyLimit{16 * 1024 * 1024};

// Both the network thread and the synchronous GET come through here, so whichever is first
// initialises libcurl and the other waits for it to finish.
void startCurl() {
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The four-iterator form of equal also compares lengths, so a prefix does not match. The casts
// matter: tolower is undefined for negative char values.
bool sameText(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Header lines arrive with their line ending, which is cut here too: " text/html\r\n" has its
// first kept character at 1 and its last at 9, giving the 9 characters "text/html". Text of white
// space alone gives an empty string.
std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

UrlError urlError(int code, const char* description, std::string reason) {
  return UrlError{kUrlErrorDomain, code, description, std::move(reason)};
}

// Maps curl's result to a URL error code. The detail is curl's error buffer or a caller's own
// text; when it is null or empty, curl's generic text for the code serves as the reason. A body
// over the limit must be recognised before coming here, since curl's write error would map to the
// unknown code.
UrlError errorOf(CURLcode result, const char* detail) {
  const std::string reason = detail && *detail ? detail : curl_easy_strerror(result);
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return urlError(url_errors::kTimedOut, "The request timed out.", reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return urlError(url_errors::kUnsupportedUrl, "unsupported URL", reason);
    case CURLE_COULDNT_RESOLVE_HOST:
      return urlError(url_errors::kCannotFindHost, "A server with the specified hostname could not be found.", reason);
    case CURLE_COULDNT_CONNECT:
      return urlError(url_errors::kCannotConnectToHost, "Could not connect to the server.", reason);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return urlError(url_errors::kNetworkConnectionLost, "The network connection was lost.", reason);
    case CURLE_TOO_MANY_REDIRECTS:
      return urlError(url_errors::kTooManyRedirects, "too many HTTP redirects", reason);
    case CURLE_FILESIZE_EXCEEDED:
      return urlError(url_errors::kDataLengthExceedsMaximum, "resource exceeds maximum size", reason);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return urlError(url_errors::kServerCertificateUntrusted, "The certificate for this server is invalid.", reason);
    case CURLE_SSL_CONNECT_ERROR:
      return urlError(url_errors::kSecureConnectionFailed,
                      "An SSL error has occurred and a secure connection to the server cannot be made.", reason);
    default:
      return urlError(url_errors::kUnknown, "unknown error", reason);
  }
}

// The options every request shares: protocols, redirects, TLS checks and no signals.
void configure(CURL* easy, const std::string& url, curl_slist* headers, char* errorText) {
  // curl copies the URL string, but keeps plain pointers to the header list and the error buffer,
  // so those two must outlive the transfer.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its time-outs, which would not be safe in a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // Narrower than the protocols allowed for the first address: a request may start on http, but a
  // redirect to http fails.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // This sets the lowest version accepted, so newer TLS versions can still be negotiated.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::filesystem::path caFile = trustedCaFile();
  if (!caFile.empty()) {
    // The configured CA joins the system's roots rather than replacing them.
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
}

// The caller owns the list and frees it with curl_slist_free_all. Each append copies its string,
// so the temporary may go at once. With no headers and no body the result is null, which curl
// takes as no custom headers.
curl_slist* headerList(const HttpHeaders& headers, bool sendsBody) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // No wait for a "100 Continue" before the body.
  if (sendsBody) list = curl_slist_append(list, "Expect:");
  return list;
}

}  // namespace

// A request in the hands of the network thread.
struct UrlConnection::Transfer {
  // Built on the network thread when it takes the connection from its queue, so the deadline does
  // not count time spent queued. curl is given this object's address for its callbacks, which is
  // why a transfer can't be copied and lives behind a unique_ptr.
  explicit Transfer(std::shared_ptr<UrlConnection> owner) : connection(std::move(owner)), easy(curl_easy_init()) {
    const UrlRequest& request = connection->request;
    const bool sendsBody = request.method == "PUT";
    headers = headerList(request.headers, sendsBody);
    configure(easy, request.url, headers, errorText);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // curl calls the progress function only when this option is off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      // Tells curl the body's length in advance, so that it can send a Content-Length rather than
      // a chunked body.
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    started = monotonicClock().now();
    lastActivity = started;
  }
  // The easy handle goes first because it still points at the header list. It must have left the
  // multi handle by then, which drop sees to.
  ~Transfer() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The reason to give up on the transfer, if there is one yet.
  std::optional<std::string> overdue() const {
    // The two limits catch different stalls. With the default 10 s time-out and 60 s deadline, a
    // server sending one byte every 9 s never trips the first but is given up after 60 s. Both use
    // the monotonic clock in force rather than curl's own timers.
    const ClockSource::Duration now = monotonicClock().now();
    if (now - started > connection->request.deadline) return "no complete reply within the deadline";
    if (now - lastActivity > connection->request.timeout) return "no data moved within the time-out";
    return std::nullopt;
  }

  // Called for every piece of data and again at the end, so that the delegate gets the response
  // once, ahead of any data, and also when the reply has no body. The posted call holds a copy, as
  // the network thread keeps the original.
  void deliverResponse() {
    if (responseDelivered) return;
    responseDelivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    connection->deliver(
        [response = response](UrlConnectionDelegate& delegate) { delegate.didReceiveResponse(response); }, false);
  }

  void finish(CURLcode result) {
    // Tested before the result, because refusing a piece makes curl report just a write error. An
    // HTTP status such as 404 is not a failure here: it reaches the delegate as a response
    // followed by a normal finish.
    if (tooLarge) {
      fail(urlError(url_errors::kDataLengthExceedsMaximum, "resource exceeds maximum size",
                    "the body is longer than " + std::to_string(maximumBodySize()) + " bytes"));
    } else if (result != CURLE_OK) {
      fail(errorOf(result, errorText));
    } else {
      deliverResponse();
      connection->deliver([](UrlConnectionDelegate& delegate) { delegate.didFinishLoading(); }, true);
    }
  }

  // Posts the closing call, with no response before it if none was delivered yet. The caller must
  // then drop the transfer, so that nothing follows.
  void fail(const UrlError& error) {
    connection->deliver([error](UrlConnectionDelegate& delegate) { delegate.didFail(error); }, true);
  }

  // The line is not null-terminated, hence the explicit length. Returning any other count than the
  // one given would make curl abort the transfer.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    transfer.lastActivity = monotonicClock().now();
    transfer.response.takeHeaderLine(line);
    return size * count;
  }

  static size_t onData(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const size_t length = size * count;
    transfer.lastActivity = monotonicClock().now();
    transfer.received += length;
    // A body of exactly the limit passes; one byte more is refused. Returning 0 for a piece that
    // has bytes makes curl stop, and the flag tells finish why.
    if (transfer.received > maximumBodySize()) {
      transfer.tooLarge = true;
      return 0;
    }
    transfer.deliverResponse();
    transfer.connection->deliver(
        [piece = std::string(data, length)](UrlConnectionDelegate& delegate) { delegate.didReceiveData(piece); },
        false);
    return length;
  }

  // Hands out the body in turn: with 100 bytes and a buffer of 64, the calls return 64, 36 and
  // then 0, which curl reads as the end of the upload.
  static size_t onRead(char* buffer, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string& body = transfer.connection->request.body;
    const size_t length = std::min(size * count, body.size() - transfer.sent);
    std::memcpy(buffer, body.data() + transfer.sent, length);
    transfer.sent += length;
    return length;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(self);
    // curl also calls this while nothing moves, so only a changed total counts as activity. This
    // is how upload progress holds off the time-out, as the header and data callbacks see just the
    // reply.
    if (downloaded + uploaded != transfer.moved) {
      transfer.moved = downloaded + uploaded;
      transfer.lastActivity = monotonicClock().now();
    }
    return 0;
  }

  std::shared_ptr<UrlConnection> connection;
  CURL* easy;
  // Owned here and freed in the destructor.
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  UrlResponse response;
  bool responseDelivered = false;
  bool tooLarge = false;
  size_t received = 0;
  size_t sent = 0;
  curl_off_t moved = 0;
  ClockSource::Duration started;
  ClockSource::Duration lastActivity;
};

namespace {

// The thread that runs every connection's transfer, with libcurl's multi interface.
class NetworkThread {
 public:
  using Transfer = UrlConnection::Transfer;

  // Lives until the process ends, like the transfers it may still run; its thread is joined at exit.
  static NetworkThread& instance() {
    // The static's initialisation runs once even if several threads make their first request
    // together. The object is never deleted, so the exit handler can still use it.
    static NetworkThread* const thread = [] {
      auto* made = new NetworkThread;
      // Registered after the clock and the main loop were made, so run before they are destroyed.
      std::atexit([] { instance().stop(); });
      return made;
    }();
    return *thread;
  }

  void add(std::shared_ptr<UrlConnection> connection) {
    {
      std::lock_guard guard(lock);
      added.push_back(std::move(connection));
    }
    // Ends the thread's poll early, so the new connection need not wait out an idle second. curl
    // allows this call from other threads, unlike the rest of the multi interface.
    curl_multi_wakeup(multi);
  }

  // Held weakly: a connection that is gone was never added or is dropped already, and its address may belong to a
  // newer connection by the time the thread looks.
  void remove(std::weak_ptr<const UrlConnection> connection) {
    {
      std::lock_guard guard(lock);
      removed.push_back(std::move(connection));
    }
    curl_multi_wakeup(multi);
  }

 private:
  // The order matters: libcurl must be ready before the multi handle is made, and the handle must
  // exist before the worker starts using it.
  NetworkThread() {
    startCurl();
    multi = curl_multi_init();
    worker = std::thread([this] { run(); });
  }

  // Ends the loop and joins the thread; the transfers stay as they are, unfinished and unreported.
  void stop() {
    // Set before the wake-up, so that the loop sees it on return from the poll. A wake-up sent
    // while the thread is not polling makes its next poll return at once.
    stopping = true;
    curl_multi_wakeup(multi);
    if (worker.joinable()) worker.join();
  }

  void run() {
    nameCurrentThread("network");
    while (!stopping) {
      takeChanges();
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Finished transfers are handled before late ones, so a reply completed in this pass is
      // reported as complete even if its deadline has just passed.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // Copied out because the message is no longer valid once drop removes its handle.
        const CURLcode result = message->data.result;
        transfer->finish(result);
        drop(transfer);
      }
      for (auto it = transfers.begin(); it != transfers.end();) {
        Transfer* transfer = it->second.get();
        // Moved on before a possible drop, which erases the transfer's map entry and would
        // invalidate an iterator still on it.
        ++it;
        const std::optional<std::string> overdue = transfer->overdue();
        if (!overdue) continue;
        transfer->fail(urlError(url_errors::kTimedOut, "The request timed out.", *overdue));
        drop(transfer);
      }
      // With transfers running, the wait is at most 20 ms so that overdue ones are noticed
      // promptly, as curl knows nothing of those limits. When idle it is a second, cut short by a
      // wake-up.
      curl_multi_poll(multi, nullptr, 0, transfers.empty() ? 1000 : 20, nullptr);
    }
  }

  void takeChanges() {
    std::deque<std::shared_ptr<UrlConnection>> toAdd;
    std::deque<std::weak_ptr<const UrlConnection>> toRemove;
    {
      std::lock_guard guard(lock);
      // Swapping empties both queues in one short hold of the lock, so callers are not kept
      // waiting while curl handles are set up.
      toAdd.swap(added);
      toRemove.swap(removed);
    }
    for (auto& connection : toAdd) {
      // Read before the move below leaves the pointer empty.
      const UrlConnection* key = connection.get();
      auto transfer = std::make_unique<Transfer>(std::move(connection));
      curl_multi_add_handle(multi, transfer->easy);
      transfers.emplace(key, std::move(transfer));
    }
    // Removals come after additions, so a connection started and cancelled between two passes is
    // found and dropped.
    for (const std::weak_ptr<const UrlConnection>& removedConnection : toRemove) {
      const std::shared_ptr<const UrlConnection> connection = removedConnection.lock();
      if (!connection) continue;
      const auto found = transfers.find(connection.get());
      if (found != transfers.end()) drop(found->second.get());
    }
  }

  // Detaches the handle before erasing, since the erase destroys the transfer and cleans the
  // handle up. The pointer passed in is dangling afterwards, and the transfer's hold on its
  // connection is gone.
  void drop(Transfer* transfer) {
    curl_multi_remove_handle(multi, transfer->easy);
    transfers.erase(transfer->connection.get());
  }

  CURLM* multi;
  // Guards the two queues below; the map of transfers needs no lock because only the network
  // thread touches it.
  std::mutex lock;
  std::deque<std::shared_ptr<UrlConnection>> added;
  std::deque<std::weak_ptr<const UrlConnection>> removed;
  // Owns the running transfers. A key stays valid while its entry exists, because the transfer
  // holds a shared pointer to that connection.
  std::map<const UrlConnection*, std::unique_ptr<Transfer>> transfers;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

}  // namespace

std::optional<std::string> UrlResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) return value;
  }
  return std::nullopt;
}

void UrlResponse::takeHeaderLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so later ones stay in the value: "X: a:b" gives "X" and "a:b".
    headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
}

void UrlConnection::setMaximumBodySize(size_t bytes) { bodyLimit = bytes; }

size_t UrlConnection::maximumBodySize() { return bodyLimit; }

UrlConnection::UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate)
    : request(std::move(request)), delegate(std::move(delegate)) {}

std::shared_ptr<UrlConnection> UrlConnection::start(UrlRequest request,
                                                    std::shared_ptr<UrlConnectionDelegate> delegate) {
  // Held by a shared pointer from the outset, as deliver and cancel rely on it; make_shared could
  // not reach the private constructor. The queue and then the transfer share ownership, so the
  // request runs on even if the caller lets the result go.
  std::shared_ptr<UrlConnection> connection(new UrlConnection(std::move(request), std::move(delegate)));
  NetworkThread::instance().add(connection);
  return connection;
}

void UrlConnection::cancel() {
  // Outdates the calls already posted: one posted at generation 0 finds 1 and is dropped.
  ++generation;
  delegate.reset();
  NetworkThread::instance().remove(weak_from_this());
}

template <class Call>
void UrlConnection::deliver(Call call, bool last) {
  mainLoop().post([self = shared_from_this(), expected = generation.load(), call = std::move(call), last] {
    // A call posted after cancel carries the new generation and passes the first test; the empty
    // delegate stops it.
    if (self->generation != expected || !self->delegate) return;
    // Keeps the delegate alive through the call, even if it cancels the connection or this is the
    // last call, which releases the member first.
    std::shared_ptr<UrlConnectionDelegate> current = self->delegate;
    if (last) self->delegate.reset();
    call(*current);
  });
}

// Blocks the calling thread until the reply, an error or the time-out. Any HTTP status counts as a
// result, so a 404 comes back with its body and no error.
HttpGetResult httpGet(const std::string& url, std::chrono::milliseconds timeout, const HttpHeaders& headers) {
  startCurl();
  HttpGetResult result;
  CURL* easy = curl_easy_init();
  curl_slist* list = headerList(headers, false);
  char errorText[CURL_ERROR_SIZE] = {};
  configure(easy, url, list, errorText);
  // The time-out runs on the monotonic clock in force, which curl looks at through its progress calls (about once
  // a second while nothing moves).
  const ClockSource::Duration deadline = monotonicClock().now() + timeout;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. A result of 1 aborts the transfer, and the abort is reported below as
  // a time-out.
  curl_easy_setopt(
      easy, CURLOPT_XFERINFOFUNCTION, +[](void* end, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return monotonicClock().now() > *static_cast<const ClockSource::Duration*>(end) ? 1 : 0;
      });
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &deadline);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
        auto& text = *static_cast<std::string*>(body);
        // Refuses the piece that would pass the limit before storing it; the write error this
        // causes becomes the too-large error below.
        if (text.size() + size * count > UrlConnection::maximumBodySize()) return size_t{0};
        text.append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result.body);
  const CURLcode code = curl_easy_perform(easy);
  if (code == CURLE_WRITE_ERROR) {
    result.error = urlError(url_errors::kDataLengthExceedsMaximum, "resource exceeds maximum size", errorText);
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.error = errorOf(CURLE_OPERATION_TIMEDOUT, "no reply within the time-out");
  } else if (code != CURLE_OK) {
    result.error = errorOf(code, errorText);
  }
  // Read even after an error, and before the handle is freed. The status stays 0 if no response
  // arrived, but can be set alongside an error if the reply broke off.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  // An error never comes with part of a body.
  if (result.error) result.body.clear();
  return result;
}

std::string httpStatusText(long status) {
  static const std::map<long, const char*> texts = {{100, "continue"},
                                                    {101, "switching protocols"},
                                                    {200, "no error"},
                                                    {201, "created"},
                                                    {202, "accepted"},
                                                    {204, "no content"},
                                                    {206, "partial content"},
                                                    {301, "moved permanently"},
                                                    {302, "found"},
                                                    {304, "not modified"},
                                                    {307, "temporarily redirected"},
                                                    {400, "bad request"},
                                                    {401, "unauthorized"},
                                                    {403, "forbidden"},
                                                    {404, "not found"},
                                                    {405, "method not allowed"},
                                                    {408, "request timed out"},
                                                    {409, "conflict"},
                                                    {413, "request too large"},
                                                    {416, "requested range not satisfiable"},
                                                    {429, "too many requests"},
                                                    {500, "internal server error"},
                                                    {501, "unimplemented"},
                                                    {502, "bad gateway"},
                                                    {503, "service unavailable"},
                                                    {504, "gateway timed out"}};
  // An exact match wins; otherwise the hundreds decide, so 418 gives "client error". Anything
  // outside 100 to 499 that is not listed, 0 included, ends as "server error".
  const auto found = texts.find(status);
  if (found != texts.end()) return found->second;
  if (status >= 100 && status < 200) return "informational";
  if (status >= 200 && status < 300) return "success";
  if (status >= 300 && status < 400) return "redirected";
  if (status >= 400 && status < 500) return "client error";
  return "server error";
}

}  // namespace platform
