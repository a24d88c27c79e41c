// The media path of the client core: codec set-ups and ends, the units of work of the media threads, the
// received-media callbacks, the application's buffer operations, the busy tests and the statistics.
#include "MediaThread.h"
#include "SpeexCodec.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "X264Codec.h"
#include "XVidCodec.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace {

constexpr const char* kVideoCodecs = "XviD and H264 formats";
constexpr const char* kAudioCodecs = "Speex format";

// Narrows to what %u expects. A size of 4 GiB or more wraps, but only in the log text.
unsigned sizeForLog(uint64_t size) { return static_cast<unsigned>(size); }

// Checks no bounds: the region must have been locked for at least bytes.size() bytes, as the
// callers below do.
void copyInto(const LockableBufferData& region, std::span<const uint8_t> bytes) {
  std::memcpy(region.data, bytes.data(), bytes.size());
}

}  // namespace

uint32_t VisioClientPrivate::getSessionFrameRate() {
  std::lock_guard<std::mutex> guard(propertiesLock);
  return videoProperties.frameRate;
}

void VisioClientPrivate::setJoinedMedia(bool joined) {
  // Both under the media lock, as the join and the leave change them.
  std::lock_guard<std::mutex> guard(mediaLock);
  enableMediaThreads(joined);
  joinedMedia = joined;
}

void VisioClientPrivate::enableMediaThreads(bool enabled) {
  // The innermost of the locks here: setJoinedMedia takes it under the media lock, and
  // startMediaThread is called under the codec locks. Code holding it must take none of those, or
  // two threads can block each other.
  std::lock_guard<std::mutex> guard(mediaThreadStartLock);
  mediaThreadsEnabled = enabled;
}

// The test and the start share one lock, so once enableMediaThreads(false) has returned, no thread
// can be started through here. Callers put their data in the queue first, so that the woken thread
// finds it.
void VisioClientPrivate::startMediaThread(MediaThread& thread) {
  std::lock_guard<std::mutex> guard(mediaThreadStartLock);
  if (!mediaThreadsEnabled) return;
  thread.startIfIdle();
  thread.wake();
}

void VisioClientPrivate::stopMediaThreads() {
  // Needed before the first stop: a unit of work starts the next thread in the chain, as
  // compressVideoBuffer does with the send thread, and could revive one already stopped. The start
  // lock is free again during the stops, so a unit still running can pass through startMediaThread
  // and finish.
  enableMediaThreads(false);
  uncompressAudioThread->stop();
  compressAudioThread->stop();
  sendAudioThread->stop();
  uncompressVideoThread->stop();
  compressVideoThread->stop();
  sendVideoThread->stop();
}

// Returns a codec with the session's rates and picture size but not yet begun: the caller sets the
// application's side of the format and then begins it. On an unsupported format it reports the
// error itself and returns null, so callers only pass the failure on.
std::unique_ptr<VideoCodec> VisioClientPrivate::makeVideoCodec(bool encoder, const VisioVideoProperties& video,
                                                               uint32_t sessionFormat) {
  std::unique_ptr<VideoCodec> codec;
  if (sessionFormat == visio_format::kXviD) {
    // kXviD and kAVC1 serve both directions, while kH264 is accepted for an encoder only.
    codec = newVideoCodec(visio_format::kXviD);
  } else if (sessionFormat == visio_format::kAVC1 || (encoder && sessionFormat == visio_format::kH264)) {
    codec = newVideoCodec(visio_format::kAVC1);
  } else {
    ZENLOG(ZEN_LOG_ERROR, "Currently only supports %s, but %s requested", kVideoCodecs, video.codecName.c_str());
    printError(VISIO_ERROR_NOT_IMPLEMENTED);
    return nullptr;
  }
  codec->setFramesPerSecond(video.frameRate);
  codec->setKeyFrameInterval(video.keyFrameInterval);
  codec->setBitRate(video.bitRateKbps);
  codec->setWidth(video.width);
  codec->setHeight(video.height);
  return codec;
}

std::unique_ptr<VideoCodec> VisioClientPrivate::newVideoCodec(uint32_t family) {
  if (family == visio_format::kXviD) return std::make_unique<XVidCodec>();
  // Every family other than kXviD ends here, so the choice of supported formats has to be made
  // before the call, as makeVideoCodec does.
  return std::make_unique<X264Codec>();
}

