/*
 * Reads a run's record file into typed lists, one per kind of event. read() loads the bytes and
 * hands them to parse(), which cuts them into lines and gives each to addLine(). That method
 * either appends one record or returns the reason it did not, and parse() files the reason under
 * the line's number. A bad line therefore never stops the reading, and the records keep the order
 * of the file.
 */
#include "RunRecordFile.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace {

using Json = nlohmann::json;

// The largest whole number a record holds: a time in microseconds or a size.
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// Gives the field only when it is an integer within the bounds, both included. A missing key, a
// text, or a number written as 5.0 gives none.
std::optional<int64_t> wholeNumber(const Json& object, const char* key, int64_t lowest, int64_t highest) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  int64_t value = 0;
  if (found->is_number_unsigned()) {
    const uint64_t unsignedValue = found->get<uint64_t>();
    // Compared while still unsigned: a value above the signed maximum would turn negative in the
    // cast below.
    if (unsignedValue > static_cast<uint64_t>(kLargest)) return std::nullopt;
    value = static_cast<int64_t>(unsignedValue);
  } else if (found->is_number_integer()) {
    value = found->get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

std::optional<std::string> text(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Upper-case digits are refused, as digests are later compared as plain text.
bool isMd5(const std::string& value) {
  return value.size() == 32 &&
         value.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string missing(const char* key, const char* what) { return std::string("no ") + key + " (" + what + ")"; }

}  // namespace

RunRecordFile RunRecordFile::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  // Streaming an empty file buffer sets the failure bit on the output stream, so an empty file is
  // reported as unreadable too.
  if (!in || !(bytes << in.rdbuf())) {
    RunRecordFile unreadable;
    unreadable.errors.push_back("cannot be read: " + file.string());
    return unreadable;
  }
  return parse(bytes.str());
}

RunRecordFile RunRecordFile::parse(std::string_view text) {
  RunRecordFile record;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a newline the rest of the text is the last line, and the empty view ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before empty lines are skipped, so the numbers match those an editor shows.
    ++number;
    // A file cut while the program wrote it ends without its last newline: that line counts too.
    if (line.empty()) continue;
    const std::string reason = record.addLine(line, number);
    if (!reason.empty()) record.errors.push_back("line " + std::to_string(number) + ": " + reason);
  }
  return record;
}

std::string RunRecordFile::addLine(std::string_view line, size_t number) {
  // Checked before the parse, so an overlong line costs no parsing.
  if (line.size() > kLongestLine) return "longer than " + std::to_string(kLongestLine) + " bytes";
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // tests.
  const Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return "not a JSON object";
  const std::optional<std::string> event = text(object, "event");
  if (!event) return missing("event", "text");

  if (*event == "frame_sent" || *event == "frame_shown") {
    // The bounds make the later cast to 16 bits lossless.
    const std::optional<int64_t> counter = wholeNumber(object, "counter", 0, 0xFFFF);
    if (!counter) return missing("counter", "0 to 65535");
    const std::optional<int64_t> time = wholeNumber(object, "time_us", 0, kLargest);
    if (!time) return missing("time_us", "microseconds");
    if (*event == "frame_sent") {
      // The record is added only once each field has passed, so a malformed line leaves nothing
      // half-filled behind.
      framesSent.push_back({static_cast<uint16_t>(*counter), *time});
      return {};
    }
    const std::optional<int64_t> position = wholeNumber(object, "position", 0, 63);
    if (!position) return missing("position", "0 to 63");
    framesShown.push_back({static_cast<int32_t>(*position), static_cast<uint16_t>(*counter), *time});
    return {};
  }

  if (*event == "picture_unread") {
    const std::optional<int64_t> time = wholeNumber(object, "time_us", 0, kLargest);
    if (!time) return missing("time_us", "microseconds");
    const std::optional<int64_t> position = wholeNumber(object, "position", 0, 63);
    if (!position) return missing("position", "0 to 63");
    picturesUnread.push_back({static_cast<int32_t>(*position), *time});
    return {};
  }

  if (*event == "photo_sent" || *event == "photo_received" || *event == "file_uploaded") {
    const std::optional<int64_t> size = wholeNumber(object, "size", 0, kLargest);
    if (!size) return missing("size", "bytes");
    const std::optional<std::string> md5 = text(object, "md5");
    if (!md5 || !isMd5(*md5)) return missing("md5", "32 lower-case hexadecimal digits");
    // The three events share size and MD5; only an upload also needs its batch and file, and keeps
    // its line number.
    if (*event == "photo_sent") {
      photosSent.push_back({static_cast<uint64_t>(*size), *md5});
    } else if (*event == "photo_received") {
      photosReceived.push_back({static_cast<uint64_t>(*size), *md5});
    } else {
      const std::optional<std::string> batch = text(object, "batch");
      if (!batch || batch->empty()) return missing("batch", "text");
      const std::optional<std::string> file = text(object, "file");
      if (!file || file->empty()) return missing("file", "text");
      uploads.push_back({*batch, *file, static_cast<uint64_t>(*size), *md5, number});
    }
    return {};
  }

  if (*event == "batch_emailed") {
    const std::optional<std::string> batch = text(object, "batch");
    if (!batch || batch->empty()) return missing("batch", "text");
    // The line number lets a reader of the records tell whether an upload came before this e-mail,
    // since neither event keeps a time.
    batchesEmailed.push_back({*batch, number});
    return {};
  }
  // An event of a new kind needs its own branch above, or each of its lines becomes an error.
  return "unknown event";
}
