#pragma once

#include "ReceivedPhotoObserver.h"
#include "UploadObserver.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

// The records of a run, one JSON object a line, for the run command to check and summarise:
//   {"event":"frame_sent","counter":12,"time_us":5012345}
//   {"event":"frame_shown","position":0,"counter":9,"time_us":5101234}
//   {"event":"picture_unread","position":0,"time_us":5167890}   (a picture shown whose counter could not be read)
//   {"event":"photo_sent","size":48213,"md5":"…"}
//   {"event":"photo_received","size":48213,"md5":"…"}
//   {"event":"file_uploaded","batch":"1700000000000","file":"1700000000100.jpg","size":48213,"md5":"…"}
//   {"event":"batch_emailed","batch":"1700000000000"}
// Times are the monotonic clock's, in microseconds. Any thread may record; lines never interleave.
class RunRecord : public ReceivedPhotoObserver, public UploadObserver {
 public:
  // Throws std::runtime_error when the file cannot be made.
  explicit RunRecord(const std::filesystem::path& file);
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  void frameSent(uint16_t counter);
  void frameShown(int32_t position, uint16_t counter);
  void pictureUnread(int32_t position);
  void photoSent(std::span<const uint8_t> photo);
  void photoReceived(std::span<const uint8_t> photo) override;
  void fileUploaded(const FileUpload& file) override;
  void batchEmailed(const std::string& batch) override;

  // Frames shown so far, their counter read.
  size_t shownFrames() const { return framesShown; }

 private:
  void photo(const char* event, std::span<const uint8_t> photo);
  void write(const nlohmann::json& line);
  static long long nowMicros();

  std::mutex lock;
  std::ofstream out;
  std::atomic<size_t> framesShown{0};
};