bool VisioClientPrivate::setupVideoCompressCodec() {
  uint32_t inputFormat = 0;
  {
    // Copied and released before the video input lock is taken, so the two locks are not nested
    // here and lockInputVideo, which needs the media lock, does not wait for this set-up.
    std::lock_guard<std::mutex> guard(mediaLock);
    inputFormat = videoInputFormat;
  }
  std::lock_guard<std::mutex> guard(videoInputLock);
  VisioVideoProperties video;
  uint32_t sessionFormat = 0;
  {
    std::lock_guard<std::mutex> properties(propertiesLock);
    video = videoProperties;
    sessionFormat = sessionVideoFormat;
  }
  // A request raised before this point is dropped. One that onUserStatus raises afterwards is
  // taken up by the next compressVideoBuffer.
  keyFrameWanted = false;
  // The previous encoder is replaced even on failure: a null result leaves none, and
  // compressVideoBuffer then takes nothing from its queue.
  videoEncoder = makeVideoCodec(true, video, sessionFormat);
  if (!videoEncoder) return false;
  videoEncoder->setInputFormat(inputFormat);
  if (!videoEncoder->compressBegin()) {
    printError(VISIO_ERROR_BEGIN_COMPRESSION);
    return false;
  }
  // The frames the application queued wait for this encoder: their queue was sized by the join.
  compressedInputVideo.reset(
      false,
      kQueuedFrames * visio_format::frameSize(videoEncoder->outputFormat(), video.width, video.height) + kPacketSlack);
  return true;
}

// The position indexes the arrays unchecked, so the caller must pass one from 0 to kVideoPositions
// - 1. The video output lock is held throughout: received frames and decodes wait until the
// decoder and its output queue match.
bool VisioClientPrivate::setupVideoDecompressCodec(int32_t position) {
  std::lock_guard<std::mutex> guard(videoOutputLock);
  VisioVideoProperties video;
  uint32_t sessionFormat = 0;
  {
    std::lock_guard<std::mutex> properties(propertiesLock);
    video = videoProperties;
    sessionFormat = sessionVideoFormat;
  }
  // A reference to the array's slot, so a failed creation leaves the slot empty, which
  // uncompressVideoBuffer takes as nothing to do.
  std::unique_ptr<VideoCodec>& decoder = videoDecoders[position];
  decoder = makeVideoCodec(false, video, sessionFormat);
  if (!decoder) return false;
  decoder->setOutputFormat(videoOutputFormat);
  if (!decoder->decompressBegin()) {
    printError(VISIO_ERROR_BEGIN_DECOMPRESSION);
    return false;
  }
  // The received frames stay queued with the key frame seen: the join sized their queue and cleared the flag.
  uncompressedOutputVideo[position].reset(
      false,
      kQueuedFrames * visio_format::frameSize(decoder->outputFormat(), video.width, video.height) + kPacketSlack);
  return true;
}

bool VisioClientPrivate::makeAudioCodec(std::unique_ptr<SpeexCodec>& codec, const VisioAudioProperties& audio) {
  // A case-sensitive prefix test: "Speex" and "Speex WB" both match, "speex" does not. A matching
  // name makes a fresh codec. With another name an existing codec is kept, and the call fails only
  // when there is none.
  if (audio.codecName.rfind("Speex", 0) == 0) {
    codec = std::make_unique<SpeexCodec>();
  } else if (!codec) {
    ZENLOG(ZEN_LOG_ERROR, "Currently only supports %s, but %s requested", kAudioCodecs, audio.codecName.c_str());
    printError(VISIO_ERROR_NOT_IMPLEMENTED);
    return false;
  }
  return true;
}

void VisioClientPrivate::configureAudioEncoder(SpeexCodec& encoder, const VisioAudioProperties& audio,
                                               uint32_t inputFormat, uint32_t inputRate) {
  encoder.setBitRate(audio.bitRateKbps);
  encoder.setBitsPerSample(audio.bitsPerSample);
  encoder.setOutputRate(audio.samplingRate);
  encoder.setInputFormat(inputFormat);
  // The input side is the application's and the output side the session's. An input rate of 0
  // means that the application named none, so samples are taken to arrive at the session's rate.
  encoder.setInputRate(inputRate != 0 ? inputRate : audio.samplingRate);
  // Its compress-begin sets the same: the frame sizes read before it are those it codes.
  encoder.setOutputFormat(visio_format::kSpeex);
}

