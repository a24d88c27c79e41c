/*
 * A background thread accepts until one connection succeeds, runs the session on it and ends,
 * whether the session returned or threw. Setting stopping ends only the accepting, so join waits
 * for a session under way. Failures are kept under the lock and handed out as copies.
 */
#include "TlsServer.h"

#include <memory>

namespace testing_support {

TlsServer::TlsServer(ZenSSLContext* context, Session session) : listener(0, context) {
  thread = std::thread([this, session = std::move(session)] { serve(session); });
}

TlsServer::~TlsServer() {
  // The thread uses the listener, so it must have ended before the listener closes.
  join();
  listener.close();
}

void TlsServer::join() {
  stopping = true;
  if (thread.joinable()) thread.join();
}

std::vector<std::string> TlsServer::acceptFailures() {
  std::lock_guard<std::mutex> guard(lock);
  return failures;
}

std::string TlsServer::sessionError() {
  std::lock_guard<std::mutex> guard(lock);
  return sessionFailure;
}

void TlsServer::serve(const Session& session) {
  while (!stopping) {
    if (!listener.waitForClient(0, 20)) continue;
    std::unique_ptr<ZenSocket> accepted;
    try {
      accepted = listener.accept();
    } catch (const std::exception& error) {
      std::lock_guard<std::mutex> guard(lock);
      failures.push_back(error.what());
      continue;
    }
    served = true;
    try {
      session(*accepted);
    } catch (const std::exception& error) {
      std::lock_guard<std::mutex> guard(lock);
      sessionFailure = error.what();
    }
    return;
  }
}

}  // namespace testing_support
