// Fuzzes the reader of the resume record's journal, a file in the album folder that a killed
// run may have left torn and any program of the user may have written: it never crashes,
// every entry it keeps names a file this program writes and a content hash, and an entry
// written back as a journal line reads back the same.
//
// Input: the journal's bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download/resume_record.h"
#include "fuzz/fuzz_support.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<download::RecordedFile> entries = download::parseRecordJournal(bytes);
    std::string written;
    for (const download::RecordedFile& entry : entries) {
        check(download::isRecordableName(entry.name));
        check(entry.hash.size() == 16);
        written += download::journalLine(entry);
    }
    check(download::parseRecordJournal(written) == entries);
    return 0;
}
