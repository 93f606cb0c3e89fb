// Fuzzes the reading of an album-ID file (qzone-album -i FILE) and checks what holds for any
// file: every ID is trimmed, non-empty, one line, no comment, and there are no more IDs than
// lines.
//
// Input: the file's bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "cli/options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz_support::check;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> ids = cli::albumIdsFromText(text);
    check(ids.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (const std::string& id : ids) {
        check(!id.empty() && id[0] != '#');
        check(id.find('\n') == std::string::npos);
        const std::string blanks = " \t\r\f\v";
        check(blanks.find(id.front()) == std::string::npos);
        check(blanks.find(id.back()) == std::string::npos);
    }
    return 0;
}
