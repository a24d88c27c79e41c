/*
 * Copies a received object's bytes into storage its message owns, and defines the message classes'
 * virtual destructors out of line, so common ABIs emit their vtables here only.
 */
#include "VisioMessage.h"

#include <algorithm>

namespace {

std::shared_ptr<const uint8_t[]> copyOf(const uint8_t* bytes, uint32_t size) {
  // Null bytes or a zero size give a null pointer, which the constructor below turns into size 0.
  if (!bytes || size == 0) return nullptr;
  // Left uninitialised, as the copy overwrites all size bytes.
  auto copy = std::make_shared_for_overwrite<uint8_t[]>(size);
  std::copy_n(bytes, size, copy.get());
  return copy;
}

}  // namespace

VisioMessage::~VisioMessage() = default;
ErrorMessage::~ErrorMessage() = default;
ContactMessage::~ContactMessage() = default;
ProgressMessage::~ProgressMessage() = default;
CameraZoomMessage::~CameraZoomMessage() = default;
CameraRotateMessage::~CameraRotateMessage() = default;
WhiteboardMessage::~WhiteboardMessage() = default;

// The header must declare data before size, since size tests the finished data member: null bytes
// with size 5 store size 0.
ReceiveObjectWhiteboardMessage::ReceiveObjectWhiteboardMessage(uint32_t type, uint32_t wbId, uint64_t objectId,
                                                               std::string author, const uint8_t* bytes, uint32_t size)
    : WhiteboardMessage(type, wbId),
      objectId(objectId),
      author(std::move(author)),
      data(copyOf(bytes, size)),
      size(data ? size : 0) {}

ReceiveObjectWhiteboardMessage::~ReceiveObjectWhiteboardMessage() = default;
ReceiveImageWhiteboardMessage::~ReceiveImageWhiteboardMessage() = default;
ReceivePdfWhiteboardMessage::~ReceivePdfWhiteboardMessage() = default;
VideoOutputMessage::~VideoOutputMessage() = default;
AudioOutputMessage::~AudioOutputMessage() = default;
UserStatusMessage::~UserStatusMessage() = default;
