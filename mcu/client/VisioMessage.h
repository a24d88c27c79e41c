#pragma once

#include "VisioContact.h"

#include <cstdint>
#include <memory>
#include <string>

// The types of client messages; type 0 is never made.
enum VisioMessageType : uint32_t {
  kErrorMessage = 1,
  kContactChanged = 2,
  kIncomingCall = 3,
  kSessionReady = 4,
  kCallEnded = 5,
  kServerDisconnects = 6,
  kServerLost = 7,
  kSendProgress = 8,
  kReceiveProgress = 9,
  kCameraZoom = 10,
  kCameraNoRotation = 11,  // both rotation values at 100 or above
  kCameraRotate = 12,
  kCameraPhoto = 13,
  kCameraFlash = 14,
  kCameraSwitch = 15,
  kReceiveImage = 16,
  kReceivePdf = 17,
  kVideoOutput = 18,
  kAudioOutput = 19,
  kUserStatus = 20,
};

// What the conference client tells the application, always held by shared_ptr and never changed once queued.
// Types without a payload are plain VisioMessage objects.
class VisioMessage {
 public:
  explicit VisioMessage(uint32_t type) : type(type) {}
  virtual ~VisioMessage();

  const uint32_t type;
};

class ErrorMessage : public VisioMessage {
 public:
  ErrorMessage(uint32_t code, std::string text) : VisioMessage(kErrorMessage), code(code), text(std::move(text)) {}
  ~ErrorMessage() override;

  const uint32_t code;
  const std::string text;
};

// A contact whose record changed (its folder empty), or the caller of an incoming call.
class ContactMessage : public VisioMessage {
 public:
  ContactMessage(uint32_t type, VisioContact contact) : VisioMessage(type), contact(std::move(contact)) {}
  ~ContactMessage() override;

  const VisioContact contact;
};

// Bytes done and bytes of the whole whiteboard transfer being sent or received.
class ProgressMessage : public VisioMessage {
 public:
  ProgressMessage(uint32_t type, int32_t progress, int32_t total)
      : VisioMessage(type), progress(progress), total(total) {}
  ~ProgressMessage() override;

  const int32_t progress;
  const int32_t total;
};

class CameraZoomMessage : public VisioMessage {
 public:
  explicit CameraZoomMessage(int32_t zoom) : VisioMessage(kCameraZoom), zoom(zoom) {}
  ~CameraZoomMessage() override;

  const int32_t zoom;
};

class CameraRotateMessage : public VisioMessage {
 public:
  CameraRotateMessage(int32_t first, int32_t second) : VisioMessage(kCameraRotate), first(first), second(second) {}
  ~CameraRotateMessage() override;

  const int32_t first;
  const int32_t second;
};

// A request about whiteboard (document) wbId.
class WhiteboardMessage : public VisioMessage {
 public:
  WhiteboardMessage(uint32_t type, uint32_t wbId) : VisioMessage(type), wbId(wbId) {}
  ~WhiteboardMessage() override;

  const uint32_t wbId;
};

// A drawing object's bytes, copied into a buffer the message owns: the object itself may be freed by a delete,
// a close or the leave on another thread while the message waits in the queue.
class ReceiveObjectWhiteboardMessage : public WhiteboardMessage {
 public:
  ReceiveObjectWhiteboardMessage(uint32_t type, uint32_t wbId, uint64_t objectId, std::string author,
                                 const uint8_t* bytes, uint32_t size);
  ~ReceiveObjectWhiteboardMessage() override;

  const uint64_t objectId;
  const std::string author;
  const std::shared_ptr<const uint8_t[]> data;
  const uint32_t size;
};

class ReceiveImageWhiteboardMessage : public ReceiveObjectWhiteboardMessage {
 public:
  ReceiveImageWhiteboardMessage(uint32_t wbId, uint64_t objectId, std::string author, const uint8_t* bytes,
                                uint32_t size)
      : ReceiveObjectWhiteboardMessage(kReceiveImage, wbId, objectId, std::move(author), bytes, size) {}
  ~ReceiveImageWhiteboardMessage() override;
};

class ReceivePdfWhiteboardMessage : public ReceiveObjectWhiteboardMessage {
 public:
  ReceivePdfWhiteboardMessage(uint32_t wbId, uint64_t objectId, std::string author, const uint8_t* bytes, uint32_t size,
                              std::string filename, int32_t selectedPage)
      : ReceiveObjectWhiteboardMessage(kReceivePdf, wbId, objectId, std::move(author), bytes, size),
        filename(std::move(filename)),
        selectedPage(selectedPage) {}
  ~ReceivePdfWhiteboardMessage() override;

  const std::string filename;
  const int32_t selectedPage;
};

// The media server announced a video stream at output position pos (0 to 3).
class VideoOutputMessage : public VisioMessage {
 public:
  VideoOutputMessage(int32_t pos, uint32_t format, bool keyframe)
      : VisioMessage(kVideoOutput), pos(pos), format(format), keyframe(keyframe) {}
  ~VideoOutputMessage() override;

  const int32_t pos;
  const uint32_t format;
  const bool keyframe;
};

class AudioOutputMessage : public VisioMessage {
 public:
  AudioOutputMessage(uint32_t format, bool speech) : VisioMessage(kAudioOutput), format(format), speech(speech) {}
  ~AudioOutputMessage() override;

  const uint32_t format;
  const bool speech;
};

// A participant's presence in the media session changed.
class UserStatusMessage : public VisioMessage {
 public:
  UserStatusMessage(std::string login, bool present)
      : VisioMessage(kUserStatus), login(std::move(login)), present(present) {}
  ~UserStatusMessage() override;

  const std::string login;
  const bool present;
};
