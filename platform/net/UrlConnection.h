#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The error of a failed request: the domain, one of the codes below, a description and the transport's own text.
struct UrlError {
  std::string domain;
  int code = 0;
  std::string description;
  std::string failureReason;
};

inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";

namespace url_errors {
inline constexpr int kUnknown = -1;
inline constexpr int kTimedOut = -1001;
inline constexpr int kUnsupportedUrl = -1002;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kTooManyRedirects = -1007;
inline constexpr int kDataLengthExceedsMaximum = -1103;
inline constexpr int kSecureConnectionFailed = -1200;
inline constexpr int kServerCertificateUntrusted = -1202;
}  // namespace url_errors

struct UrlRequest {
  std::string url;
  // GET, HEAD (no body is read) or PUT (the body is sent).
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;
  // The longest time without a byte moving either way.
  std::chrono::milliseconds timeout{10000};
  // The longest time the whole request may take, however steadily its bytes move.
  std::chrono::milliseconds deadline{60000};
};

struct UrlResponse {
  long status = 0;
  // The final response's headers, in their order.
  HttpHeaders headers;

  // The first header of the name, in any case.
  std::optional<std::string> header(std::string_view name) const;
  // Takes one line of a response's head as received: a status line starts the headers afresh, so that only the
  // final response's remain (not a redirect's or an interim "100 Continue"'s); a line without a colon is ignored.
  void takeHeaderLine(std::string_view line);
};

// Told of a connection's progress on the main loop: the response, its data in pieces, then its end or failure.
class UrlConnectionDelegate {
 public:
  virtual ~UrlConnectionDelegate() = default;
  virtual void didReceiveResponse(const UrlResponse& response) = 0;
  virtual void didReceiveData(const std::string& data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFail(const UrlError& error) = 0;
};

// One HTTP request run on the process's network thread, which the process joins when it exits, before the clock
// and the main loop it uses are destroyed; transfers still running then end without a word. TLS needs version 1.2 or
// above and a server whose chain verifies against the system's roots or the trusted CA file (Paths) and whose
// certificate names its host. Redirects are followed up to five times, to https addresses only.
class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
 public:
  // The largest reply body taken; a longer one fails as too large. 16 MiB unless set.
  static void setMaximumBodySize(size_t bytes);
  static size_t maximumBodySize();

  // Starts the request; the delegate is held until the request ends or is cancelled.
  static std::shared_ptr<UrlConnection> start(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);

  // Stops the request; nothing more reaches the delegate, even what was already on its way. On the main loop.
  void cancel();

  // The network thread's side, not for callers.
  struct Transfer;

 private:
  UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);

  friend struct Transfer;
  // Posts a call of the delegate to the main loop; it is dropped there when the connection has been cancelled
  // since. The last call lets the delegate go.
  template <class Call>
  void deliver(Call call, bool last);

  const UrlRequest request;
  std::shared_ptr<UrlConnectionDelegate> delegate;
  std::atomic<uint64_t> generation{0};
};

// The result of a synchronous GET: the status and body, or the error.
struct HttpGetResult {
  long status = 0;
  std::string body;
  std::optional<UrlError> error;
};

// A GET run on the calling thread, with the same checks as UrlConnection, ending by the time-out at the latest.
HttpGetResult httpGet(const std::string& url, std::chrono::milliseconds timeout, const HttpHeaders& headers = {});

// The text of an HTTP status, in lower case ("not found"); "server error" or the like for an unknown one.
std::string httpStatusText(long status);

}  // namespace platform
