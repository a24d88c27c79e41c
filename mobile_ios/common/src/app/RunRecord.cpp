#include "RunRecord.h"

#include "ClockSource.h"
#include "Md5.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

RunRecord::RunRecord(const std::filesystem::path& file) : out(file, std::ios::trunc) {
  if (!out) throw std::runtime_error("cannot write the record file " + file.string());
}

long long RunRecord::nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(platform::monotonicClock().now()).count();
}

void RunRecord::frameSent(uint16_t counter) {
  write(nlohmann::json{{"event", "frame_sent"}, {"counter", counter}, {"time_us", nowMicros()}}.dump());
}

void RunRecord::frameShown(int32_t position, uint16_t counter) {
  write(nlohmann::json{{"event", "frame_shown"}, {"position", position}, {"counter", counter}, {"time_us", nowMicros()}}
            .dump());
  ++framesShown;
}

void RunRecord::photoSent(std::span<const uint8_t> photo) {
  const std::string_view bytes(reinterpret_cast<const char*>(photo.data()), photo.size());
  write(nlohmann::json{{"event", "photo_sent"}, {"size", photo.size()}, {"md5", platform::md5Hex(bytes)}}.dump());
}

void RunRecord::write(const std::string& line) {
  std::lock_guard guard(lock);
  // Flushed a line at a time: the run command reads the file while the program runs and after it is killed.
  out << line << '\n' << std::flush;
}
