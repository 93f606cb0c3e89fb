// What the download layer learns from a saved photo's own bytes: a content hash that tells two
// files with the same bytes, and the image type its first bytes announce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace download {

// A 64-bit hash of the file `name` in the folder `folderFd` (not followed when a link), as 16
// lower-case hex digits; nullopt when it cannot be read.
std::optional<std::string> hashFileAt(int folderFd, const std::string& name);
// The same hash of bytes in memory.
std::string hashBytes(std::string_view bytes);

// True when the two files of the folder hold the same bytes.
bool sameContentAt(int folderFd, const std::string& a, const std::string& b);

}  // namespace download
