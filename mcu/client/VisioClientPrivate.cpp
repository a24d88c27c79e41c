/*
 * The core behind the client facade: it owns the media filter, the six media threads, the session
 * system and the queue of messages for the application. State is split into groups, each under its
 * own lock, so that media, session properties and messages do not hold each other up. Messages
 * reach the application through getMessage, which asks the session system first and the queue
 * second; errors enter that queue through printError. The session's video and audio properties are
 * turned into the media types that describe the compressed streams. The destructor undoes all of
 * this in a fixed order, since the threads call back into this object.
 */
#include "VisioClientPrivate.h"

#include "BitmapHeader.h"
#include "ClockSource.h"
#include "Guid.h"
#include "QZContact.h"
#include "QZContactRep.h"
#include "QZReadableProfil.h"
#include "QZSystem.h"
#include "VideoHelper.h"
#include "VisioClientError.h"
#include "VisioFormat.h"
#include "WaveFormat.h"
#include "ZenHelpers.h"
#include "ZenLibInit.h"
#include "ZenLog.h"
#include "ZenOpenings.h"

#include <boost/endian/conversion.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

using boost::endian::store_little_s32;
using boost::endian::store_little_s64;
using boost::endian::store_little_u16;
using boost::endian::store_little_u32;

// With one message taken per pause, the message loops below handle at most about 100 messages a
// second.
constexpr auto kMessagePause = std::chrono::milliseconds(10);
// The resolver's default of two tries of 5 s: a resolver that has not answered by then (a captive network's) will
// not answer in time for the user.
constexpr int kNameLookupTimeoutMs = 10000;

// Sleeps to a deadline on the monotonic clock, so a change of the wall clock neither shortens nor
// lengthens the pause.
void pauseBetweenMessages() {
  const platform::ClockSource& clock = platform::monotonicClock();
  clock.sleepUntil(clock.now() + kMessagePause);
}

// Offsets in the extended video information block.
constexpr size_t kSourceRectangle = 0;
// A rectangle is four 32-bit values, 16 bytes: the source fills bytes 0 to 15, the target 16 to
// 31, and the bit rate follows at 32. The bytes between the fields named here are left at zero.
constexpr size_t kTargetRectangle = 16;
constexpr size_t kBitRate = 32;
constexpr size_t kTimePerFrame = 40;
constexpr size_t kAspectRatioX = 56;
constexpr size_t kAspectRatioY = 60;
// 100-nanosecond units in a second.
constexpr int64_t kTimeUnitsPerSecond = 10000000;

// Left, top, right and bottom, little-endian on any host: 640 by 480 is written as 0, 0, 640, 480.
// The caller must have 16 bytes at the pointer.
void writeRectangle(uint8_t* bytes, uint32_t width, uint32_t height) {
  store_little_s32(bytes, 0);
  store_little_s32(bytes + 4, 0);
  store_little_s32(bytes + 8, static_cast<int32_t>(width));
  store_little_s32(bytes + 12, static_cast<int32_t>(height));
}

}  // namespace

VisioClientPrivate::VisioClientPrivate(std::unique_ptr<INetworkFilterWrapper> mediaFilter)
    : filter(std::move(mediaFilter)) {
  // Tests the member, as the parameter has already been moved from. The rest of the class uses the
  // filter without a null check and relies on this one.
  if (!filter) throw std::invalid_argument("VisioClientPrivate: no media filter");
  uncompressedInputAudio.setName("Uncompressed input audio");
  compressedInputAudio.setName("Compressed input audio");
  compressedOutputAudio.setName("Compressed output audio");
  uncompressedOutputAudio.setName("Uncompressed output audio");
  uncompressedInputVideo.setName("Uncompressed input video");
  compressedInputVideo.setName("Compressed input video");
  for (int32_t position = 0; position < kVideoPositions; ++position) {
    compressedOutputVideo[position].setName("Compressed output video " + std::to_string(position));
    uncompressedOutputVideo[position].setName("Uncompressed output video " + std::to_string(position));
  }
  VideoHelper::createInstance();
  // Each thread object just keeps a reference to this object and is not started here, so handing
  // out the half-built object does no harm.
  sendAudioThread = std::make_unique<SendThread>(*this, false);
  sendVideoThread = std::make_unique<SendThread>(*this, true);
  compressAudioThread = std::make_unique<CompressThread>(*this, false);
  compressVideoThread = std::make_unique<CompressThread>(*this, true);
  uncompressAudioThread = std::make_unique<UncompressThread>(*this, false);
  uncompressVideoThread = std::make_unique<UncompressThread>(*this, true);
}