void VisioClientPrivate::configureAudioDecoder(SpeexCodec& decoder, const VisioAudioProperties& audio,
                                               uint32_t outputFormat, uint32_t outputRate) {
  decoder.setBitRate(audio.bitRateKbps);
  decoder.setBitsPerSample(audio.bitsPerSample);
  decoder.setInputRate(audio.samplingRate);
  decoder.setOutputFormat(outputFormat);
  // The mirror of the encoder: here the session's rate is on the input side, and an output rate of
  // 0 falls back to it.
  decoder.setOutputRate(outputRate != 0 ? outputRate : audio.samplingRate);
  // Its decompress-begin sets the same.
  decoder.setInputFormat(visio_format::kSpeex);
}

// Runs during the join, before the media connection is opened. Flags and queues change under the
// lock that onReceiveVideoBuffer takes, so a frame is judged against the new state of both, and
// each position must see a key frame again.
void VisioClientPrivate::prepareVideoQueues(const VisioVideoProperties& video, uint32_t sessionFormat) {
  std::lock_guard<std::mutex> guard(videoOutputLock);
  for (int32_t position = 0; position < kVideoPositions; ++position) {
    keyFrameSeen[position] = false;
    compressedOutputVideo[position].reset(
        false, kQueuedFrames * visio_format::frameSize(sessionFormat, video.width, video.height) + kPacketSlack);
  }
}

void VisioClientPrivate::prepareAudioQueues(const VisioAudioProperties& audio) {
  uint32_t inputFormat = 0;
  {
    std::lock_guard<std::mutex> guard(mediaLock);
    inputFormat = audioInputFormat;
  }
  // Never begun and never fed: it only works out frame sizes, first configured as the encoder and
  // then as the decoder. The real codecs come later and go through the same two configure methods,
  // so the sizes agree.
  SpeexCodec sizes;
  {
    std::lock_guard<std::mutex> guard(audioInputLock);
    configureAudioEncoder(sizes, audio, inputFormat, audioInputRate);
  }
  // The two raw audio queues are reset with true and read by an amount of bytes. The packet queues
  // are reset with false and read with size 0, which yields one whole packet, its length included.
  uncompressedInputAudio.reset(true, kQueuedFrames * sizes.getInputFrameSize());
  std::lock_guard<std::mutex> guard(audioOutputLock);
  configureAudioDecoder(sizes, audio, audioOutputFormat, audioOutputRate);
  // For the decoder the input frame is the coded one. The slack leaves room beyond the coded
  // bytes, since each packet also carries a flag byte.
  compressedOutputAudio.reset(false, kQueuedFrames * sizes.getInputFrameSize() + kPacketSlack);
}

bool VisioClientPrivate::setupAudioCompressCodec() {
  uint32_t inputFormat = 0;
  {
    std::lock_guard<std::mutex> guard(mediaLock);
    inputFormat = audioInputFormat;
  }
  std::lock_guard<std::mutex> guard(audioInputLock);
  VisioAudioProperties audio;
  {
    std::lock_guard<std::mutex> properties(propertiesLock);
    audio = audioProperties;
  }
  if (!makeAudioCodec(audioEncoder, audio)) return false;
  configureAudioEncoder(*audioEncoder, audio, inputFormat, audioInputRate);
  if (!audioEncoder->compressBegin()) {
    printError(VISIO_ERROR_BEGIN_COMPRESSION);
    return false;
  }
  // Unsigned 8-bit samples are silent at their middle value.
  audioSilence.assign(audioEncoder->getInputFrameSize(), audio.bitsPerSample == 8 ? 0x80 : 0);
  // The samples captured before this set-up wait for the encoder: the join sized their queue.
  compressedInputAudio.reset(false, kQueuedFrames * audioEncoder->getOutputFrameSize() + kPacketSlack);
  return true;
}

bool VisioClientPrivate::setupAudioDecompressCodec() {
  std::lock_guard<std::mutex> guard(audioOutputLock);
  VisioAudioProperties audio;
  {
    std::lock_guard<std::mutex> properties(propertiesLock);
    audio = audioProperties;
  }
  if (!makeAudioCodec(audioDecoder, audio)) return false;
  // Done under the audio output lock, so uncompressAudioBuffer cannot meet a decoder that is only
  // partly configured.
  configureAudioDecoder(*audioDecoder, audio, audioOutputFormat, audioOutputRate);
  if (!audioDecoder->decompressBegin()) {
    printError(VISIO_ERROR_BEGIN_DECOMPRESSION);
    return false;
  }
  // The packets received before this set-up stay queued for it: the join sized their queue.
  uncompressedOutputAudio.reset(true, kQueuedFrames * audioDecoder->getOutputFrameSize());
  return true;
}

