#include "download/album_folder.h"

#include <sys/stat.h>

#include <algorithm>

#include "download/photo_file.h"
#include "text/codepage.h"

namespace download {

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

bool isForbiddenSingleByte(unsigned char byte) {
    return byte == '/' || byte == '\\' || isControl(byte);
}

// Walks the text a character at a time: a byte of 0x80 or above and the byte after it are one
// character, so a "\" that is the second byte of a Chinese character does not count.
bool gbkTextIsSafe(const Text& albumId) {
    for (std::size_t i = 0; i < albumId.size(); ++i) {
        const auto byte = static_cast<unsigned char>(albumId[i]);
        if (byte >= 0x80)
            ++i;
        else if (isForbiddenSingleByte(byte))
            return false;
    }
    return true;
}

// An invalid GBK sequence may decode to a lone "/" after all; the name the file system gets is
// what decides.
bool fileNameIsSafe(const std::string& utf8) {
    if (utf8.empty() || utf8 == "." || utf8 == "..")
        return false;
    return std::none_of(utf8.begin(), utf8.end(), [](char c) {
        return isForbiddenSingleByte(static_cast<unsigned char>(c));
    });
}

}  // namespace

bool isSafeAlbumId(const Text& albumId) {
    // A leading "." also covers "." and "..", and keeps hidden folders such as ".config" (and
    // the album folder's own ".qzone-album" files) out of reach.
    if (albumId.empty() || albumId[0] == '.')
        return false;
    return gbkTextIsSafe(albumId) && fileNameIsSafe(text::gbkToUtf8(albumId));
}

platform::Path albumFolderPath(const platform::Path& runDirectoryPath, const Text& albumId) {
    return runDirectoryPath / text::gbkToUtf8(albumId);
}

std::string photoFileName(std::size_t number) {
    return std::to_string(number) + ".jpg";
}

std::optional<std::string> existingPhotoName(const platform::Path& folder, std::size_t number) {
    for (const std::string_view ending : kPhotoEndings) {
        std::string name = std::to_string(number) + std::string(ending);
        struct stat info {};
        if (::lstat((folder / name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size > 0)
            return name;
    }
    return std::nullopt;
}

}  // namespace download