VisioClientPrivate::~VisioClientPrivate() {
  // The whiteboard's threads call this object's listener operations: they end before this object does.
  if (whiteboardJoined) closeWhiteboard();
  {
    std::lock_guard<std::mutex> guard(mediaThreadStartLock);
    // Cleared before the stops below, so that a start that heeds the flag cannot bring back a
    // thread already stopped.
    mediaThreadsEnabled = false;
  }
  // All stopped before any goes: a running thread may still name another.
  const std::array<MediaThread*, 6> threads = {sendAudioThread.get(),       sendVideoThread.get(),
                                               compressAudioThread.get(),   compressVideoThread.get(),
                                               uncompressAudioThread.get(), uncompressVideoThread.get()};
  // Stopping joins a running thread and does nothing to an idle one, so no media thread runs past
  // this loop.
  for (MediaThread* thread : threads) thread->stop();
  sendAudioThread.reset();
  sendVideoThread.reset();
  compressAudioThread.reset();
  compressVideoThread.reset();
  uncompressAudioThread.reset();
  uncompressVideoThread.reset();
  // Goes after the send threads, which hand it their packets, have been joined.
  filter.reset();
  VideoHelper::destroyInstance();
  if (sessionSystem) {
    if (sessionSystem->isRunning()) ZENLOG(ZEN_LOG_ERROR, "You should call close() before destroying VisioClient");
    // Its thread, also one that has not begun yet, calls this object's listener operations: it must end before this
    // object does.
    try {
      // An exception must not leave a destructor, as that would terminate the program; it is
      // logged and the cleanup goes on.
      sessionSystem->Stop();
    } catch (const std::exception& error) {
      ZENLOG(ZEN_LOG_ERROR, "Exception while stopping QZLib: %s", error.what());
    }
  }
  sessionSystem.reset();
  // Our own reference to the session system is dropped first, then the instance is released, then
  // the library it runs on. Without an init there is nothing to release.
  if (libraryStarted) {
    QZSystem::ReleaseInstance();
    ZenLibInit::uninitialise();
  }
}

void VisioClientPrivate::init() {
  // A repeated call does nothing, which keeps the library's start and its end in the destructor in
  // balance.
  if (sessionSystem) return;
  ZenLibInit::initialise(true);
  // Set as soon as the library is up, so that the destructor still ends it if getting the session
  // system throws.
  libraryStarted = true;
  std::shared_ptr<QZSystem> made = QZSystem::GetInstance(kKeepAlivePeriod);
  // The lock covers just the hand-over of the pointer, not the making of the session system, which
  // may take longer.
  std::lock_guard<std::mutex> guard(sessionCutLock);
  sessionSystem = std::move(made);
}

void VisioClientPrivate::setDirectory(const std::string& folder) { directory = folder.empty() ? "." : folder; }

void VisioClientPrivate::setServer(const std::string& host, uint16_t port) {
  // Kept even if the name lookup below fails.
  serverPort = port;
  try {
    ZenCancellation cut;
    // Ties the lookup to the openings that a quit cancels, for as long as this scope lasts. The
    // cancellation is declared first so that it outlives its registration. Otherwise the caller
    // may block here for the full lookup timeout.
    const ZenOpenings::Registration lookup(quitOpenings, cut);
    serverAddress.setHost(host, kNameLookupTimeoutMs, &cut);
  } catch (const std::exception& error) {
    // The connect that follows finds no new address for the server and fails.
    ZENLOG(ZEN_LOG_ERROR, "Unable to find the session server %s: %s", host.c_str(), error.what());
  }
}

