#include "HttpRequestHandler.h"

#include "Helpers.h"
#include "TextValues.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// The request's own limits: the longest time without a byte moving, and the longest time the whole request may
// take, before it fails as timed out. A PUT has longer in proportion to its chunk, as if sent at the floor rate.
constexpr std::chrono::milliseconds kRequestTimeout{10000};
constexpr std::chrono::milliseconds kCommandDeadline{60000};
constexpr std::chrono::milliseconds kPerKilobyteAtFloorRate{4000};
// The highest state of a request that has not ended.
constexpr std::int32_t kLastOpenState = 7;
// What the time-out step allows: restarts before a response, idle periods after it.
constexpr std::int32_t kMaximumRestarts = 5;
constexpr std::int32_t kMaximumIdlePeriods = 2;

}  // namespace

HttpRequestHandler::HttpRequestHandler(std::string command, HttpRequestParent& parent, double timeout)
    : m_parent(parent), m_command(std::move(command)), m_timeout(timeout) {}

void HttpRequestHandler::startGet() { start(kGet, {}); }

void HttpRequestHandler::startHead() {
  platform::MainLoop& loop = platform::mainLoop();
  if (!loop.isMainThread()) {
    loop.post([self = shared_from_this()] { self->startHead(); });
    return;
  }
  start(kHead, {{"Accept-Encoding", "identity"}});
}

void HttpRequestHandler::startPut(std::string chunk, std::uint32_t offset, std::uint32_t total) {
  m_inData = std::move(chunk);
  m_offset = offset;
  m_total = total;
  startPut();
}

void HttpRequestHandler::startPut() {
  // Unsigned arithmetic, as the server reads it: an empty chunk ends one byte before its start.
  const std::uint32_t last = m_offset + static_cast<std::uint32_t>(m_inData.size()) - 1;
  char range[48];
  std::snprintf(range, sizeof(range), "bytes %u-%u/%u", m_offset, last, m_total);
  start(kPut, {{"Content-Range", range}}, m_inData);
}

void HttpRequestHandler::restart() {
  switch (m_method) {
    case kGet:
      startGet();
      break;
    case kHead:
      startHead();
      break;
    default:
      startPut();
      break;
  }
}

void HttpRequestHandler::cancel() {
  m_state = kCancelled;
  cancelRequest();
  m_try_count = 0;
}

void HttpRequestHandler::cancelRequest() {
  if (m_connection) m_connection->cancel();
  m_connection.reset();
  m_recv_count = 0;
}

void HttpRequestHandler::timeout() {
  if (m_state < kReceiving) {
    if (m_try_count++ < kMaximumRestarts) {
      cancelRequest();
      restart();
      return;
    }
  } else if (m_state == kReceiving) {
    if (m_recv_count++ < kMaximumIdlePeriods) {
      scheduleTimeout();
      return;
    }
  } else {
    return;
  }
  cancel();
  m_state = kTimedOut;
  m_parent.requestProcess(m_command,
                          platform::UrlError{platform::kUrlErrorDomain, platform::url_errors::kTimedOut,
                                             "The request timed out.", "no reply within the time-out and its retries"});
}

void HttpRequestHandler::didReceiveResponse(const platform::UrlResponse& response) {
  platform::mainLoop().cancelDelayed(timeoutKey());
  m_outData.emplace();
  m_state = kReceiving;
  m_missingPart.clear();
  // Only a successful HEAD tells how much of an upload the server holds; any other reply carrying a digest
  // would move the upload's offset.
  if (m_method == kHead && response.status >= 200 && response.status < 300) {
    const std::optional<std::string> length = response.header("Content-Length");
    if (!length) {
      m_missingPart = "its \"Content-Length\"";
      return;
    }
    m_parent.updateFile(response.header("Content-MD5"), platform::leadingInteger(*length));
  }
}

void HttpRequestHandler::didReceiveData(const std::string& data) {
  if (!m_outData) return;
  m_recv_count = 0;
  m_outData->append(data);
}

void HttpRequestHandler::didFinishLoading() {
  // The upload acts on the service's reply to each chunk: a PUT answered without one never got its answer.
  if (m_method == kPut && m_outData.value_or(std::string()).empty()) m_missingPart = "a body";
  if (!m_missingPart.empty()) {
    m_state = kFailed;
    m_parent.requestProcess(
        m_command, platform::UrlError{platform::kUrlErrorDomain, platform::url_errors::kUnknown,
                                      "The server's reply is incomplete.", "the reply lacks " + m_missingPart});
    return;
  }
  m_state = kFinished;
  if (m_method == kHead) m_parent.handle_upload(nullptr);
  m_parent.requestProcess(m_command, m_outData.value_or(std::string()));
}

void HttpRequestHandler::didFail(const platform::UrlError& error) {
  if (m_state > kLastOpenState) return;
  m_state = kFailed;
  m_parent.requestProcess(m_command, error);
}

void HttpRequestHandler::start(Method method, platform::HttpHeaders headers, std::string body) {
  static const char* const kMethodNames[] = {"GET", "HEAD", "PUT"};
  // One request at a time: a connection still running would mix its reply into the new one's.
  if (m_connection) m_connection->cancel();
  headers.emplace_back("User-Agent", getUserAgent());
  m_method = method;
  m_state = kStarted;
  const auto deadline = kCommandDeadline + kPerKilobyteAtFloorRate * static_cast<std::int64_t>(body.size()) / 1024;
  m_connection = platform::UrlConnection::start(
      {m_command, kMethodNames[method], std::move(headers), std::move(body), kRequestTimeout, deadline},
      shared_from_this());
}

void HttpRequestHandler::scheduleTimeout() {
  const auto period =
      std::chrono::duration_cast<platform::MainLoop::Duration>(std::chrono::duration<double>(m_timeout));
  platform::mainLoop().postDelayed(timeoutKey(), period, [handler = weak_from_this()] {
    if (const auto self = handler.lock()) self->timeout();
  });
}

platform::DelayKey HttpRequestHandler::timeoutKey() const { return {this, "timeout"}; }
