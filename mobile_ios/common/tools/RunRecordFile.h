#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A record file of the program's run (--record), read back: one JSON object a line, each checked for its event's
// fields and their ranges. A malformed line is kept as an error naming its line and left out of the figures.
class RunRecordFile {
 public:
  // A line longer than this is malformed without being parsed.
  static constexpr size_t kLongestLine = 4096;

  struct SentFrame {
    uint16_t counter = 0;
    int64_t timeUs = 0;
  };
  struct ShownFrame {
    int32_t position = 0;
    uint16_t counter = 0;
    int64_t timeUs = 0;
  };
  // A picture shown whose counter could not be read.
  struct UnreadPicture {
    int32_t position = 0;
    int64_t timeUs = 0;
  };
  struct Photo {
    uint64_t size = 0;
    std::string md5;
  };
  // A file the service confirmed holding, and where it stands among the file's lines.
  struct Upload {
    std::string batch;
    std::string file;
    uint64_t size = 0;
    std::string md5;
    size_t line = 0;
  };
  struct EmailedBatch {
    std::string batch;
    size_t line = 0;
  };

  // "line 3: <reason>" for each malformed line; the file itself unreadable gives one error and nothing else.
  std::vector<std::string> errors;
  std::vector<SentFrame> framesSent;
  std::vector<ShownFrame> framesShown;
  std::vector<UnreadPicture> picturesUnread;
  std::vector<Photo> photosSent;
  std::vector<Photo> photosReceived;
  std::vector<Upload> uploads;
  std::vector<EmailedBatch> batchesEmailed;

  static RunRecordFile read(const std::filesystem::path& file);
  static RunRecordFile parse(std::string_view text);

 private:
  // Adds the line's record; the reason it is malformed otherwise.
  std::string addLine(std::string_view line, size_t number);
};