// One unit of work: takes one queued frame, encodes it and queues the result for sending. True
// means a frame was passed on or dropped as too long. False means there was no encoder, no frame
// or no output, or that a step failed.
bool VisioClientPrivate::compressVideoBuffer() {
  std::lock_guard<std::mutex> guard(videoInputLock);
  if (!videoEncoder) return false;
  const LockableBufferData frame = uncompressedInputVideo.lock(0, false);
  if (!frame.data) return false;
  const bool fits = videoEncoder->setInput({frame.data, static_cast<size_t>(frame.length)});
  // Given back before the encode, so that the region is not held for its whole duration. The
  // encoder works on what setInput took.
  uncompressedInputVideo.unlock(frame);
  if (!fits) {
    ZENLOG(ZEN_LOG_WARNING, "Dropped a frame of %u bytes, over the %u bytes of the video encoder",
           sizeForLog(frame.length), sizeForLog(videoEncoder->inputCapacity()));
    return true;
  }
  // Read and cleared in one step: a participant who arrives after it sets the flag again, and the
  // next picture serves that request.
  if (keyFrameWanted.exchange(false)) videoEncoder->setKeyFrameRequest(true);
  if (!videoEncoder->compress()) {
    printError(VISIO_ERROR_COMPRESS);
    return false;
  }
  const std::span<const uint8_t> encoded = videoEncoder->output();
  if (encoded.empty()) return false;
  // One byte more than the picture, for the key frame flag at the end. A picture of 1200 bytes
  // takes 1201: bytes 0 to 1199 hold it and byte 1200 the flag, and sendVideoBuffer splits them
  // again.
  const LockableBufferData packet = compressedInputVideo.lock(encoded.size() + 1, true);
  if (!packet.data) {
    ZENLOG(ZEN_LOG_WARNING, "Unable to write %u bytes in compressVideoBuffer", sizeForLog(encoded.size() + 1));
    // The next picture replaces a dropped key frame: a newcomer waiting for one would otherwise wait for the
    // encoder's own interval.
    if (videoEncoder->isKeyFrame()) videoEncoder->setKeyFrameRequest(true);
    return false;
  }
  copyInto(packet, encoded);
  packet.data[encoded.size()] = videoEncoder->isKeyFrame() ? 1 : 0;
  compressedInputVideo.unlock(packet);
  startMediaThread(*sendVideoThread);
  return true;
}

bool VisioClientPrivate::compressAudioBuffer() {
  std::lock_guard<std::mutex> guard(audioInputLock);
  if (!audioEncoder) return false;
  const uint64_t frameSize = audioEncoder->getInputFrameSize();
  // The encoder needs a full frame. If it takes 640 bytes and 500 are queued, they stay there
  // until later samples complete the frame.
  if (frameSize == 0 || uncompressedInputAudio.getAvailable() < frameSize) return false;
  const LockableBufferData frame = uncompressedInputAudio.lock(frameSize, false);
  if (!frame.data) return false;
  // While muted the captured frame is consumed and silence goes out in its place, at the same cadence.
  const bool fits = audioMuted ? audioEncoder->setInput(audioSilence)
                               : audioEncoder->setInput({frame.data, static_cast<size_t>(frame.length)});
  uncompressedInputAudio.unlock(frame);
  if (!fits) {
    ZENLOG(ZEN_LOG_WARNING, "Dropped an audio frame of %u bytes, over the %u bytes of the audio encoder",
           sizeForLog(frameSize), sizeForLog(audioEncoder->inputCapacity()));
    return true;
  }
  if (!audioEncoder->compress()) {
    printError(VISIO_ERROR_COMPRESS);
    return false;
  }
  const std::span<const uint8_t> encoded = audioEncoder->output();
  if (encoded.empty()) return false;
  const LockableBufferData packet = compressedInputAudio.lock(encoded.size() + 1, true);
  if (!packet.data) {
    ZENLOG(ZEN_LOG_WARNING, "Unable to write %u bytes in compressAudioBuffer", sizeForLog(encoded.size() + 1));
    return false;
  }
  copyInto(packet, encoded);
  // The same layout as for video, but the last byte says whether the encoder found speech.
  packet.data[encoded.size()] = audioEncoder->isSpeech() ? 1 : 0;
  compressedInputAudio.unlock(packet);
  startMediaThread(*sendAudioThread);
  return true;
}

