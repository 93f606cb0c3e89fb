// Fuzzes the resume record's parser, which reads a file any program of the user may have
// written: it never crashes, and whatever it accepts names only plain files of the album folder
// and comes back the same after writing it out and reading it again.
//
// Input: the record's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/resume_record.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::check;

void checkPlainName(const std::string& name) {
    check(!name.empty() && name != "." && name != "..");
    check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<download::ResumeRecord> record = download::parseResumeRecord(bytes, &error);
    if (!record) {
        check(!error.empty());
        return 0;
    }
    for (const download::RecordedFile& file : record->files)
        checkPlainName(file.name);
    if (record->plan) {
        for (const download::RecordedMove& move : record->plan->moves) {
            checkPlainName(move.from);
            checkPlainName(move.stage);
            checkPlainName(move.to);
        }
        for (const download::RecordedRemoval& removal : record->plan->removals) {
            checkPlainName(removal.from);
            checkPlainName(removal.to);
        }
    }
    const std::string written = download::serializeResumeRecord(*record);
    const std::optional<download::ResumeRecord> again = download::parseResumeRecord(written);
    check(again.has_value() && *again == *record);
    check(download::serializeResumeRecord(*again) == written);
    return 0;
}
