// A shared photo on the whiteboard: the create message of a 4 MiB image framed for sending, and the same frame
// received in reads of 64 KiB through reassembly, decoding and the apply that puts the image into a document,
// beside a memcpy of the frame. Bytes/s count the whole frame; items are frames.
#include "CListeObjet.h"
#include "CMsgCreate.h"
#include "CObjetImg.h"
#include "MemcpyFloor.h"
#include "WhiteBoardFrameReceiver.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardSocketClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kImageLength = 4 * 1024 * 1024;
constexpr uint64_t kReadLength = 64 * 1024;

std::vector<uint8_t> imageBytes() {
  std::vector<uint8_t> bytes(kImageLength);
  std::mt19937 random(7);
  std::generate(bytes.begin(), bytes.end(), [&random] { return static_cast<uint8_t>(random()); });
  return bytes;
}

std::vector<uint8_t> imageFrame() {
  const std::vector<uint8_t> bytes = imageBytes();
  auto* image = new CObjetImg(CByteBuffer(bytes.data(), kImageLength), 0);
  CMsgCreate create(0, image);
  image->release();
  const MessageMemoryArchive frame = whiteboard::WhiteBoardSocketClient::buildFrame(create);
  return {frame.getData(), frame.getData() + frame.getSize()};
}

void setBytes(benchmark::State& state, size_t frameLength) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameLength));
}

void WhiteboardImageMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> frame = imageFrame();
  memcpyFloor(state, frame);
}
BENCHMARK(WhiteboardImageMemcpy);

void WhiteboardImageSend(benchmark::State& state) {
  const std::vector<uint8_t> bytes = imageBytes();
  auto* image = new CObjetImg(CByteBuffer(bytes.data(), kImageLength), 0);
  size_t frameLength = 0;
  for (auto _ : state) {
    CMsgCreate create(0, image);
    const MessageMemoryArchive frame = whiteboard::WhiteBoardSocketClient::buildFrame(create);
    benchmark::DoNotOptimize(frame.getData());
    frameLength = frame.getSize();
  }
  image->release();
  setBytes(state, frameLength);
}
BENCHMARK(WhiteboardImageSend);

// Puts each decoded message into the document, as the connection's dispatch does.
class ApplyingSink : public whiteboard::WhiteBoardFrameReceiver::Sink {
 public:
  explicit ApplyingSink(WhiteboardClientDoc& document) : document(document) {}
  void onProgress(const whiteboard::ProgressEvent&) override {}
  void onMessage(CMessage& message) override { applied += document.apply(dynamic_cast<CWhiteBoardMessage&>(message)); }

  int applied = 0;

 private:
  WhiteboardClientDoc& document;
};

void WhiteboardImageReceive(benchmark::State& state) {
  const std::vector<uint8_t> frame = imageFrame();
  whiteboard::WhiteBoardFrameReceiver receiver;
  WhiteboardClientDoc document;
  ApplyingSink sink(document);
  for (auto _ : state) {
    for (size_t offset = 0; offset < frame.size();) {
      unsigned char* region;
      uint64_t room;
      receiver.reserve(region, room);
      const size_t count = std::min<size_t>({room, kReadLength, frame.size() - offset});
      std::memcpy(region, frame.data() + offset, count);
      receiver.commit(count);
      offset += count;
      receiver.decode(sink);
    }
    std::lock_guard lock(document.getObjects().getMutex());
    document.getObjects().releaseAll();
  }
  if (sink.applied != static_cast<int>(state.iterations())) state.SkipWithError("an image was not applied");
  setBytes(state, frame.size());
}
BENCHMARK(WhiteboardImageReceive);

}  // namespace
