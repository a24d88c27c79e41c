#pragma once

#include "ZenMessage.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Which reply read from the session server is which call's. The protocol numbers no call, and the server answers
// the calls of a connection in their order; so a reply read is the answer of the oldest call still owed one on this
// connection, and:
// - The caller gets its reply whatever it holds: it checks the echo, status and items. A reply that echoes another
//   code, or carries items its call cannot read, is this call's answer, refused: the call ends at once with the
//   caller's error.
// - A call that returned nothing at its time-out stays owed: its late reply, whenever it comes, is dropped (counted
//   under kLateReply), never handed to a later call. So does a call whose reply echoed another code: that reply may
//   have been another call's, and the call's own may still come.
// - Resynchronisation, from the echoes alone: a reply goes to the oldest owed call whose code it echoes, and the
//   calls owed before that one, which the server skipped, are owed nothing more. A reply that echoes no owed call's
//   code, nor the waiting call's, is the oldest owed one's, wrong.
// - While any call is owed, a call is preceded by a query of a code neither owed nor its own (kQueries in their
//   order; empty arguments, no effect), its content discarded, all within the call's one deadline: its reply shows
//   every owed call answered or skipped, so a late reply that echoes an owed code, or a code no call in flight
//   has, never reaches the call. When the query gets no reply in time, the call returns nothing (logged)
//   unwritten, and the query is owed in turn. A query whose reply echoed another code is followed by a second one;
//   when that one fails alike, the call returns nothing unwritten. When every other query code is owed, the query
//   takes the one of them owed last: its reply may be taken for that call's late one (the query then times out),
//   but every call owed before it is then settled and the next call finds a free code.
// - The echoes cannot tell a late reply that echoes the query's own code from the query's answer: the query takes
//   it, and its real reply, when it comes as the call waits, reaches the call, which refuses it (the query's code
//   is never the call's): that call is lost, refused at once, and the next one resynchronises.
// - A server that answers a call twice or out of order cannot be told from one that answers in order either: a
//   stray reply echoing the waiting call's code is taken as its answer, and one echoing another code ends the
//   waiting call refused. The shift lasts only until a reply finds no call waiting, or a refusal puts the next call
//   behind a query: what is lost stays among the calls in flight.
// - A new connection owes nothing: its owner forgets every owed call. Notifications are not replies: none of this
//   touches them.
//
// Not synchronised: its owner calls it under the one lock it waits for replies under (call() takes it itself).
class QZReplyRouter {
 public:
  // The queries that resynchronise, in their order of choice: the maximum number of videos, the contact folders,
  // the STUN location.
  static constexpr std::array<uint8_t, 3> kQueries = {12, 13, 24};
  // Most queries before one call: a query that took a reply of another echo is followed by another, but a server
  // whose replies stay out of step does not hold the calls up for good.
  static constexpr size_t kMaxQueries = 2;
  // The causes under which route() drops a reply.
  static constexpr const char* kUnaskedReply = "reply while no call was owed one";
  static constexpr const char* kLateReply = "late reply to a call that gave up";

  // A reply route() dropped: the cause, the code of the call it was taken for (its echo when none), its echo.
  struct Dropped {
    const char* cause;
    uint8_t code;
    uint8_t echo;
  };

  // A call of the code by the rule: the queries the owed calls need first, then the call. exchange(code) writes
  // the call of that code (a query when it is not the call's own) and waits for its reply, nothing when none came
  // in time; lock guards this router. Nothing when a query went unanswered or the replies stayed out of step.
  std::unique_ptr<ZenMessage> call(uint8_t code, std::mutex& lock,
                                   const std::function<std::unique_ptr<ZenMessage>(uint8_t)>& exchange);

  // A call of the code was written and waits for its reply: the next reply route() hands to no owed call is its.
  void await(uint8_t code);
  // Hands the reply to the call it answers, or answers why it dropped it.
  std::optional<Dropped> route(std::unique_ptr<ZenMessage> reply);
  // The reply route() handed to the waiting call; nothing while none came.
  std::unique_ptr<ZenMessage> takeAnswer() { return std::move(answer); }
  // The waiting call of the code gave up at its time-out: it is owed its late reply.
  void giveUp(uint8_t code);
  // The waiting call ended without a reply and owes nothing: the link it waited on is gone.
  void abandon() { waitingCall.reset(); }
  // No call is owed anything any more: a new connection.
  void forget();
  // The code of the query that must precede a call of the code; nothing while no call is owed.
  std::optional<uint8_t> queryBefore(uint8_t code) const;

 private:
  // The codes of the calls still owed their reply, oldest first: those that gave up before it came, and those
  // whose reply echoed another code.
  std::deque<uint8_t> owedReplies;
  // The code of the call written and waiting for its reply, owed after those above; and its reply, once read.
  std::optional<uint8_t> waitingCall;
  std::unique_ptr<ZenMessage> answer;
};
