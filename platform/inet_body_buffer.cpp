/*
 * Keeps one response body in a deque of blocks. The first sixteen blocks of a body are 64 KiB heap
 * blocks, and later ones are 2 MiB anonymous mappings. append() fills the last block, opens a new
 * one when it is full, and counts every byte against the limit. read() copies from the front block
 * and drops each block once it is fully read, so memory goes back while the caller copies. clear()
 * resets everything for the next body.
 */
#include "platform/inet_body_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform::inet {
namespace {

// The first kSmallBodyBlocks blocks of a body (1 MiB, a photo) are small, the rest huge-page
// sized.
constexpr std::size_t kBodyBlockSize = 64 * 1024;
constexpr std::size_t kSmallBodyBlocks = 16;
constexpr std::size_t kLargeBodyBlockSize = 2 * 1024 * 1024;

}  // namespace

// A failed malloc or mmap leaves data_ null; usable() reports this, and append() then refuses the
// body.
BodyBlock::BodyBlock(bool large) : capacity_(large ? kLargeBodyBlockSize : kBodyBlockSize) {
    if (!large) {
        data_ = static_cast<char*>(std::malloc(capacity_));
        return;
    }
    void* pages =
        ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return;
    data_ = static_cast<char*>(pages);
    ::madvise(data_, capacity_, MADV_HUGEPAGE);  // a hint: small pages work as well
}

BodyBlock::~BodyBlock() {
    if (data_ == nullptr)
        return;
    // Only large blocks have this capacity, so the capacity shows which allocator made the block
    // and which release call matches it.
    if (capacity_ == kLargeBodyBlockSize)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
}

BodyBlock::BodyBlock(BodyBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(other.capacity_) {}

void BodyBlock::append(const char* bytes, std::size_t count) {
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

bool BodyBuffer::append(const char* data, std::size_t size) noexcept {
    // Compares against the room left instead of adding first, so a huge size cannot overflow; with
    // limit 100 and 90 received, 11 bytes are refused and 10 are taken.
    if (size > limit_ - std::min(received_, limit_))
        return false;
    received_ += size;
    try {
        while (size > 0) {
            if (blocks_.empty() || blocks_.back().room() == 0) {
                // blocksMade_ counts every block of this body, so the seventeenth and later blocks
                // are large.
                blocks_.emplace_back(blocksMade_++ >= kSmallBodyBlocks);
                if (!blocks_.back().usable())
                    return false;
            }
            BodyBlock& block = blocks_.back();
            std::size_t take = std::min(size, block.room());
            block.append(data, take);
            data += take;
            size -= take;
            available_ += take;
        }
    } catch (const std::bad_alloc&) {
        return false;  // the queue itself could not grow
    }
    return true;
}

std::size_t BodyBuffer::read(char* buffer, std::size_t size) {
    std::size_t copied = 0;
    while (copied < size && !blocks_.empty()) {
        const BodyBlock& block = blocks_.front();
        std::size_t take = std::min(size - copied, block.size() - frontOffset_);
        std::memcpy(buffer + copied, block.data() + frontOffset_, take);
        copied += take;
        frontOffset_ += take;
        // Popping a used-up front block frees its memory at once.
        if (frontOffset_ == block.size()) {
            blocks_.pop_front();
            frontOffset_ = 0;
        }
    }
    available_ -= copied;
    return copied;
}

void BodyBuffer::clear() {
    blocks_.clear();
    blocksMade_ = 0;
    frontOffset_ = 0;
    available_ = 0;
    received_ = 0;
}

}  // namespace platform::inet
