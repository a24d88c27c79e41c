/*
 * Turns a type id read from a serializer into a message object of the matching class, which then
 * reads the rest of its own body. The lookup relies on the registrations of the message classes,
 * and the second function here names each class included above so that those registrations are
 * linked in.
 */
#include "MCUMessageRegistry.h"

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
#include "MapperBase.h"

Serializer& readMessage(Serializer& serializer, std::shared_ptr<MCUMsg>& message) {
  // Cleared first, so a caller who reuses the pointer never mistakes the previous message for this
  // one, even when a read below throws.
  message.reset();
  uint32_t id;
  serializer.readU32(id);
  // The message classes name mapper 0, so the unbuffered case is the one that finds them.
  const MapperBase* mapper = MapperBase::getMapper(serializer.isBuffered() ? 1 : 0);
  if (!mapper) return serializer;
  // The cast also yields null for a registered class that is not a control message, which is then
  // treated like an unknown id.
  std::shared_ptr<MCUMsg> created = std::dynamic_pointer_cast<MCUMsg>(mapper->createShared(id));
  if (!created) return serializer;
  // Reads into the local pointer; the caller's is set only once the whole body is in.
  created->deserialize(serializer);
  message = std::move(created);
  return serializer;
}

// Defined beside readMessage: referencing every class here keeps the static library's linker from dropping the
// classes, and their registrations, that a program never names.
void linkAllMCUMessages() {
  // Default constructors suffice, as only the reference to the class matters. A new message class
  // needs its own line here.
  MCUAuthentify authentify;
  MCUAuthentifyAck authentifyAck;
  MCUConnect connect;
  MCUConnectAck connectAck;
  MCUDeclareStream declareStream;
  MCUDeclareStreamAck declareStreamAck;
  MCUDigestConnect digestConnect;
  MCUDigestConnectAck digestConnectAck;
  MCUDisconnect disconnect;
  MCUDisconnectAck disconnectAck;
  MCUGetNumVideos getNumVideos;
  MCUGetNumVideosAck getNumVideosAck;
  MCUMute mute;
  MCUMuteAck muteAck;
  MCUMuteAll muteAll;
  MCUMuteAllAck muteAllAck;
  MCUMuteEnableControl muteEnableControl;
  MCUMuteEnableControlAck muteEnableControlAck;
  MCUMuteUser muteUser;
  MCUMuteUserAck muteUserAck;
  MCUPing ping;
  MCUPingAck pingAck;
  MCUPresent present;
  MCUPresentAck presentAck;
  MCUSetNumVideos setNumVideos;
  MCUSetNumVideosAck setNumVideosAck;
  MCUSetVideo setVideo;
  MCUSetVideoAck setVideoAck;
  MCUUnsetVideo unsetVideo;
  MCUUnsetVideoAck unsetVideoAck;
  MCUVersion version;
  MCUVersionAck versionAck;
}
