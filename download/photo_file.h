// What the download layer learns from a saved photo's own bytes: a content hash that tells two
// files with the same bytes, and the image type its first bytes announce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace download {

// A 64-bit hash of the file `name` in the folder `folderFd` (not followed when a link), as 16
// lower-case hex digits; nullopt when it cannot be read.
std::optional<std::string> hashFileAt(int folderFd, const std::string& name);
// The same hash of bytes in memory.
std::string hashBytes(std::string_view bytes);

// True when the two files of the folder hold the same bytes.
bool sameContentAt(int folderFd, const std::string& a, const std::string& b);

// The types an album's file may have, each saved under its own ending (in this order): the
// image types of photos, and MP4 for an album's videos.
enum class ImageType { jpeg, png, gif, webp, heic, mp4 };
inline constexpr std::string_view kPhotoEndings[] = {".jpg",  ".png",  ".gif",
                                                     ".webp", ".heic", ".mp4"};

// The type the first bytes of a body announce (16 are enough); nullopt when they are none of
// these types (an HTML page, an error text). An ISO media file is HEIC when its brand is one of
// HEIF's, else MP4.
std::optional<ImageType> imageTypeOf(std::string_view firstBytes);
// ".jpg", ".png", ".gif", ".webp", ".heic", ".mp4".
std::string_view endingOf(ImageType type);
// The ending of a photo file name ("3.png" -> ".png"), "" when it has none of the above.
std::string_view photoEndingOf(std::string_view name);

// A GIF's own width and height (its logical screen); nullopt when the bytes are too short.
std::optional<std::pair<int, int>> gifSize(std::string_view firstBytes);

// True when a GIF body is the service's small stand-in for a protected photo: the list
// promised a photo larger than 96 pixels, and what came is a GIF of at most 96x96 or under
// 2 KiB. `listedWidth`/`listedHeight` are 0 when the list gave none.
bool isPlaceholderGif(std::string_view firstBytes, std::uint64_t bodyBytes, int listedWidth,
                      int listedHeight);

}  // namespace download