// Asked before a packet is taken from its queue, so a packet is not used up while it could not be
// sent.
bool VisioClientPrivate::mayForwardMedia() { return isJoinedSession() && !isServerLost() && filter->IsConnected(); }

bool VisioClientPrivate::sendVideoBuffer() {
  if (!mayForwardMedia()) return false;
  const LockableBufferData packet = compressedInputVideo.lock(0, false);
  if (!packet.data) return false;
  // The packet has at least its flag byte, so the subtraction cannot wrap. The region is held
  // until SendVideo returns, because the filter is given a pointer into it. The video input lock
  // is not taken, so sending does not hold up the encoder through it.
  filter->SendVideo(packet.data, static_cast<uint32_t>(packet.length - 1), packet.data[packet.length - 1] != 0);
  compressedInputVideo.unlock(packet);
  return true;
}

bool VisioClientPrivate::sendAudioBuffer() {
  if (!mayForwardMedia()) return false;
  const LockableBufferData packet = compressedInputAudio.lock(0, false);
  if (!packet.data) return false;
  filter->SendAudio(packet.data, static_cast<uint32_t>(packet.length - 1), packet.data[packet.length - 1] != 0);
  compressedInputAudio.unlock(packet);
  return true;
}

void VisioClientPrivate::onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool speech) {
  if (length < 0) {
    ZENLOG(ZEN_LOG_WARNING, "Dropped a received audio packet of length %d", length);
    return;
  }
  std::lock_guard<std::mutex> guard(audioOutputLock);
  // Muting works both ways: compressAudioBuffer sends silence, and received packets are dropped
  // here before they take up room in the queue.
  if (audioOutputFormat == visio_format::kAudioNone || audioMuted) return;
  // Widened before the addition: a length of 2147483647 gives 2147483648, where a 32-bit signed
  // sum would overflow.
  const uint64_t size = static_cast<uint64_t>(length) + 1;
  // A refused write is counted by the queue, under its own name.
  const LockableBufferData packet = compressedOutputAudio.lock(size, true);
  if (!packet.data) return;
  // An empty packet is still queued, as its flag byte alone. The copy is skipped because data may
  // then be null, which memcpy does not allow.
  if (length > 0) std::memcpy(packet.data, data, static_cast<size_t>(length));
  packet.data[length] = speech ? 1 : 0;
  compressedOutputAudio.unlock(packet);
  startMediaThread(*uncompressAudioThread);
}

void VisioClientPrivate::onReceiveVideoBuffer(uint8_t position, const uint8_t* data, int32_t length, bool keyFrame) {
  // Tested before any lock or array access, since the position comes from the filter and indexes
  // the flags and queues below.
  if (!isVideoPosition(position) || length < 0) {
    ZENLOG(ZEN_LOG_WARNING, "Dropped a received video frame of length %d at position %d", length,
           static_cast<int>(position));
    return;
  }
  std::lock_guard<std::mutex> guard(videoOutputLock);
  // Noted even while video output is off, so that output switched on later does not have to wait
  // for another key frame.
  if (keyFrame) keyFrameSeen[position] = true;
  // Until a position has had its first key frame, its other frames are dropped: they describe
  // changes to a picture the decoder does not have.
  if (videoOutputFormat == visio_format::kVideoNone || !keyFrameSeen[position]) return;
  const uint64_t size = static_cast<uint64_t>(length) + 1;
  LockableBuffer& queue = compressedOutputVideo[position];
  const LockableBufferData frame = queue.lock(size, true);
  if (!frame.data) return;
  if (length > 0) std::memcpy(frame.data, data, static_cast<size_t>(length));
  frame.data[length] = keyFrame ? 1 : 0;
  queue.unlock(frame);
  // Formats up to kARGB are raw and need the decoder. Above it the application reads the coded
  // frames itself through outputVideoQueue, so no thread is started.
  if (videoOutputFormat <= visio_format::kARGB) startMediaThread(*uncompressVideoThread);
}