// False, too, as long as init has not made the session system.
bool VisioClientPrivate::canCall() const { return sessionSystem && sessionSystem->GetCallRight() != 0; }

uint8_t VisioClientPrivate::getMaxVideos() const {
  return sessionSystem ? static_cast<uint8_t>(sessionSystem->GetMaxVideos()) : 0;
}

uint8_t VisioClientPrivate::getParticipantCount() {
  std::lock_guard<std::mutex> guard(presenceLock);
  uint32_t count = 0;
  // Users who left stay in the map as false and are not counted: 7 present, 9 absent and 12
  // present give 2.
  for (const auto& [userId, present] : presence) count += present ? 1 : 0;
  return static_cast<uint8_t>(count);
}

void VisioClientPrivate::setPresence(uint32_t userId, bool present) {
  std::lock_guard<std::mutex> guard(presenceLock);
  // Inserts or overwrites, so a repeated notice about the same user does not count twice.
  presence[userId] = present;
}

bool VisioClientPrivate::isServerLost() {
  // An interrupted session counts as lost whatever the server's own state, and the answer needs no
  // lock.
  if (sessionInterrupted) return true;
  std::lock_guard<std::mutex> guard(serverLostLock);
  return serverLost;
}

void VisioClientPrivate::setJoinedSession(bool joined) {
  // The joined flag shares the lock of the presence map.
  std::lock_guard<std::mutex> guard(presenceLock);
  joinedSession = joined;
}

bool VisioClientPrivate::isJoinedSession() {
  std::lock_guard<std::mutex> guard(presenceLock);
  return joinedSession;
}

bool VisioClientPrivate::isJoinedMedia() {
  std::lock_guard<std::mutex> guard(mediaLock);
  return joinedMedia;
}

uint64_t VisioClientPrivate::getVideoFrameSize() {
  std::lock_guard<std::mutex> guard(mediaLock);
  return videoFrameSize;
}

// The input format is under mediaLock, but the output format below has a lock of its own. The
// values are stored unchecked; a wrong one shows up where it is used.
void VisioClientPrivate::setVideoInputFormat(int32_t format) {
  std::lock_guard<std::mutex> guard(mediaLock);
  videoInputFormat = static_cast<uint32_t>(format);
}

void VisioClientPrivate::setVideoOutputFormat(int32_t format) {
  std::lock_guard<std::mutex> guard(videoOutputLock);
  videoOutputFormat = static_cast<uint32_t>(format);
}

void VisioClientPrivate::setAudioInputFormat(int32_t format) {
  std::lock_guard<std::mutex> guard(mediaLock);
  audioInputFormat = static_cast<uint32_t>(format);
}

void VisioClientPrivate::setAudioOutputFormat(int32_t format) {
  std::lock_guard<std::mutex> guard(audioOutputLock);
  audioOutputFormat = static_cast<uint32_t>(format);
}

// The input rate is under audioInputLock while the input format is under mediaLock, so code that
// needs a matching pair must take both. On the output side one lock covers format and rate.
void VisioClientPrivate::setAudioInputRate(int32_t rate) {
  std::lock_guard<std::mutex> guard(audioInputLock);
  audioInputRate = static_cast<uint32_t>(rate);
}

void VisioClientPrivate::setAudioOutputRate(int32_t rate) {
  std::lock_guard<std::mutex> guard(audioOutputLock);
  audioOutputRate = static_cast<uint32_t>(rate);
}

void VisioClientPrivate::setSessionProperties(const VisioVideoProperties& video, const VisioAudioProperties& audio,
                                              uint32_t videoFormat, uint32_t audioFormat) {
  // All four change under one lock, so a reader that holds it does not see one session's video
  // next to another's audio. Both converters below hold it while they build their block.
  std::lock_guard<std::mutex> guard(propertiesLock);
  videoProperties = video;
  audioProperties = audio;
  sessionVideoFormat = videoFormat;
  sessionAudioFormat = audioFormat;
}

