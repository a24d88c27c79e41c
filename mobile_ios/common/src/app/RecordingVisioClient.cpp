/*
 * Stands between the application and a conference client, passing calls on and adding work where
 * frames are given back and photos are sent. The two size getters also remember the client's
 * answers, and readCounter lays out its blocks by them, so no counter is found until both have
 * been asked. In the unlock methods the counter is read first, then the buffer goes back to the
 * client, and the record is written last.
 */
#include "RecordingVisioClient.h"

#include "PixelBuffer.h"
#include "RunRecord.h"

#include <span>

namespace {

// The camera draws its blocks at luma 16 and 235 (red 0 to 51 and 204 to 255 under its tints). A codec's blend of
// two pictures where their blocks differ lies between, and a block that mixes them has both: either would read as
// some counter, so a picture reads as one only when the centre of every block is clearly one level.
constexpr uint8_t kClearlyZero = 85;
// Values from 86 to 164 count as neither level. An even blend of luma 16 and 235 is about 125 and
// falls there, while the tinted extremes 51 and 204 stay well outside.
constexpr uint8_t kClearlyOne = 165;

// Tests 16 blocks lying side by side from the given first row, leaving out a quarter of the side
// at each edge. With a side of 8 that is rows and columns 2 to 5 of each block; with a side of 2
// or 3 the quarter is 0 and the whole block is tested. Only the first byte of a pixel is looked
// at, so in a 3-byte pixel one channel decides.
bool blocksAreClear(const uint8_t* pixels, size_t bytesPerRow, size_t side, size_t bytesPerPixel) {
  for (size_t bit = 0; bit < 16; ++bit) {
    bool zero = false;
    bool one = false;
    for (size_t y = side / 4; y < side - side / 4; ++y) {
      for (size_t x = side / 4; x < side - side / 4; ++x) {
        const uint8_t value = pixels[bytesPerRow * y + (bit * side + x) * bytesPerPixel];
        zero = zero || value <= kClearlyZero;
        one = one || value >= kClearlyOne;
        // Both flags false means the first pixel tested lies between the levels; both true means
        // the block holds both levels.
        if (zero == one) return false;
      }
    }
  }
  return true;
}

}  // namespace

RecordingVisioClient::RecordingVisioClient(IVisioClient& inner, RunRecord& record) : inner(inner), record(record) {}

std::optional<uint16_t> RecordingVisioClient::readCounter(const LockableBufferData& frame, size_t bytesPerPixel) const {
  const size_t width = sessionWidth;
  const size_t height = sessionHeight;
  // The blocks shrink with the picture: a session 320 wide has half the side drawn at 640, rounded
  // down. A width of 0, before the client was asked for one, gives a side of 0 and so no counter.
  const int blockSide = platform::PixelBuffer::kCounterBlockSide * static_cast<int>(width) / kCaptureWidth;
  // A block of one pixel has no middle that survives a codec.
  if (!frame.data || blockSide < 2) return std::nullopt;
  const size_t side = static_cast<size_t>(blockSide);
  const size_t bytesPerRow = width * bytesPerPixel;
  // Keeps the reads below inside the buffer: 16 blocks must fit across, and the rows at the top
  // and bottom must not overlap. At 1 byte a pixel the length asked for is that of the luma plane
  // alone, so chroma after it is not needed.
  if (width < 16 * side || height < 2 * side || frame.length < bytesPerRow * height) return std::nullopt;
  // The complement fills the last rows of the picture: with a height of 480 and a side of 8 it
  // starts at row 472.
  const uint8_t* const complementRow = frame.data + bytesPerRow * (height - side);
  if (!blocksAreClear(frame.data, bytesPerRow, side, bytesPerPixel) ||
      !blocksAreClear(complementRow, bytesPerRow, side, bytesPerPixel)) {
    return std::nullopt;
  }
  const uint16_t counter = platform::PixelBuffer::readCounter(frame.data, bytesPerRow, blockSide, bytesPerPixel);
  // For counter 12 (0x000C) the complement must be 0xFFF3. The operator ~ widens to int and sets
  // the upper bits too, so without the cast to 16 bits the comparison below would never match.
  const uint16_t complement = platform::PixelBuffer::readCounter(complementRow, bytesPerRow, blockSide, bytesPerPixel);
  // A decoder's picture made of several frames' pieces, a block the codec's loss flipped, or a position cleared to
  // black for a stream not decoded yet (which would read as counter 0) shows no counter.
  if (complement != static_cast<uint16_t>(~counter)) return std::nullopt;
  return counter;
}

