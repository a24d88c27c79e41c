#include "WebClient.h"

void WebClient::updateFile(const std::optional<std::string>& digest, std::int32_t size) {
  if (!digest || m_files.empty()) return;
  m_files.front().headerDigest = *digest;
  m_files.front().offset = static_cast<std::uint32_t>(size);
}

void WebClient::handle_upload(const platform::JsonReader*) {}