// This getter and the next two narrow the stored value to the width of the facade's return type.
uint8_t VisioClientPrivate::getVideoFps() {
  std::lock_guard<std::mutex> guard(propertiesLock);
  return static_cast<uint8_t>(videoProperties.frameRate);
}

uint16_t VisioClientPrivate::getVideoWidth() {
  std::lock_guard<std::mutex> guard(propertiesLock);
  return static_cast<uint16_t>(videoProperties.width);
}

uint16_t VisioClientPrivate::getVideoHeight() {
  std::lock_guard<std::mutex> guard(propertiesLock);
  return static_cast<uint16_t>(videoProperties.height);
}

std::shared_ptr<VisioMessage> VisioClientPrivate::getMessage() {
  // Session messages go first: a queued message, such as an error, waits until the session system
  // has none to give. Null means that both sources are empty.
  if (std::shared_ptr<VisioMessage> message = processQZMessage()) return message;
  return popMessage();
}

// Takes and discards messages until both sources are empty; messages that keep arriving keep it
// going.
void VisioClientPrivate::drainMessages() {
  while (getMessage()) pauseBetweenMessages();
}

// Must be asked before a position is cast to unsigned or used as an index: -1 would become
// 4294967295.
bool VisioClientPrivate::isVideoPosition(int32_t position) { return position >= 0 && position < kVideoPositions; }

bool VisioClientPrivate::setVideo(int32_t position, const std::string& participant) {
  if (!isVideoPosition(position)) {
    ZENLOG(ZEN_LOG_WARNING, "No video position %d", position);
    return false;
  }
  std::lock_guard<std::mutex> guard(mediaLock);
  return filter->SetVideo(static_cast<uint32_t>(position), participant);
}

bool VisioClientPrivate::unsetVideo(int32_t position) {
  if (!isVideoPosition(position)) {
    ZENLOG(ZEN_LOG_WARNING, "No video position %d", position);
    return false;
  }
  std::lock_guard<std::mutex> guard(mediaLock);
  return filter->UnsetVideo(static_cast<uint32_t>(position));
}

bool VisioClientPrivate::setAudioMuted(bool muted) {
  // Stored before the connection is looked at, so the choice is kept even when there is no
  // connected filter to tell. The filter's own answer is not passed on.
  audioMuted = muted;
  if (filter->IsConnected()) filter->Mute(muted);
  return true;
}

// The message must not be null: popMessage returns null for an empty queue, so a null entry would
// end drainMessages early.
void VisioClientPrivate::pushMessage(std::shared_ptr<VisioMessage> message) {
  std::lock_guard<std::mutex> guard(messageQueueLock);
  messageQueue.push_back(std::move(message));
}

std::shared_ptr<VisioMessage> VisioClientPrivate::popMessage() {
  std::lock_guard<std::mutex> guard(messageQueueLock);
  if (messageQueue.empty()) return nullptr;
  std::shared_ptr<VisioMessage> message = std::move(messageQueue.front());
  messageQueue.pop_front();
  return message;
}

void VisioClientPrivate::printError(uint32_t code, const std::string& text) {
  // A text given by the caller replaces the table's text, in the message as well as in the log.
  const std::string shown = text.empty() ? VISIO_CLIENT_ERRORS.find(code).text : text;
  pushMessage(std::make_shared<ErrorMessage>(code, shown));
  ZENLOG(ZEN_LOG_ERROR, "Error in MCU client: %d %s", static_cast<int>(code), shown.c_str());
}

// For errors that can repeat quickly: the application still gets a message each time, but the log
// line goes through the counter, under a key for each code, such as "error 21".
void VisioClientPrivate::printError(uint32_t code, ZenDropCounter& lines) {
  const std::string shown = VISIO_CLIENT_ERRORS.find(code).text;
  pushMessage(std::make_shared<ErrorMessage>(code, shown));
  lines.note(("error " + std::to_string(code)).c_str(), ZEN_LOG_ERROR,
             formatString("Error in MCU client: %d %s", static_cast<int>(code), shown.c_str()));
}

