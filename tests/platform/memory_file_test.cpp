/*
 * Tests how the in-memory file stores arrays of byte strings. An array written with writeArray
 * reads back whole with readArray from the same place. Any truncated or garbled stored bytes make
 * the read fail and leave the position unchanged. A closed file neither reads nor writes, and a
 * concurrent rewrite never lets a reader see a mix of two arrays. The helpers convert between an
 * array and its raw stored bytes through a fresh file, and each must call moveToStart before
 * reading back what it just wrote.
 */
#include "platform/memory_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::MemoryFile;
using Array = MemoryFile::ByteStrings;

// Puts the lowest byte first and keeps only width bytes; for example, littleEndian(4, 8) is the
// byte 4 followed by seven zero bytes, and higher bytes beyond width are dropped.
std::string littleEndian(std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The stored bytes of an array, as the file itself produced them.
std::string storedForm(const Array& array) {
    auto file = MemoryFile::open();
    file->writeArray(array);
    file->moveToStart();
    // Reading size() bytes from the start takes every stored byte of the single array just
    // written.
    return file->readBytes(file->size()).value();
}

std::optional<Array> readFromBytes(const std::string& bytes) {
    auto file = MemoryFile::open();
    file->writeBytes(bytes);
    file->moveToStart();
    return file->readArray();
}

struct RoundTripCase {
    const char* name;
    Array array;
};

// Each parameter is written once and read back from the start of a new file.
class MemoryFileRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(MemoryFileRoundTrip, ReadFromTheStartGivesBackEveryMemberWhole) {
    auto file = MemoryFile::open();
    ASSERT_TRUE(file->writeArray(GetParam().array));
    file->moveToStart();
    std::optional<Array> back = file->readArray();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, GetParam().array);
    // The read moved past the array; nothing follows it.
    EXPECT_FALSE(file->readArray().has_value());
}

