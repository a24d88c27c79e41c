/*
 * Lets a receiver handle each kind of control message in a function of its own, without casts or a
 * switch on a type number. Requests and their acks go through the same interface, one visit
 * overload for each class. A new message class needs a forward declaration and an overload here,
 * and then a visit in every concrete visitor.
 */
#pragma once

#include <memory>

// Forward declarations are enough, since a shared_ptr parameter can be declared for an incomplete
// type. A visitor that looks inside a message includes that message's own header.
class MCUPing;
class MCUPingAck;
class MCUAuthentify;
class MCUAuthentifyAck;
class MCUDeclareStream;
class MCUDeclareStreamAck;
class MCUSetVideo;
class MCUSetVideoAck;
class MCUUnsetVideo;
class MCUUnsetVideoAck;
class MCUPresent;
class MCUPresentAck;
class MCUDisconnect;
class MCUDisconnectAck;
class MCUVersion;
class MCUVersionAck;
class MCUMute;
class MCUMuteAck;
class MCUMuteEnableControl;
class MCUMuteEnableControlAck;
class MCUMuteUser;
class MCUMuteUserAck;
class MCUMuteAll;
class MCUMuteAllAck;
class MCUGetNumVideos;
class MCUGetNumVideosAck;
class MCUSetNumVideos;
class MCUSetNumVideosAck;
class MCUConnect;
class MCUConnectAck;
class MCUDigestConnect;
class MCUDigestConnectAck;

// Dispatch of received control messages: a message's accept calls the visit for its own class.
class MsgVisitor {
 public:
  virtual ~MsgVisitor() = default;

  // Pure, like the overloads below: a visitor that leaves one out stays abstract and cannot be
  // created, so a forgotten message shows up at compile time. The overload is chosen by the
  // pointer's static type, so the call must come from code that knows the concrete class; a
  // shared_ptr to the base MCUMsg converts to none of these. The pointer is passed by value, so a
  // visitor may keep the message after visit returns.
  virtual void visit(std::shared_ptr<MCUPing> message) = 0;
  virtual void visit(std::shared_ptr<MCUPingAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUAuthentify> message) = 0;
  virtual void visit(std::shared_ptr<MCUAuthentifyAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUDeclareStream> message) = 0;
  virtual void visit(std::shared_ptr<MCUDeclareStreamAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUSetVideo> message) = 0;
  virtual void visit(std::shared_ptr<MCUSetVideoAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUUnsetVideo> message) = 0;
  virtual void visit(std::shared_ptr<MCUUnsetVideoAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUPresent> message) = 0;
  virtual void visit(std::shared_ptr<MCUPresentAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUDisconnect> message) = 0;
  virtual void visit(std::shared_ptr<MCUDisconnectAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUVersion> message) = 0;
  virtual void visit(std::shared_ptr<MCUVersionAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUMute> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteEnableControl> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteEnableControlAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteUser> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteUserAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteAll> message) = 0;
  virtual void visit(std::shared_ptr<MCUMuteAllAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUGetNumVideos> message) = 0;
  virtual void visit(std::shared_ptr<MCUGetNumVideosAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUSetNumVideos> message) = 0;
  virtual void visit(std::shared_ptr<MCUSetNumVideosAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUConnect> message) = 0;
  virtual void visit(std::shared_ptr<MCUConnectAck> message) = 0;
  virtual void visit(std::shared_ptr<MCUDigestConnect> message) = 0;
  virtual void visit(std::shared_ptr<MCUDigestConnectAck> message) = 0;
};