bool VisioClientPrivate::uncompressVideoBuffer(int32_t position) {
  std::lock_guard<std::mutex> guard(videoOutputLock);
  VideoCodec* decoder = videoDecoders[position].get();
  // Tested before the queue is touched, so frames that arrive ahead of the decoder's set-up stay
  // queued for it.
  if (!decoder || !decoder->hasInputBuffer()) return false;
  LockableBuffer& queue = compressedOutputVideo[position];
  const LockableBufferData frame = queue.lock(0, false);
  if (!frame.data) return false;
  // The last byte is the flag that onReceiveVideoBuffer added: with a length of 1201 the payload
  // is 1200 bytes and the flag sits at index 1200. It is read before the unlock, as the region
  // must not be used afterwards.
  const uint64_t payload = frame.length - 1;
  const bool keyFrame = frame.data[payload] != 0;
  const bool fits = decoder->setInput({frame.data, static_cast<size_t>(payload)});
  queue.unlock(frame);
  if (!fits) {
    receivedVideoDrops.note("longer than the video decoder's input", ZEN_LOG_WARNING,
                            formatString("Dropped a received frame of %u bytes, over the %u bytes of the video "
                                         "decoder %d",
                                         sizeForLog(payload), sizeForLog(decoder->inputCapacity()), position));
    return true;
  }
  decoder->setKeyFrame(keyFrame);
  if (!decoder->decompress()) {
    // A sender can make every frame fail: the application hears of each, the log has them by summaries.
    printError(VISIO_ERROR_DECOMPRESS, receivedVideoDrops);
    return false;
  }
  const std::span<const uint8_t> decoded = decoder->output();
  if (decoded.empty()) return false;
  LockableBuffer& output = uncompressedOutputVideo[position];
  const LockableBufferData region = output.lock(decoded.size(), true);
  // The coded frame has already left its queue, so when the application reads too slowly and this
  // queue has no room, the decoded picture is lost.
  if (!region.data) return false;
  copyInto(region, decoded);
  output.unlock(region);
  return true;
}

bool VisioClientPrivate::uncompressAudioBuffer() {
  std::lock_guard<std::mutex> guard(audioOutputLock);
  if (!audioDecoder || !audioDecoder->hasInputBuffer()) return false;
  const LockableBufferData packet = compressedOutputAudio.lock(0, false);
  if (!packet.data) return false;
  // At least 0, since onReceiveAudioBuffer queues one byte more than it received. For an empty
  // packet the payload is 0 and the flag is byte 0.
  const uint64_t payload = packet.length - 1;
  const bool speech = packet.data[payload] != 0;
  const bool fits = audioDecoder->setInput({packet.data, static_cast<size_t>(payload)});
  compressedOutputAudio.unlock(packet);
  if (!fits) {
    receivedAudioDrops.note("longer than the audio decoder's input", ZEN_LOG_WARNING,
                            formatString("Dropped a received audio packet of %u bytes, over the %u bytes of the audio "
                                         "decoder",
                                         sizeForLog(payload), sizeForLog(audioDecoder->inputCapacity())));
    return true;
  }
  // Set before each decompress, because the flag belongs to this packet and not to the stream.
  audioDecoder->setSpeech(speech);
  if (!audioDecoder->decompress()) {
    printError(VISIO_ERROR_DECOMPRESS);
    return false;
  }
  const std::span<const uint8_t> decoded = audioDecoder->output();
  if (decoded.empty()) return false;
  const LockableBufferData region = uncompressedOutputAudio.lock(decoded.size(), true);
  // As for video, samples that find no room are lost: their packet is already consumed.
  if (!region.data) return false;
  copyInto(region, decoded);
  uncompressedOutputAudio.unlock(region);
  return true;
}

void VisioClientPrivate::endVideoCompressCodec() {
  std::lock_guard<std::mutex> guard(videoInputLock);
  // Without an encoder the queues are left alone, so a second call changes nothing.
  if (!videoEncoder) return;
  if (!videoEncoder->compressEnd()) printError(VISIO_ERROR_END_COMPRESSION);
  videoEncoder.reset();
  // Both sides are emptied under the lock compressVideoBuffer holds, so no frame of the ended
  // encoder is left for the next one.
  compressedInputVideo.clear();
  uncompressedInputVideo.clear();
}

void VisioClientPrivate::endAudioCompressCodec() {
  std::lock_guard<std::mutex> guard(audioInputLock);
  if (!audioEncoder) return;
  if (!audioEncoder->compressEnd()) printError(VISIO_ERROR_END_COMPRESSION);
  audioEncoder.reset();
  compressedInputAudio.clear();
  uncompressedInputAudio.clear();
}

