#pragma once

#include "MCUMsgAck.h"
#include "MCUMuteEnableControlAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// Asks to take (true) or to give up (false) the control of muting, which muting others requires. The
// request keeps its field after sending: the answer's handling reads it on the pending request.
class MCUMuteEnableControl
    : public SerializableT<16, MCUMuteEnableControl, MCUMsgAck<MCUMuteEnableControlAck>, SerializationMapper<0>> {
 public:
  MCUMuteEnableControl();
  explicit MCUMuteEnableControl(bool enable);
  ~MCUMuteEnableControl() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getEnable() const;

 private:
  bool m_enable;
};