// The name of each case becomes the test name, so names must stay unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Arrays, MemoryFileRoundTrip,
    testing::Values(RoundTripCase{"NoMembers", {}}, RoundTripCase{"OneEmptyMember", {""}},
                    RoundTripCase{"SevenEmptyMembers", Array(7)},
                    RoundTripCase{"ZeroBytesInsideAndAtTheEnds",
                                  {std::string("\0a\0", 3), std::string(5, '\0'), "x"}},
                    RoundTripCase{"AllByteValues", {[] {
                                      std::string all;
                                      for (int b = 0; b < 256; ++b)
                                          all += static_cast<char>(b);
                                      return all;
                                  }()}},
                    RoundTripCase{"BigMemberBetweenSmallOnes",
                                  {"GET", std::string(3 * 1024 * 1024 + 7, 'b'), "", "\xD5\xE6"}},
                    RoundTripCase{"ManyMembers", Array(10000, "m")}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(MemoryFile, WritingAtTheStartReplacesWhatTheNextReadReturns) {
    const Array longer{"http://a.example/", "GET", "", "", std::string(4096, 'p'), "c=1", "y"};
    const Array shorter{"body", "k=v;"};
    // Both orders are run: longer then shorter checks that bytes left over past the shorter array
    // do not leak into its read, and shorter then longer checks that the file grows.
    for (const auto& [first, second] : {std::pair{longer, shorter}, std::pair{shorter, longer}}) {
        auto file = MemoryFile::open();
        ASSERT_TRUE(file->writeArray(first));
        file->moveToStart();
        ASSERT_TRUE(file->writeArray(second));
        file->moveToStart();
        EXPECT_EQ(file->readArray(), second);
    }
}

TEST(MemoryFile, ArraysWrittenOneAfterAnotherAreReadInOrder) {
    auto file = MemoryFile::open();
    ASSERT_TRUE(file->writeArray({"one"}));
    ASSERT_TRUE(file->writeArray({"two", ""}));
    file->moveToStart();
    EXPECT_EQ(file->readArray(), Array{"one"});
    EXPECT_EQ(file->readArray(), (Array{"two", ""}));
}

// Every prefix length from 0 up to one short of the full size must fail, and the untouched bytes
// must succeed, so the failures come from the cut alone.
TEST(MemoryFile, EveryTruncationOfAStoredArrayFailsToRead) {
    const std::string stored = storedForm({"url", std::string("a\0b", 3), "", "tail"});
    for (std::size_t length = 0; length < stored.size(); ++length)
        EXPECT_FALSE(readFromBytes(stored.substr(0, length)).has_value()) << "length " << length;
    EXPECT_TRUE(readFromBytes(stored).has_value());
}

struct GarbledCase {
    const char* name;
    std::string bytes;
};

class MemoryFileGarbled : public testing::TestWithParam<GarbledCase> {};

// Declared sizes far beyond the data must fail cleanly, never try to allocate them.
TEST_P(MemoryFileGarbled, ReadFailsAndLeavesThePositionWhereItWas) {
    auto file = MemoryFile::open();
    file->writeBytes(GetParam().bytes);
    file->moveToStart();
    EXPECT_FALSE(file->readArray().has_value());
    // Still at the start: the same bytes read raw from here.
    EXPECT_EQ(file->readBytes(GetParam().bytes.size()), GetParam().bytes);
}

// These cases build the stored layout by hand: a 4-byte member count, then for each member an
// 8-byte length followed by that many bytes. Each case declares more data than is present, either
// through the count or through one of the lengths.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MemoryFileGarbled,
    testing::Values(
        GarbledCase{"HugeMemberCount", littleEndian(0xFFFFFFFF, 4) + littleEndian(1, 8) + "x"},
        GarbledCase{"MoreMembersThanLengthFields",
                    littleEndian(3, 4) + littleEndian(0, 8) + littleEndian(0, 8)},
        GarbledCase{"HugeMemberLength", littleEndian(1, 4) + littleEndian(~0ULL, 8) + "abc"},
        GarbledCase{"LengthPastTheEndByOne", littleEndian(1, 4) + littleEndian(4, 8) + "abc"},
        GarbledCase{"SecondMemberCutShort",
                    littleEndian(2, 4) + littleEndian(1, 8) + "a" + littleEndian(1u << 31, 8)},
        GarbledCase{"ShortCount", std::string("\x01\x00", 2)}),
    [](const testing::TestParamInfo<GarbledCase>& info) { return info.param.name; });

// Data written before close() is not kept: size() then reports 0.
TEST(MemoryFile, AClosedFileNeitherReadsNorWrites) {
    auto file = MemoryFile::open();
    ASSERT_TRUE(file->writeArray({"kept"}));
    file->close();
    file->moveToStart();
    EXPECT_FALSE(file->readArray().has_value());
    EXPECT_FALSE(file->writeArray({"late"}));
    EXPECT_FALSE(file->isOpen());
    EXPECT_EQ(file->size(), 0u);
}

// One thread keeps rewriting the array at the start while another keeps reading from the start:
// a read sees a whole array that was written, or fails because the writer moved the position,
// never a mixture.
TEST(MemoryFile, ConcurrentWritesAndReadsNeverSeeAHalfWrittenArray) {
    const Array a{std::string(5000, 'a'), "1"};
    const Array b{"b", std::string(7000, 'b'), "2"};
    auto file = MemoryFile::open();
    ASSERT_TRUE(file->writeArray(a));
    std::atomic<bool> stop{false};
    // The writer alternates, writing b on even turns and a on odd turns, until stop is set. Its
    // moveToStart can move the reader's position in the middle of a read.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            file->moveToStart();
            file->writeArray(i % 2 == 0 ? b : a);
        }
    });
    // Reads that fail are skipped, and only reads that succeed are checked against the two arrays.
    for (int i = 0; i < 2000; ++i) {
        file->moveToStart();
        if (auto read = file->readArray()) {
            EXPECT_TRUE(*read == a || *read == b);
        }
    }
    stop = true;
    writer.join();
    // Once the writer has been joined, nothing else moves the position, so this read must succeed.
    file->moveToStart();
    auto last = file->readArray();
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(*last == a || *last == b);
}

}  // namespace