void VisioClientPrivate::endVideoDecompressCodec(int32_t position) {
  std::lock_guard<std::mutex> guard(videoOutputLock);
  // Before the test for a decoder, so that the summary is written even if this position never had
  // one. The drops are kept for all positions together, so the first position to end reports those
  // of the others too.
  receivedVideoDrops.reportAll();
  std::unique_ptr<VideoCodec>& decoder = videoDecoders[position];
  if (!decoder) return;
  if (!decoder->decompressEnd()) printError(VISIO_ERROR_END_DECOMPRESSION);
  decoder.reset();
  compressedOutputVideo[position].clear();
  uncompressedOutputVideo[position].clear();
}

void VisioClientPrivate::endAudioDecompressCodec() {
  std::lock_guard<std::mutex> guard(audioOutputLock);
  // Also reported when no decoder was ever set up.
  receivedAudioDrops.reportAll();
  if (!audioDecoder) return;
  if (!audioDecoder->decompressEnd()) printError(VISIO_ERROR_END_DECOMPRESSION);
  audioDecoder.reset();
  compressedOutputAudio.clear();
  uncompressedOutputAudio.clear();
}

// Lends the application a region to write one frame into. A size of 0 means one whole frame of the
// joined session. A refusal is a region without data, which unlockInputVideo accepts and ignores.
LockableBufferData VisioClientPrivate::lockInputVideo(uint64_t size) {
  {
    // Not the video input lock: the encoder holds it across an encode, which capture must never wait for.
    std::lock_guard<std::mutex> guard(mediaLock);
    if (!joinedMedia || videoInputFormat == visio_format::kVideoNone) return {};
    if (size == 0) size = videoFrameSize;
  }
  // Still 0 when the join worked out no frame size, so there is nothing to lend.
  if (size == 0) return {};
  return uncompressedInputVideo.lock(size, true);
}

void VisioClientPrivate::unlockInputVideo(const LockableBufferData& frame) {
  if (!frame.data) return;
  // Committed before the thread is woken. In the other order the encoder could look, find the
  // queue empty and leave the frame waiting for the next one.
  uncompressedInputVideo.unlock(frame);
  startMediaThread(*compressVideoThread);
}

// Takes the oldest whole frame, raw or coded according to the output format. The caller must give
// a region with data back through unlockOutputVideo with the same position.
LockableBufferData VisioClientPrivate::lockOutputVideo(int32_t position) {
  LockableBuffer* queue = outputVideoQueue(position);
  return queue ? queue->lock(0, false) : LockableBufferData{};
}

void VisioClientPrivate::unlockOutputVideo(int32_t position, const LockableBufferData& frame) {
  if (!frame.data) return;
  if (!isVideoPosition(position)) {
    ZENLOG(ZEN_LOG_WARNING, "No video position %d", position);
    return;
  }
  // The region goes back to the buffer that lent it, without the video output lock: the caller holds that buffer,
  // and the uncompress thread takes the lock before the buffer. The output format may also have changed since.
  if (frame.owner == &uncompressedOutputVideo[position] || frame.owner == &compressedOutputVideo[position]) {
    frame.owner->unlock(frame);
  } else {
    ZENLOG(ZEN_LOG_WARNING, "A region of another buffer passed to unlockOutputVideo at position %d", position);
  }
}

LockableBuffer* VisioClientPrivate::outputVideoQueue(int32_t position) {
  if (!isVideoPosition(position)) {
    ZENLOG(ZEN_LOG_WARNING, "No video position %d", position);
    return nullptr;
  }
  // Read without the video output lock, which the decoder holds across a decode: the reader never waits for one.
  const uint32_t format = videoOutputFormat;
  if (format == visio_format::kVideoNone) return nullptr;
  // Relies on the numeric order of the formats: those below kXviD are raw and come from the
  // decoder, the others are handed out as received. A coded frame still ends with its key frame
  // byte, which counts in its length.
  return format < visio_format::kXviD ? &uncompressedOutputVideo[position] : &compressedOutputVideo[position];
}

LockableBufferData VisioClientPrivate::lockInputAudio(uint64_t size) {
  {
    // Not the audio input lock, which the encoder holds across an encode.
    std::lock_guard<std::mutex> guard(mediaLock);
    if (!joinedMedia || audioInputFormat == visio_format::kAudioNone) return {};
  }
  // The size need not be a codec frame: compressAudioBuffer gathers the samples until a full one
  // is there.
  return uncompressedInputAudio.lock(size, true);
}

