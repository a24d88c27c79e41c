#pragma once

#include "IEnumParticipants.h"
#include "IEventHandler.h"
#include "IUnknown.h"
#include "ResultCode.h"

#include <cstddef>
#include <cstdint>

// The conference parameters of a network filter: the mode and the credentials it connects with, then the
// steering of a conference: the videos received, muting, the participant list and its event handlers.
class IMCUParameters : public IUnknown {
 public:
  virtual ResultCode UseMCU(bool serverMode) = 0;
  virtual ResultCode GetUseMCU(uint8_t* serverMode) = 0;
  virtual ResultCode SetSessionId(uint32_t sessionId) = 0;
  virtual ResultCode GetSessionId(uint32_t* sessionId) = 0;
  virtual ResultCode SetLogin(const char* login) = 0;
  virtual ResultCode GetLogin(char* buffer, size_t capacity) = 0;
  virtual ResultCode SetPassword(const char* password) = 0;
  virtual ResultCode GetPassword(char* buffer, size_t capacity) = 0;
  virtual ResultCode SetNumVideo(uint16_t count) = 0;
  virtual ResultCode GetNumVideo(uint8_t* count) = 0;
  virtual ResultCode SelectVideo(uint32_t port, const char* name) = 0;
  virtual ResultCode GetParticipantName(uint8_t port, char* buffer, size_t capacity) = 0;
  virtual ResultCode Mute(bool muted) = 0;
  virtual ResultCode GetMute(uint8_t* muted) = 0;
  virtual ResultCode EnableMuteControl(bool enabled) = 0;
  virtual ResultCode GetMuteControl(uint8_t* enabled) = 0;
  virtual ResultCode MuteUser(const char* name, bool muted) = 0;
  virtual ResultCode MuteAll(bool muted) = 0;
  virtual ResultCode EnumParticipants(IEnumParticipants** participants) = 0;
  virtual ResultCode AddEventHandler(IEventHandler* handler) = 0;
  virtual ResultCode RemoveEventHandler(IEventHandler* handler) = 0;
  virtual ResultCode SetVideo(uint32_t port, const char* name) = 0;
  virtual ResultCode UnsetVideo(uint32_t port) = 0;
};
