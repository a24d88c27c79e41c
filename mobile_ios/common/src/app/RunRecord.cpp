/*
 * Turns each event into a JSON object and appends it to one file. The event methods build the
 * object, and all of them end in write, which holds the lock only while the line goes out.
 */
#include "RunRecord.h"

#include "ClockSource.h"
#include "Md5.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

RunRecord::RunRecord(const std::filesystem::path& file) {
  // Cleared so that the message below cannot quote an error left by an earlier call.
  errno = 0;
  out.open(file, std::ios::trunc);
  if (!out) {
    throw std::runtime_error("cannot write the record file " + file.string() +
                             (errno ? std::string(": ") + std::strerror(errno) : ""));
  }
}

long long RunRecord::nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(platform::monotonicClock().now()).count();
}

void RunRecord::frameSent(uint16_t counter) {
  write({{"event", "frame_sent"}, {"counter", counter}, {"time_us", nowMicros()}});
}

void RunRecord::frameShown(int32_t position, uint16_t counter) {
  // The time is taken before write waits for the lock, so lines from different threads may stand
  // slightly out of time order. The count rises only after the line is written.
  write({{"event", "frame_shown"}, {"position", position}, {"counter", counter}, {"time_us", nowMicros()}});
  ++framesShown;
}

void RunRecord::pictureUnread(int32_t position) {
  write({{"event", "picture_unread"}, {"position", position}, {"time_us", nowMicros()}});
}

void RunRecord::photoSent(std::span<const uint8_t> photo) { this->photo("photo_sent", photo); }

void RunRecord::photoReceived(std::span<const uint8_t> photo) { this->photo("photo_received", photo); }

void RunRecord::fileUploaded(const FileUpload& file) {
  write({{"event", "file_uploaded"},
         {"batch", file.batch},
         {"file", file.fileName},
         {"size", file.length},
         {"md5", file.localDigest}});
}

void RunRecord::batchEmailed(const std::string& batch) { write({{"event", "batch_emailed"}, {"batch", batch}}); }

// Stores the size and MD5 rather than the bytes, so a photo sent and one received can be matched
// by digest.
void RunRecord::photo(const char* event, std::span<const uint8_t> photo) {
  const std::string_view bytes(reinterpret_cast<const char*>(photo.data()), photo.size());
  write({{"event", event}, {"size", photo.size()}, {"md5", platform::md5Hex(bytes)}});
}

// The indent of -1 keeps the object on one line, and JSON escapes line breaks within strings.
void RunRecord::write(const nlohmann::json& line) {
  // A name that is not UTF-8 is written with replacement characters rather than stopping the caller.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard guard(lock);
  // Flushed a line at a time: the run command reads the file while the program runs and after it is killed.
  out << text << '\n' << std::flush;
}
