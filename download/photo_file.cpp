/*
 * Derives facts about a saved photo from its bytes alone. A Hasher buffers input into 32-byte
 * blocks that it mixes into four lanes, then finalizes them into 16 hex digits. hashBytes feeds it
 * one string, while hashFileAt streams a file opened through openRegular in 64 KiB reads.
 * sameContentAt confirms a hash match by reading two files side by side. imageTypeOf matches
 * signatures at fixed offsets, and isPlaceholderGif combines that type with gifSize and the
 * dimensions the list gave.
 */
#include "download/photo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace download {
namespace {

// A streaming 64-bit hash (four lanes of multiply-rotate over 8-byte words, then a final mix):
// fast enough to hash every photo as it is saved, and far from colliding for files that merely
// look alike. It is an index, not a proof: a match is confirmed by comparing the bytes.
class Hasher {
  public:
    // Bytes wait in block_ until 32 are there, so splitting an input across several add calls
    // gives the same hash as one call with all of it.
    void add(std::string_view bytes) {
        for (char c : bytes) {
            block_[used_++] = static_cast<unsigned char>(c);
            if (used_ == sizeof block_)
                mixBlock();
        }
        // The full length, buffered bytes included, seeds the finalization in hex().
        total_ += bytes.size();
    }

    // Reads the state without changing it: the four lanes, then the 0 to 31 bytes still buffered,
    // each folded in, then shift-xor and multiply rounds spread every bit.
    std::string hex() {
        std::uint64_t h = total_ * kPrime5;
        for (int lane = 0; lane < 4; ++lane)
            h = rotate(h ^ lanes_[lane] * kPrime2, 27) * kPrime1 + kPrime4;
        for (std::size_t i = 0; i < used_; ++i)
            h = rotate(h ^ block_[i] * kPrime5, 11) * kPrime1;
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        h ^= h >> 32;
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(16, '0');
        // Fills from the last digit backwards, four bits at a time, so the result is zero-padded
        // big-endian hex: h = 0xAB gives "00000000000000ab".
        for (int i = 15; i >= 0; --i, h >>= 4)
            out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
        return out;
    }

  private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
    static constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
    static constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

    // Callers pass only 11, 27 and 31, all within 1 to 63, where both shifts are defined.
    static std::uint64_t rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

    // Each lane reads its 8 bytes little-endian whatever the host order: bytes 01 02 … 08 make
    // 0x0807060504030201. Resetting used_ lets add refill the block from the start.
    void mixBlock() {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word = 0;
            for (int b = 7; b >= 0; --b)
                word = (word << 8) | block_[lane * 8 + b];
            lanes_[lane] = rotate(lanes_[lane] + word * kPrime2, 31) * kPrime1;
        }
        used_ = 0;
    }

    // Initial lane values; the last one wraps around in unsigned arithmetic.
    std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    unsigned char block_[32] = {};
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

// Closes the descriptor when it goes out of scope, so every early return in the readers below
// releases what openRegular opened; a negative fd means nothing to close.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

int openRegular(int folderFd, const std::string& name) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open of a
    // FIFO from blocking before fstat can reject it.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Only regular files pass; a directory, device or FIFO is closed and reported as -1, like a
    // failed open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `size` bytes; the count, 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        // Only EINTR is retried; a count, end of file or any other error goes back to the caller.
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

}  // namespace

std::string hashBytes(std::string_view bytes) {
    Hasher hasher;
    hasher.add(bytes);
    return hasher.hex();
}

