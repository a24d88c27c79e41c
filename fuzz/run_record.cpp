// A run's record file as the run command reads it back: every line that is not empty gives one record or one
// error naming it, whatever the bytes, and what was read keeps the ranges the events allow.
#include "FuzzSupport.h"
#include "RunRecordFile.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

// Only lower-case hex digits pass, so a digest the parser kept with A to F in it would fail the
// checks below.
bool looksLikeMd5(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// The uploads seed ends without a newline, so the corpus also covers a last line that is closed by
// the end of the input.
std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const std::string md5 = R"("md5":"900150983cd24fb0d6963f7d28e17f72")";
  return {{"frames", bytesOf(R"({"event":"frame_sent","counter":12,"time_us":5012345})"
                             "\n"
                             R"({"event":"frame_shown","position":0,"counter":9,"time_us":5101234})"
                             "\n"
                             R"({"event":"picture_unread","position":0,"time_us":5167890})"
                             "\n")},
          {"photos", bytesOf(R"({"event":"photo_sent","size":3,)" + md5 + "}\n" +
                             R"({"event":"photo_received","size":3,)" + md5 + "}\n")},
          {"uploads", bytesOf(R"({"event":"file_uploaded","batch":"1700000000000","file":"1.jpg","size":3,)" + md5 +
                              "}\n" + R"({"event":"batch_emailed","batch":"1700000000000"})")},
          {"malformed", bytesOf("{\"event\":\"frame_sent\",\"counter\":70000,\"time_us\":1}\nnot json\n[1]\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The explicit size keeps zero bytes inside the text instead of ending it at the first one.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RunRecordFile record = RunRecordFile::parse(text);

  size_t lines = 0;
  size_t nonEmpty = 0;
  for (size_t start = 0; start < text.size();) {
    // With no newline left, find gives npos and min brings it down to the text's size; start then
    // passes the end and the loop stops. For "a\n\nb" the ends are 1, 2 and 4, which makes three
    // lines, two of them not empty.
    const size_t end = std::min(text.find('\n', start), text.size());
    ++lines;
    // Only a line of no bytes is empty: one holding a single space or carriage return must still
    // give a record or an error.
    if (end > start) ++nonEmpty;
    start = end + 1;
  }
  // Every list of records has to be in this sum; a kind left out would fail the equality below as
  // soon as an input holds one.
  const size_t records = record.framesSent.size() + record.framesShown.size() + record.picturesUnread.size() +
                         record.photosSent.size() + record.photosReceived.size() + record.uploads.size() +
                         record.batchesEmailed.size();
  FUZZ_REQUIRE(records + record.errors.size() == nonEmpty);
  for (const std::string& error : record.errors) FUZZ_REQUIRE(error.starts_with("line "));

  for (const auto& frame : record.framesSent) FUZZ_REQUIRE(frame.timeUs >= 0);
  for (const auto& frame : record.framesShown) {
    FUZZ_REQUIRE(frame.timeUs >= 0);
    FUZZ_REQUIRE(frame.position >= 0 && frame.position <= 63);
  }
  for (const auto& picture : record.picturesUnread) {
    FUZZ_REQUIRE(picture.timeUs >= 0);
    FUZZ_REQUIRE(picture.position >= 0 && picture.position <= 63);
  }
  for (const auto& photo : record.photosSent) FUZZ_REQUIRE(looksLikeMd5(photo.md5));
  for (const auto& photo : record.photosReceived) FUZZ_REQUIRE(looksLikeMd5(photo.md5));
  for (const auto& upload : record.uploads) {
    FUZZ_REQUIRE(looksLikeMd5(upload.md5) && !upload.batch.empty() && !upload.file.empty());
    // Line numbers start at 1 and are bounded by all lines, not by nonEmpty, so a record after
    // blank lines may carry a number above the count of records.
    FUZZ_REQUIRE(upload.line >= 1 && upload.line <= lines);
  }
  for (const auto& emailed : record.batchesEmailed) {
    FUZZ_REQUIRE(!emailed.batch.empty() && emailed.line >= 1 && emailed.line <= lines);
  }
  return 0;
}
