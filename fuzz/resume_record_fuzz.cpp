// Fuzzes the resume record's parser, which reads a file any program of the user may have
// written: it never crashes, whatever it keeps names only files this program writes in the
// album folder, and a record of this version's form comes back the same after writing it out
// and reading it again.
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

void checkOurName(const std::string& name) {
    check(download::isRecordableName(name));
    check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::size_t skipped = 0;
    const std::optional<download::ResumeRecord> record =
        download::parseResumeRecord(bytes, &error, &skipped);
    if (!record) {
        check(!error.empty());
        return 0;
    }
    bool everyHash = true;
    for (const download::RecordedFile& file : record->files) {
        checkOurName(file.name);
        everyHash = everyHash && !file.hash.empty();
    }
    if (record->plan) {
        for (const download::RecordedMove& move : record->plan->moves) {
            checkOurName(move.from);
            checkOurName(move.stage);
            checkOurName(move.to);
        }
        for (const download::RecordedRemoval& removal : record->plan->removals) {
            checkOurName(removal.from);
            checkOurName(removal.to);
        }
    }
    if (!everyHash)
        return 0;  // the previous version's entries have no hash: they are not written back as is
    const std::string written = download::serializeResumeRecord(*record);
    const std::optional<download::ResumeRecord> again = download::parseResumeRecord(written);
    check(again.has_value() && *again == *record);
    check(download::serializeResumeRecord(*again) == written);
    return 0;
}