std::optional<std::string> hashFileAt(int folderFd, const std::string& name) {
    const Fd file{openRegular(folderFd, name)};
    if (file.fd < 0)
        return std::nullopt;
    Hasher hasher;
    char buffer[65536];
    for (;;) {
        const ssize_t got = readSome(file.fd, buffer, sizeof buffer);
        // A read error partway through yields nullopt, never a hash of a prefix.
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return hasher.hex();
        hasher.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

bool sameContentAt(int folderFd, const std::string& a, const std::string& b) {
    const Fd fa{openRegular(folderFd, a)};
    const Fd fb{openRegular(folderFd, b)};
    if (fa.fd < 0 || fb.fd < 0)
        return false;
    char ba[65536];
    char bb[65536];
    for (;;) {
        // File a sets the pace: b is read until it has supplied as many bytes as this chunk of a,
        // because read may return fewer than asked.
        const ssize_t ga = readSome(fa.fd, ba, sizeof ba);
        if (ga < 0)
            return false;
        std::size_t gb = 0;
        while (gb < static_cast<std::size_t>(ga)) {
            const ssize_t got = readSome(fb.fd, bb + gb, static_cast<std::size_t>(ga) - gb);
            // If b ends or fails before matching a's chunk, b is shorter or unreadable, and the
            // files count as different.
            if (got <= 0)
                return false;
            gb += static_cast<std::size_t>(got);
        }
        if (std::memcmp(ba, bb, gb) != 0)
            return false;
        // a has ended, so the files match only if b has nothing left too, which a one-byte read
        // that returns 0 shows.
        if (ga == 0) {
            char extra;
            return readSome(fb.fd, &extra, 1) == 0;
        }
    }
}

namespace {

// The largest side of the service's stand-in image, and the size below which a GIF is one.
constexpr int kPlaceholderSide = 96;
constexpr std::uint64_t kPlaceholderBytes = 2048;

bool startsWith(std::string_view bytes, std::size_t at, std::string_view magic) {
    // Bounds come first, so a short body never matches: a 10-byte "RIFF…" body fails the check at
    // offset 8 because 10 < 8 + 4.
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

}  // namespace

std::optional<ImageType> imageTypeOf(std::string_view b) {
    using namespace std::string_view_literals;
    // Checks run in order and the first match wins.
    if (startsWith(b, 0, "\xFF\xD8\xFF"sv))
        return ImageType::jpeg;
    if (startsWith(b, 0, "\x89PNG\r\n\x1A\n"sv))
        return ImageType::png;
    if (startsWith(b, 0, "GIF87a"sv) || startsWith(b, 0, "GIF89a"sv))
        return ImageType::gif;
    if (startsWith(b, 0, "RIFF"sv) && startsWith(b, 8, "WEBP"sv))
        return ImageType::webp;
    // An ISO media file whose brand is one of HEIF's.
    if (startsWith(b, 4, "ftyp"sv) && b.size() >= 12) {
        const std::string_view brand = b.substr(8, 4);
        for (const std::string_view heif :
             {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv, "hevx"sv, "mif1"sv, "msf1"sv})
            if (brand == heif)
                return ImageType::heic;
        // Any other brand of an ftyp file is reported as MP4.
        return ImageType::mp4;
    }
    return std::nullopt;
}

std::string_view endingOf(ImageType type) {
    // Indexes by the enumerator's position, so kPhotoEndings must keep the order of ImageType.
    return kPhotoEndings[static_cast<int>(type)];
}

std::string_view photoEndingOf(std::string_view name) {
    // The name must be longer than the ending, so ".png" alone yields "".
    for (const std::string_view ending : kPhotoEndings)
        if (name.size() > ending.size() && name.ends_with(ending))
            return ending;
    return {};
}

std::optional<std::pair<int, int>> gifSize(std::string_view b) {
    if (b.size() < 10)
        return std::nullopt;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    // The logical screen width and height are 16-bit little-endian values at offsets 6 to 9: bytes
    // 0x40 0x01 at 6 and 7 give a width of 320. The signature itself is not checked here.
    return std::pair<int, int>{at(6) | at(7) << 8, at(8) | at(9) << 8};
}

bool isPlaceholderGif(std::string_view firstBytes, std::uint64_t bodyBytes, int listedWidth,
                      int listedHeight) {
    if (imageTypeOf(firstBytes) != ImageType::gif)
        return false;
    // With no listed size (0 by 0), max is 0, so a GIF is never flagged when the list gave no
    // dimensions.
    if (std::max(listedWidth, listedHeight) <= kPlaceholderSide)
        return false;  // the list promised nothing larger: a GIF of that size is the photo
    const std::optional<std::pair<int, int>> own = gifSize(firstBytes);
    const bool small = own && own->first <= kPlaceholderSide && own->second <= kPlaceholderSide;
    // Either test suffices: with 800x600 listed, a 500x500 GIF of 1500 bytes counts; a header too
    // short for gifSize leaves only the byte count to decide.
    return small || bodyBytes < kPlaceholderBytes;
}

}  // namespace download