// Looks for a twilio entry in the free text of a profile. "Paris; twilio=1" splits into "Paris"
// and " twilio=1"; trimmed and split at the equals sign, the second gives "twilio" and "1", hence
// true. Values are compared exactly, so "twilio=True" does not count, and an entry with a second
// value is passed over.
bool VisioClientPrivate::reachableThroughTelephony(const std::string& description) {
  std::vector<std::string> tokens;
  tokenize(description, tokens, "\t\r\n,;");
  for (std::string& token : tokens) {
    trim(token);
    std::vector<std::string> parts;
    tokenize(token, parts, "=");
    if (parts.size() == 2 && parts[0] == "twilio" && (parts[1] == "1" || parts[1] == "true")) return true;
  }
  return false;
}

void VisioClientPrivate::fillContactFromProfile(const QZReadableProfil& profile, VisioContact& contact) {
  contact.name = profile.getFirstName().toUtf8() + " " + profile.getLastName().toUtf8();
  contact.email = profile.getEmail().toUtf8();
  contact.phonenumber = profile.getPhoneNumber().toUtf8();
  contact.function = profile.getFunction().toUtf8();
  contact.description = profile.getDescription().toUtf8();
  // Reads the description just stored, so it has to come after that assignment.
  contact.twilio = reachableThroughTelephony(contact.description);
}

// Either pointer may be null. Without a contact the record carries status -1 and no profile data;
// without a folder its folder name is left as it was constructed.
VisioContact VisioClientPrivate::makeVisioContact(const std::shared_ptr<QZContact>& contact,
                                                  const std::shared_ptr<QZContactRep>& folder) {
  VisioContact record;
  if (contact) {
    record.login = contact->GetLogin();
    const int32_t state = contact->GetStatus();
    // The states 1 and 2 pass through and any other becomes 0, so a contact's status is 0, 1 or 2
    // and cannot be mistaken for the -1 of a missing contact.
    record.status = state == 1 || state == 2 ? state : 0;
    fillContactFromProfile(contact->GetProfile(), record);
  } else {
    record.status = -1;
  }
  if (folder) record.folder = folder->GetName();
  return record;
}

// Describes the session's compressed video in a media type. The checks and the block come first
// and the type is filled in last, so a false return leaves it untouched.
bool VisioClientPrivate::convertVideoFormatToCompression(CMediaType* type) {
  if (!type) {
    ZENLOG(ZEN_LOG_ERROR, "Video CMediaType is NULL");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(videoOutputLock);
    // Just logged: the media type depends on the session's format, not on what the application
    // wants to display. The inner scope releases this lock before the next one is taken.
    if (videoOutputFormat == visio_format::kVideoNone) {
      ZENLOG(ZEN_LOG_INFO, "No video format specified, video output disabled");
    }
  }
  std::lock_guard<std::mutex> guard(propertiesLock);
  if (sessionVideoFormat != visio_format::kXviD && sessionVideoFormat != visio_format::kH264 &&
      sessionVideoFormat != visio_format::kAVC1) {
    ZENLOG(ZEN_LOG_ERROR, "Unrecognized format %u", sessionVideoFormat);
    return false;
  }
  const uint32_t code = visio_format::fourcc(sessionVideoFormat);
  if (code == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to build a FOURCC from format %u", sessionVideoFormat);
    return false;
  }
  const VisioVideoProperties& video = videoProperties;
  const uint32_t bitsPerPixel = visio_format::bitsPerPixel(sessionVideoFormat);

  // Zero-filled, so that the fields not written below read as zero.
  std::vector<uint8_t> block(kVideoInfo2Size, 0);
  writeRectangle(block.data() + kSourceRectangle, video.width, video.height);
  writeRectangle(block.data() + kTargetRectangle, video.width, video.height);
  // From kilobits to bits per second: 256 becomes 256000.
  store_little_u32(block.data() + kBitRate, video.bitRateKbps * 1000);
  // A session without a frame rate has no frame duration to announce, rather than a division by zero.
  const int64_t timePerFrame = video.frameRate == 0 ? 0 : kTimeUnitsPerSecond / video.frameRate;
  // The duration in 100-nanosecond units, rounded down: 25 frames a second give 400000, 30 give
  // 333333.
  store_little_s64(block.data() + kTimePerFrame, timePerFrame);
  // The display ratio is announced as 4 to 3 whatever the width and height are.
  store_little_u32(block.data() + kAspectRatioX, 4);
  store_little_u32(block.data() + kAspectRatioY, 3);
  BitmapHeader header;
  header.width = static_cast<int32_t>(video.width);
  header.height = static_cast<int32_t>(video.height);
  header.planes = 1;
  header.bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
  header.compression = code;
  header.imageSize = static_cast<uint32_t>(visio_format::frameSize(sessionVideoFormat, video.width, video.height));
  // The bitmap header lies in the same block, behind the extended video fields, and repeats the
  // size and the format code.
  header.write(block.data() + BitmapHeader::kVideoInfo2Offset);

  type->majorType = MAJOR_VIDEO;
  type->subType = Guid::fromFourCC(code);
  type->fixedSizeSamples = 0;
  type->temporalCompression = 1;
  type->sampleSize = 0;
  type->formatType = FORMAT_VIDEOINFO2;
  type->format = std::move(block);
  return true;
}

