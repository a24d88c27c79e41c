#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name under which a document the remote side sent is stored in the photos folder: the last component of the
// name it gave. None for a name that is empty, "." or "..", or that holds NUL or another control character, so
// that nothing lands outside that folder.
std::optional<std::string> receivedFileName(std::string_view name);
