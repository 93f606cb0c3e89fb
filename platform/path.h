// A file-system path: the bytes the system calls get (UTF-8 on this system), kept apart from
// the program's GBK text. Both are strings of bytes, so without a type of its own a GBK album ID
// could reach open() unconverted, or a path could be shown as if it were GBK; a Path is made
// only on purpose (explicit construction) and gives its bytes back only on purpose (string(),
// c_str()).
#pragma once

#include <compare>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class Path {
  public:
    Path() = default;
    explicit Path(std::string bytes) : bytes_(std::move(bytes)) {}
    explicit Path(const char* bytes) : bytes_(bytes) {}

    // The path's bytes as they are, for system calls and for messages that show the path.
    const std::string& string() const { return bytes_; }
    const char* c_str() const { return bytes_.c_str(); }
    bool empty() const { return bytes_.empty(); }

    // The entry `name` (file-system bytes) inside this folder: the path + "/" + name, always
    // with one "/" added, so that "" / "a" is "/a" and a trailing "/" is kept as it is.
    friend Path operator/(const Path& folder, std::string_view name) {
        std::string joined;
        joined.reserve(folder.bytes_.size() + 1 + name.size());
        joined.append(folder.bytes_).append(1, '/').append(name);
        return Path(std::move(joined));
    }

    // The last part, after the last "/" (the whole path when there is none).
    std::string fileName() const {
        const std::size_t slash = bytes_.rfind('/');
        return slash == std::string::npos ? bytes_ : bytes_.substr(slash + 1);
    }
    // What comes before the last "/"; "." when there is none.
    Path parent() const {
        const std::size_t slash = bytes_.rfind('/');
        return slash == std::string::npos ? Path(".") : Path(bytes_.substr(0, slash));
    }

    // Byte by byte, as the file system compares names.
    friend bool operator==(const Path&, const Path&) = default;
    friend std::strong_ordering operator<=>(const Path&, const Path&) = default;

    // For test failure messages and logs.
    friend std::ostream& operator<<(std::ostream& out, const Path& path) {
        return out << path.bytes_;
    }

  private:
    std::string bytes_;
};

}  // namespace platform