// Width and height are stored by separate calls, and a changed size applies from the next frame
// read.
uint16_t RecordingVisioClient::getVideoWidth() {
  sessionWidth = inner.getVideoWidth();
  return sessionWidth;
}

uint16_t RecordingVisioClient::getVideoHeight() {
  sessionHeight = inner.getVideoHeight();
  return sessionHeight;
}

// A result of 0 counts as not sent and leaves no record. Null data is still passed on, but never
// measured. The bytes are digested after the client returns, so the caller must keep them until
// this call ends.
int32_t RecordingVisioClient::sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) {
  const int32_t sent = inner.sendImage(data, size, whiteboardId);
  if (sent != 0 && data) record.photoSent(std::span(data, size));
  return sent;
}

// A frame given back without its write flag carries no new picture and is not read. Input frames
// have 1 byte a pixel at the start, the luma plane.
void RecordingVisioClient::unlockInputVideo(const LockableBufferData& frame) {
  // Read before the client may reuse the bytes.
  const std::optional<uint16_t> counter = frame.write ? readCounter(frame, 1) : std::nullopt;
  // The record comes after the hand-over, so its time is when the client had taken the frame.
  inner.unlockInputVideo(frame);
  if (counter) record.frameSent(*counter);
}

// Output pictures are read as 3 bytes a pixel, and also before the unlock, after which the bytes
// are the client's again. A lock that gave no data records nothing; data without a readable
// counter is recorded as unread.
void RecordingVisioClient::unlockOutputVideo(int32_t position, const LockableBufferData& frame) {
  const std::optional<uint16_t> counter = readCounter(frame, 3);
  inner.unlockOutputVideo(position, frame);
  if (counter) {
    record.frameShown(position, *counter);
  } else if (frame.data) {
    record.pictureUnread(position);
  }
}

// From here on each method only forwards its arguments and returns the client's answer.
void RecordingVisioClient::destroyInstance() {
  inner.destroyInstance();
}

void RecordingVisioClient::init() {
  inner.init();
}

void RecordingVisioClient::setDirectory(const std::string& folder) {
  inner.setDirectory(folder);
}

void RecordingVisioClient::setServer(const std::string& host, uint16_t port) {
  inner.setServer(host, port);
}

void RecordingVisioClient::setLocalMediaPort(uint16_t port) {
  inner.setLocalMediaPort(port);
}

void RecordingVisioClient::setStunPort(uint16_t port) {
  inner.setStunPort(port);
}

void RecordingVisioClient::setWhiteboardPort(uint16_t port) {
  inner.setWhiteboardPort(port);
}

void RecordingVisioClient::setWhiteboardEnabled(bool enabled) {
  inner.setWhiteboardEnabled(enabled);
}

bool RecordingVisioClient::connect() {
  return inner.connect();
}

bool RecordingVisioClient::stopQZLib() {
  return inner.stopQZLib();
}

void RecordingVisioClient::interruptSession() { inner.interruptSession(); }

bool RecordingVisioClient::login(const std::string& login, const std::string& password) {
  return inner.login(login, password);
}

bool RecordingVisioClient::disconnect(bool force) {
  return inner.disconnect(force);
}

bool RecordingVisioClient::hangUp(bool force) {
  return inner.hangUp(force);
}