void VisioClientPrivate::unlockInputAudio(const LockableBufferData& samples) {
  if (!samples.data) return;
  uncompressedInputAudio.unlock(samples);
  startMediaThread(*compressAudioThread);
}

LockableBufferData VisioClientPrivate::lockOutputAudio(uint64_t size) {
  {
    // Guards the format test only. It is released before the queue is locked, so the application
    // does not hold it while it reads its samples.
    std::lock_guard<std::mutex> guard(audioOutputLock);
    if (audioOutputFormat == visio_format::kAudioNone) return {};
  }
  return uncompressedOutputAudio.lock(size, false);
}

void VisioClientPrivate::unlockOutputAudio(const LockableBufferData& samples) {
  // Takes no audio output lock: the caller still holds a region of this queue, and
  // uncompressAudioBuffer locks the queue while holding that lock.
  if (samples.data) uncompressedOutputAudio.unlock(samples);
}

// Tells the application to hold back and also sheds a backlog. With 2 or 3 frames queued it is
// busy and they are kept. With 4 they are all cleared, yet the call still answers busy, since the
// count was read before; the next call starts from the emptied queue.
bool VisioClientPrivate::isVideoInputBusy(LockableBuffer& frames) {
  const uint64_t queued = frames.getCount();
  if (queued > 3) frames.clear();
  return queued > 1;
}

bool VisioClientPrivate::isAudioInputBusy(LockableBuffer& samples, LockableBuffer& packets) {
  const uint64_t capacity = samples.getCapacity();
  // A whole percentage, rounded down, and 0 for a queue not sized yet, which avoids a division by
  // zero. With a capacity of 16000 bytes, 9600 give 60: busy, but kept. 12800 give 80: cleared,
  // and still reported busy this once. 8100 give 50, which is not busy.
  const int32_t fill = capacity == 0 ? 0 : static_cast<int32_t>(samples.getAvailable() * 100 / capacity);
  if (fill > 75) samples.clear();
  const uint64_t queued = packets.getCount();
  // The coded packets have their own limits: 3 to 6 count as busy and stay, and from 7 on they are
  // cleared.
  if (queued > 6) packets.clear();
  return queued > 2 || fill > 50;
}

void VisioClientPrivate::logStats() {
  // Queues of frames and packets are reported by count, while raw audio is a run of samples
  // without frame limits and is reported in bytes.
  const auto count = [](const LockableBuffer& buffer) { return sizeForLog(buffer.getCount()); };
  const auto bytes = [](const LockableBuffer& buffer) { return sizeForLog(buffer.getAvailable()); };
  ZENLOG(ZEN_LOG_INFO, "%u compressed input audio buffers to process", count(compressedInputAudio));
  ZENLOG(ZEN_LOG_INFO, "%u uncompressed input audio bytes to process", bytes(uncompressedInputAudio));
  ZENLOG(ZEN_LOG_INFO, "%u compressed output audio buffers to process", count(compressedOutputAudio));
  ZENLOG(ZEN_LOG_INFO, "%u uncompressed output audio bytes to process", bytes(uncompressedOutputAudio));
  ZENLOG(ZEN_LOG_INFO, "%u compressed input video buffers to process", count(compressedInputVideo));
  ZENLOG(ZEN_LOG_INFO, "%u uncompressed input video buffers to process", count(uncompressedInputVideo));
  for (int32_t position = 0; position < kVideoPositions; ++position) {
    ZENLOG(ZEN_LOG_INFO, "%u compressed output video buffers to process in pos %d",
           count(compressedOutputVideo[position]), position);
    ZENLOG(ZEN_LOG_INFO, "%u uncompressed output video buffers to process in pos %d",
           count(uncompressedOutputVideo[position]), position);
  }
  for (const SendThread* thread : {sendVideoThread.get(), sendAudioThread.get()}) {
    const uint64_t sent = thread->getSentCount();
    const uint64_t seconds = thread->getElapsedSeconds();
    // Before the first whole second there is no rate yet.
    const double rate = seconds == 0 ? 0.0 : static_cast<double>(sent) / static_cast<double>(seconds);
    ZENLOG(ZEN_LOG_INFO,
           thread->isVideo() ? "Video: %f frames/second (%u processed)" : "Audio: %f frames/second (%u processed)",
           rate, sizeForLog(sent));
  }
}
