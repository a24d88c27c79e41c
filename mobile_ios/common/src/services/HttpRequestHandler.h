#pragma once

#include "HttpRequestParent.h"
#include "MainLoop.h"
#include "UrlConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One request of the web-service client, from its start to its body or its error: a GET of a command address, a
// HEAD of an upload address or a PUT of one chunk of a file. Everything runs on the main loop; the connection
// holds the handler while it loads, so a handler is always owned by a shared_ptr. A successful HEAD without its
// length, or a PUT answered without a body, fails: the upload acts on both.
class HttpRequestHandler : public platform::UrlConnectionDelegate,
                           public std::enable_shared_from_this<HttpRequestHandler> {
 public:
  // A state of 7 or less means that the request has not ended.
  enum State : std::int32_t {
    kCreated = 0,
    kStarted = 2,
    kReceiving = 4,
    kFinished = 8,
    kTimedOut = 16,
    kCancelled = 32,
    kFailed = 64,
  };
  enum Method : std::int32_t { kGet = 0, kHead = 1, kPut = 2 };

  // The parent outlives its requests; timeout is the period of the time-out step, in seconds.
  HttpRequestHandler(std::string command, HttpRequestParent& parent, double timeout);
  HttpRequestHandler(const HttpRequestHandler&) = delete;
  HttpRequestHandler& operator=(const HttpRequestHandler&) = delete;

  void startGet();
  // Moves itself to the main loop when called on another thread, without waiting.
  void startHead();
  // Sends the chunk, which starts at the offset of a file of the total size, and keeps all three for a resend.
  void startPut(std::string chunk, std::uint32_t offset, std::uint32_t total);
  // Sends the kept chunk again.
  void startPut();
  // Starts the last request's method again.
  void restart();
  void cancel();
  void cancelRequest();
  // The time-out step: restarts a request without a response, waits for data after one, and gives up at last.
  void timeout();

  const std::string& command() const { return m_command; }
  std::int32_t state() const { return m_state; }

  void didReceiveResponse(const platform::UrlResponse& response) override;
  void didReceiveData(const std::string& data) override;
  void didFinishLoading() override;
  void didFail(const platform::UrlError& error) override;

 private:
  void start(Method method, platform::HttpHeaders headers, std::string body = {});
  void scheduleTimeout();
  platform::DelayKey timeoutKey() const;

  HttpRequestParent& m_parent;
  const std::string m_command;
  std::string m_inData;
  std::optional<std::string> m_outData;
  std::shared_ptr<platform::UrlConnection> m_connection;
  const double m_timeout;
  std::int32_t m_try_count = 0;
  std::int32_t m_recv_count = 0;
  std::int32_t m_state = kCreated;
  std::uint32_t m_offset = 0;
  std::uint32_t m_total = 0;
  std::int32_t m_method = kGet;
  // What the response lacks that its method needs, empty when nothing: such a request fails when it finishes.
  std::string m_missingPart;
};
