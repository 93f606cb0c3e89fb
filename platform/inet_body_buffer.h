// The body of one response as the HTTP layer keeps it until the caller reads it: a queue of
// pieces handed back to the system as they are read, so that a large body is never held twice
// while the caller copies it out, and a limit beyond which a body is refused.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>

namespace platform::inet {

// One piece of a body: the first pieces of a body (a photo) are small and come from the heap;
// the pieces of a large body have pages of their own that go back to the system the moment
// the piece is read. Large pieces ask for huge pages, which fault in a few steps.
class BodyBlock {
  public:
    explicit BodyBlock(bool large);
    ~BodyBlock();
    BodyBlock(BodyBlock&& other) noexcept;
    BodyBlock& operator=(BodyBlock&&) = delete;
    BodyBlock(const BodyBlock&) = delete;

    bool usable() const { return data_ != nullptr; }
    std::size_t size() const { return size_; }
    std::size_t room() const { return capacity_ - size_; }
    const char* data() const { return data_; }
    void append(const char* bytes, std::size_t count);

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_;
};

class BodyBuffer {
  public:
    // Bytes a body may have at most; beyond it append() refuses. No limit unless set.
    void setLimit(std::size_t limit) { limit_ = limit; }

    // False, with the buffer as it was before the call or partly filled, when the body would
    // pass the limit or no memory is left: the transfer is then abandoned, never the process.
    bool append(const char* data, std::size_t size) noexcept;
    // Copies up to `size` bytes out and releases the pieces that are used up.
    std::size_t read(char* buffer, std::size_t size);
    std::size_t available() const { return available_; }
    void clear();

  private:
    std::deque<BodyBlock> blocks_;
    std::size_t frontOffset_ = 0;  // bytes of blocks_.front() already read
    std::size_t blocksMade_ = 0;   // for this body, read or not
    std::size_t available_ = 0;
    std::size_t received_ = 0;  // for this body, read or not
    std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace platform::inet
