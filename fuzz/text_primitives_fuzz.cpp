// Fuzzes the primitive text operations and checks what must hold for every input: searches agree
// with a plain character-by-character walk, splitting and joining give the text back, cutting
// never returns more than asked for, and nothing reads out of bounds or overflows.
//
// Input: 16 bytes giving two 64-bit integers (start or count arguments, extremes included), one
// flag byte, then text, needle and replacement separated by zero bytes (a Text holds no zero).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/primitives.h"

namespace {

using fuzz_support::check;
using fuzz_support::isLead;
using fuzz_support::readInt64;

// Folds only the ASCII letters A to Z to lower case by adding 32 (for example 'Q', 0x51, becomes
// 'q', 0x71). Every other byte compares as itself, so the reference search ignores case for ASCII
// letters and nothing else.
unsigned char fold(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

bool matchesAt(const Text& text, std::size_t i, const Text& needle, bool ignoreCase) {
    // Callers pass i < text.size(), so the subtraction never wraps. The length check keeps text[i
    // + j] inside the text when the needle would run past its end.
    if (text.size() - i < needle.size()) {
        return false;
    }
    for (std::size_t j = 0; j < needle.size(); ++j) {
        const bool same =
            ignoreCase ? fold(text[i + j]) == fold(needle[j]) : text[i + j] == needle[j];
        if (!same) {
            return false;
        }
    }
    return true;
}

// Every match position (0-based) met when walking characters from `from`, one character at a
// time after each candidate, matches included.
std::vector<std::size_t> walkMatches(const Text& text, const Text& needle, std::size_t from,
                                     bool ignoreCase) {
    std::vector<std::size_t> found;
    // The step follows isLead, treating a lead byte and the byte after it as one character, so a
    // candidate never begins on the second byte of a pair. checkSearches expects findText to skip
    // such positions the same way.
    for (std::size_t i = from; i < text.size(); i += isLead(text[i]) ? 2 : 1) {
        if (matchesAt(text, i, needle, ignoreCase)) {
            found.push_back(i);
        }
    }
    return found;
}

// Puts the delimiter only between neighbours, so one piece gives the piece itself and no pieces
// give "".
Text join(const TextArray& pieces, const Text& delimiter) {
    Text joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        joined += (i == 0 ? "" : delimiter) + pieces[i];
    }
    return joined;
}

// Finds a space, or the byte pair "\xA1\xA1", only where a character begins, stepping like
// walkMatches. The same pair straddling two characters does not count.
bool hasSpaceAtCharacterStart(const Text& text) {
    for (std::size_t i = 0; i < text.size(); i += isLead(text[i]) ? 2 : 1) {
        if (text[i] == ' ' || (i + 1 < text.size() && text.compare(i, 2, "\xA1\xA1") == 0)) {
            return true;
        }
    }
    return false;
}

void checkSearches(const Text& text, const Text& needle, Pos start, bool ignoreCase) {
    const Pos found = text::findText(text, needle, start, ignoreCase);
    // Positions are 1-based and a start below 1 counts as 1. A start past the last byte must give
    // -1 even for an empty needle. Otherwise an empty needle is found at 1 whatever the start:
    // start 5 on a 10-byte text still gives 1.
    const Pos from = start < 1 ? 1 : start;
    if (from > text::textLength(text)) {
        check(found == -1);
    } else if (needle.empty()) {
        check(found == 1);
    } else {
        // The walk begins at the 0-based index from - 1, and its first hit plus 1 is the expected
        // answer. For example, a first match at index 3 means findText must return 4.
        const auto all = walkMatches(text, needle, static_cast<std::size_t>(from - 1), ignoreCase);
        check(found == (all.empty() ? -1 : static_cast<Pos>(all.front()) + 1));
    }
    // The reverse search must give the last match of a full walk, overlaps included. For "aaa" and
    // needle "aa", the walk meets indices 0 and 1, so the answer is 2.
    const Pos last = text::findTextReverse(text, needle, ignoreCase);
    if (text.empty()) {
        check(last == -1);
    } else if (needle.empty()) {
        check(last == 1);
    } else {
        const auto all = walkMatches(text, needle, 0, ignoreCase);
        check(last == (all.empty() ? -1 : static_cast<Pos>(all.back()) + 1));
    }
}

void checkReplaceAndSplit(const Text& text, const Text& needle, const Text& replacement,
                          std::int64_t count) {
    // Replacing the needle by itself must give the text back, and removing it can only shrink the
    // text.
    check(text::replaceSubtext(text, needle, needle, std::nullopt, true) == text);
    const Text removed = text::replaceSubtext(text, needle, "", std::nullopt, true);
    check(removed.size() <= text.size());
    // The caller makes count non-negative, so limit is 0 to 7 and the parity of count picks the
    // flag. A limit of 0 or an empty needle must leave the text unchanged.
    const int limit = static_cast<int>(count % 8);
    const Text some = text::replaceSubtext(text, needle, replacement, limit, count % 2 == 0);
    if (limit == 0 || needle.empty()) {
        check(some == text);
    }

    // Splitting "" gives no pieces, and an empty needle gives the whole text as one piece.
    // Otherwise joining must rebuild the text, allowing for a dropped trailing delimiter: "a;b;"
    // may split into "a" and "b".
    const TextArray pieces = text::splitText(text, needle);
    if (text.empty()) {
        check(pieces.empty());
    } else if (needle.empty()) {
        check(pieces.size() == 1 && pieces[0] == text);
    } else {
        const Text joined = join(pieces, needle);
        check(joined == text || joined + needle == text);
        // Splitting and replacing the delimiter find the same matches.
        check(join(pieces, "\x01") ==
                  text::replaceSubtext(text, needle, "\x01", std::nullopt, true) ||
              join(pieces, "\x01") + "\x01" ==
                  text::replaceSubtext(text, needle, "\x01", std::nullopt, true));
    }
}

void checkSpacesAndCase(const Text& text, const Text& other) {
    // The trimmed text must be a piece of the text, no longer than it, and must trim to itself.
    const Text trimmed = text::trimSpaces(text);
    check(trimmed.size() <= text.size());
    check(text.find(trimmed) != Text::npos);
    check(text::trimSpaces(trimmed) == trimmed);
    const Text compact = text::removeAllSpaces(text);
    check(compact.size() <= text.size());
    check(!hasSpaceAtCharacterStart(compact));

    // Lower-casing keeps the length and changes nothing the second time. With the flag false,
    // compareText must find a text equal to its lower-cased form.
    const Text lower = text::toLowerText(text);
    check(lower.size() == text.size());
    check(text::toLowerText(lower) == lower);
    check(text::compareText(text, lower, false) == 0);
    check(text::compareText(text, text, true) == 0);
    // With the flag true, swapping the arguments must flip the sign, and 0 must come exactly when
    // the bytes are equal.
    const int ab = text::compareText(text, other, true);
    const int ba = text::compareText(other, text, true);
    check((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0));
    check((ab == 0) == (text == other));
}

// Each cut must be no longer than the count asked for, where a negative count allows nothing. It
// must also be no longer than the text and must occur in it: leftText with count 10 on a
// 3-character text returns at most 3 characters.
void checkCutting(const Text& text, Pos a, Pos b) {
    const Pos length = text::textLength(text);
    const auto within = [&](const Text& piece, Pos limit) {
        return text::textLength(piece) <= (limit < 0 ? 0 : limit) &&
               text::textLength(piece) <= length && text.find(piece) != Text::npos;
    };
    check(within(text::leftText(text, a), a));
    check(within(text::rightText(text, a), a));
    check(within(text::midText(text, a, b), b));
    const Text rest = text::replaceRange(text, a, b);
    check(rest.size() <= text.size());
    // A count of zero or less, or a start past the end, must leave the text unchanged.
    if (b <= 0 || a > length) {
        check(rest == text);
    }
    check(text::bytesToText(text).size() <= text.size());
    check(text::leftBytes(text, a).size() <= text.size());
}

// Parsing the arbitrary text only has to return. The 64-bit value keeps its low 32 bits, so both
// parsers must read back intToText of every int32 value, including the most negative one.
void checkNumbers(const Text& text, std::int64_t n) {
    (void)text::textToInt(text);
    (void)text::textToNumber(text);
    const auto v = static_cast<std::int32_t>(n);
    check(text::textToInt(text::intToText(v)) == v);
    check(text::textToNumber(text::intToText(v)) == static_cast<double>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // 17 bytes hold two 8-byte integers and the flag byte; shorter inputs are skipped.
    constexpr std::size_t kHeader = 17;
    if (size < kHeader) {
        return 0;
    }
    const std::int64_t a = readInt64(data);
    const std::int64_t b = readInt64(data + 8);
    const bool ignoreCase = (data[16] & 1) != 0;
    const std::vector<Text> fields = fuzz_support::zeroSeparatedFields(
        std::string_view(reinterpret_cast<const char*>(data + kHeader), size - kHeader), 3);
    const Text& text = fields[0];
    const Text& needle = fields[1];
    const Text& replacement = fields[2];

    checkSearches(text, needle, a, ignoreCase);
    // Negatives are halved before being negated because negating the most negative int64
    // overflows; for example, -7 becomes 3.
    checkReplaceAndSplit(text, needle, replacement, b < 0 ? -(b / 2) : b);
    checkSpacesAndCase(text, needle);
    // a and b reach the cutters unchanged, so extreme starts and counts are tried.
    checkCutting(text, a, b);
    checkNumbers(text, a);
    return 0;
}