bool RecordingVisioClient::getContacts(std::vector<VisioContact>& contacts) {
  return inner.getContacts(contacts);
}

bool RecordingVisioClient::callUser(const std::string& login) {
  return inner.callUser(login);
}

bool RecordingVisioClient::callUsers(const std::vector<std::string>& logins) {
  return inner.callUsers(logins);
}

bool RecordingVisioClient::canCall() {
  return inner.canCall();
}

bool RecordingVisioClient::joinQZLib() {
  return inner.joinQZLib();
}

bool RecordingVisioClient::joinMCU() {
  return inner.joinMCU();
}

bool RecordingVisioClient::leaveMCU() {
  return inner.leaveMCU();
}

bool RecordingVisioClient::joinWhiteboard() {
  return inner.joinWhiteboard();
}

bool RecordingVisioClient::leaveWhiteboard() {
  return inner.leaveWhiteboard();
}

uint32_t RecordingVisioClient::getWhiteboardId() {
  return inner.getWhiteboardId();
}

uint8_t RecordingVisioClient::getMaxVideos() {
  return inner.getMaxVideos();
}

uint8_t RecordingVisioClient::getParticipantCount() {
  return inner.getParticipantCount();
}

// Not remembered: readCounter works from the width, the height and the length of the buffer
// itself.
uint64_t RecordingVisioClient::getVideoFrameSize() {
  return inner.getVideoFrameSize();
}

uint8_t RecordingVisioClient::getVideoFps() {
  return inner.getVideoFps();
}

bool RecordingVisioClient::setVideoInputFormat(int32_t format) {
  return inner.setVideoInputFormat(format);
}

bool RecordingVisioClient::setVideoOutputFormat(int32_t format) {
  return inner.setVideoOutputFormat(format);
}

bool RecordingVisioClient::setAudioInputFormat(int32_t format) {
  return inner.setAudioInputFormat(format);
}

bool RecordingVisioClient::setAudioOutputFormat(int32_t format) {
  return inner.setAudioOutputFormat(format);
}

void RecordingVisioClient::setAudioInputRate(int32_t rate) {
  inner.setAudioInputRate(rate);
}

void RecordingVisioClient::setAudioOutputRate(int32_t rate) {
  inner.setAudioOutputRate(rate);
}

bool RecordingVisioClient::setAudioMuted(bool muted) {
  return inner.setAudioMuted(muted);
}

std::shared_ptr<VisioMessage> RecordingVisioClient::getMessage() {
  return inner.getMessage();
}

bool RecordingVisioClient::setVideo(int32_t position, const std::string& login) {
  return inner.setVideo(position, login);
}

bool RecordingVisioClient::unsetVideo(int32_t position) {
  return inner.unsetVideo(position);
}

// Nothing is read at the lock, as the application has yet to fill the buffer; unlockInputVideo
// does it.
LockableBufferData RecordingVisioClient::lockInputVideo(uint64_t size) {
  return inner.lockInputVideo(size);
}

LockableBufferData RecordingVisioClient::lockOutputVideo(int32_t position) {
  return inner.lockOutputVideo(position);
}

LockableBufferData RecordingVisioClient::lockInputAudio(uint64_t size) {
  return inner.lockInputAudio(size);
}

void RecordingVisioClient::unlockInputAudio(const LockableBufferData& samples) {
  inner.unlockInputAudio(samples);
}

LockableBufferData RecordingVisioClient::lockOutputAudio(uint64_t size) {
  return inner.lockOutputAudio(size);
}

void RecordingVisioClient::unlockOutputAudio(const LockableBufferData& samples) {
  inner.unlockOutputAudio(samples);
}

bool RecordingVisioClient::isVideoInputBusy() {
  return inner.isVideoInputBusy();
}

bool RecordingVisioClient::isAudioInputBusy() {
  return inner.isAudioInputBusy();
}

void RecordingVisioClient::logStats() {
  inner.logStats();
}
