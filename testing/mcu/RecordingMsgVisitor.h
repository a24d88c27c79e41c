/*
 * Keeps a log of the visitor overloads that run, so that a test can check which one a message's
 * accept picked and in what order. The visit overloads all forward to one template, which takes
 * the class from the overload's parameter type and appends it, with the message's address, to a
 * public vector. Nothing here locks the log or keeps the messages alive, so a test reads it once
 * the visits are done and while its messages still exist.
 */
#pragma once

#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "MCUConnect.h"
#include "MCUConnectAck.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUDigestConnect.h"
#include "MCUDigestConnectAck.h"
#include "MCUDisconnect.h"
#include "MCUDisconnectAck.h"
#include "MCUGetNumVideos.h"
#include "MCUGetNumVideosAck.h"
#include "MCUMsg.h"
#include "MCUMute.h"
#include "MCUMuteAck.h"
#include "MCUMuteAll.h"
#include "MCUMuteAllAck.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteEnableControlAck.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MCUPresent.h"
#include "MCUPresentAck.h"
#include "MCUSetNumVideos.h"
#include "MCUSetNumVideosAck.h"
#include "MCUSetVideo.h"
#include "MCUSetVideoAck.h"
#include "MCUUnsetVideo.h"
#include "MCUUnsetVideoAck.h"
#include "MCUVersion.h"
#include "MCUVersionAck.h"
#include "MsgVisitor.h"

#include <memory>
#include <typeindex>
#include <vector>

namespace testing_support {

// Records every visit a control message's accept makes: the class visited and the message, in order.
class RecordingMsgVisitor : public MsgVisitor {
 public:
  // An entry has no default value, because type_index has no default constructor. It is built from
  // both parts, as in {typeid(MCUPing), ping.get()}, which is also how a test can spell the entry
  // it expects.
  struct Visit {
    std::type_index type;
    // Borrowed address, used for identity. Once the message is destroyed, a later one may get the
    // same address and compare equal to it.
    const MCUMsg* message;

    // Compares the class and the address, not the fields: two separate MCUPing objects with the
    // same contents give different entries.
    bool operator==(const Visit&) const = default;
  };

  void visit(std::shared_ptr<MCUPing> message) override { record(message); }
  void visit(std::shared_ptr<MCUPingAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUAuthentify> message) override { record(message); }
  void visit(std::shared_ptr<MCUAuthentifyAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUDeclareStream> message) override { record(message); }
  void visit(std::shared_ptr<MCUDeclareStreamAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUSetVideo> message) override { record(message); }
  void visit(std::shared_ptr<MCUSetVideoAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUUnsetVideo> message) override { record(message); }
  void visit(std::shared_ptr<MCUUnsetVideoAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUPresent> message) override { record(message); }
  void visit(std::shared_ptr<MCUPresentAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUDisconnect> message) override { record(message); }
  void visit(std::shared_ptr<MCUDisconnectAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUVersion> message) override { record(message); }
  void visit(std::shared_ptr<MCUVersionAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUMute> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteEnableControl> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteEnableControlAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteUser> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteUserAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteAll> message) override { record(message); }
  void visit(std::shared_ptr<MCUMuteAllAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUGetNumVideos> message) override { record(message); }
  void visit(std::shared_ptr<MCUGetNumVideosAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUSetNumVideos> message) override { record(message); }
  void visit(std::shared_ptr<MCUSetNumVideosAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUConnect> message) override { record(message); }
  void visit(std::shared_ptr<MCUConnectAck> message) override { record(message); }
  void visit(std::shared_ptr<MCUDigestConnect> message) override { record(message); }
  void visit(std::shared_ptr<MCUDigestConnectAck> message) override { record(message); }

  // Not emptied between messages, so a test that reuses the visitor clears it or counts from the
  // old size.
  std::vector<Visit> visits;

 private:
  // C is deduced from the shared_ptr the calling overload received, so the MCUPing overload
  // records MCUPing without naming it.
  template <class C>
  void record(const std::shared_ptr<C>& message) {
    // typeid is applied to the type C and not to the object, so the entry names the overload that
    // ran even when the message's own class derives from C. The message is not dereferenced
    // either, so a null one is logged as null.
    visits.push_back({typeid(C), message.get()});
  }
};

}  // namespace testing_support