// Describes the session's compressed audio in a media type. Unlike the video counterpart, it
// resets the type before checking the format: after an unknown format it returns false with the
// type marked as audio, but with an empty sub type and no format block.
bool VisioClientPrivate::convertAudioFormatToCompression(CMediaType* type) {
  if (!type) {
    ZENLOG(ZEN_LOG_ERROR, "Audio CMediaType is NULL");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(audioOutputLock);
    if (audioOutputFormat == visio_format::kAudioNone) {
      ZENLOG(ZEN_LOG_INFO, "No audio format specified, audio output disabled");
    }
  }
  type->majorType = MAJOR_AUDIO;
  type->subType = Guid{};
  type->fixedSizeSamples = 1;
  type->temporalCompression = 0;
  type->sampleSize = 0;
  type->formatType = FORMAT_WAVE;
  type->format.clear();

  std::lock_guard<std::mutex> guard(propertiesLock);
  if (sessionAudioFormat != visio_format::kSpeex) {
    ZENLOG(ZEN_LOG_ERROR, "Unknown format: %u", sessionAudioFormat);
    return false;
  }
  WaveFormat wave;
  wave.formatTag = visio_format::kWaveTagSpeex;
  wave.channels = 1;
  wave.samplesPerSecond = audioProperties.samplingRate;
  // Kilobytes per second: the peers read it so.
  wave.averageBytesPerSecond = audioProperties.bitRateKbps >> 3;
  // The size of the extension, two values of 32 bits.
  wave.extensionSize = 8;
  // Must hold the wave header, two bytes of padding and the eight bytes of the extension, that is
  // at least WaveFormat::kSize + 10.
  std::vector<uint8_t> block(kSpeexWaveFormatSize, 0);
  wave.write(block.data());
  // Two bytes of padding, then the extension's two values.
  store_little_u32(block.data() + WaveFormat::kSize + 2, 1);
  store_little_u32(block.data() + WaveFormat::kSize + 6, 1);

  // Set only now, with the block complete, so that the sub type and its format data appear
  // together.
  type->subType = SUBTYPE_SPEEX;
  type->format = std::move(block);
  return true;
}

bool VisioClientPrivate::isClosing() {
  std::lock_guard<std::mutex> guard(closingLock);
  return closing;
}

void VisioClientPrivate::run() {
  SetThreadName("VisioClient Thread");
  while (!isClosing()) {
    // The message returned is dropped. One is taken per turn, so a close is noticed at the latest
    // after the current message and its pause; the loop at the end then empties what is still
    // waiting before the thread ends.
    getMessage();
    pauseBetweenMessages();
  }
  while (getMessage()) pauseBetweenMessages();
}
