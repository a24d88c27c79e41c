#include "QZReplyRouter.h"

#include "ZenLog.h"

#include <algorithm>

std::unique_ptr<ZenMessage> QZReplyRouter::call(uint8_t code, std::mutex& lock,
                                                const std::function<std::unique_ptr<ZenMessage>(uint8_t)>& exchange) {
  for (size_t queries = 0;; ++queries) {
    std::optional<uint8_t> query;
    {
      std::lock_guard<std::mutex> guard(lock);
      query = queryBefore(code);
    }
    if (!query) return exchange(code);
    if (queries == kMaxQueries) {
      ZENLOG(ZEN_LOG_WARNING, "QZlib: replies still out of step after %zu queries; call %u not sent", queries, code);
      return nullptr;
    }
    if (!exchange(*query)) {
      ZENLOG(ZEN_LOG_WARNING, "QZlib: no reply to call %u in time; call %u not sent", *query, code);
      return nullptr;
    }
  }
}

std::optional<uint8_t> QZReplyRouter::queryBefore(uint8_t code) const {
  if (owedReplies.empty()) return std::nullopt;
  const auto owed = [this](uint8_t candidate) {
    return std::find(owedReplies.begin(), owedReplies.end(), candidate) != owedReplies.end();
  };
  for (const uint8_t candidate : kQueries) {
    if (candidate != code && !owed(candidate)) return candidate;
  }
  // Every other query code is owed, so at least two are: the one owed last settles every call owed before it.
  return *std::find_if(owedReplies.rbegin(), owedReplies.rend(), [code](uint8_t owedCode) {
    return owedCode != code && std::find(kQueries.begin(), kQueries.end(), owedCode) != kQueries.end();
  });
}

void QZReplyRouter::await(uint8_t code) {
  waitingCall = code;
  answer.reset();
}

std::optional<QZReplyRouter::Dropped> QZReplyRouter::route(std::unique_ptr<ZenMessage> reply) {
  const uint8_t echo = reply->getCode()[1];
  auto owed = std::find(owedReplies.begin(), owedReplies.end(), echo);
  const bool echoesWaitingCall = waitingCall && *waitingCall == echo;
  // An echo that names no call still owed nor the waiting one: the oldest owed call's answer, wrong.
  if (owed == owedReplies.end() && !echoesWaitingCall && !owedReplies.empty()) owed = owedReplies.begin();
  if (owed != owedReplies.end()) {
    const uint8_t code = *owed;
    // The calls owed before this one were never answered: the server answers in order.
    owedReplies.erase(owedReplies.begin(), owed + 1);
    return Dropped{kLateReply, code, echo};
  }
  if (!waitingCall) return Dropped{kUnaskedReply, echo, echo};
  owedReplies.clear();
  // Refused for its echo, the reply may have been another call's: the waiting call's own may still come.
  if (!echoesWaitingCall) owedReplies.push_back(*waitingCall);
  waitingCall.reset();
  answer = std::move(reply);
  return std::nullopt;
}

void QZReplyRouter::giveUp(uint8_t code) {
  waitingCall.reset();
  owedReplies.push_back(code);
}

void QZReplyRouter::forget() {
  waitingCall.reset();
  answer.reset();
  owedReplies.clear();
}
