// The resume record: a rerun follows the photos, not their places in the list. Files already
// saved are renamed to their new numbers, photos that left the album are kept aside, and a run
// killed between two renames is finished by the next one without losing a photo.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "download/album_dir.h"
#include "download/photo_file.h"
#include "download/resume_record.h"
#include "tests/fixtures/files.h"

namespace {

using download::PlanMode;
using download::ResumePlan;
using download::ResumeRecord;
using fixtures::readFile;
using fixtures::TemporaryDirectory;
using Files = std::map<std::string, std::string>;  // name -> content
using List = std::vector<std::string>;             // identities in list order

// Each identity gets its own content, so comparing a file's bytes with photoBytes tells which
// photo a file holds; "jpeg of a" is 9 bytes, the size the hand-written records below give their
// entries.
std::string photoBytes(const std::string& identity) {
    return "jpeg of " + identity;
}

// Turns a failed openAlbumDir into an exception carrying its error, so a test stops at once rather
// than working on a folder it does not have.
download::AlbumDir openDir(const std::string& path) {
    download::AlbumDirResult result = download::openAlbumDir(platform::Path(path));
    if (!result.dir)
        throw std::runtime_error(result.error);
    // The AlbumDir is moved out of the result's optional, which the check above proved is set.
    return std::move(*result.dir);
}

// A download of `list` as the lead's loop does it: plan, save what is not present, record it.
ResumePlan downloadAlbum(const download::AlbumDir& dir, const List& list) {
    // Resume mode lets present[k] mark photos already in the folder; on a second download of the
    // same list every entry is set and nothing below is written.
    ResumePlan plan = download::planAlbum(dir, list, PlanMode::resume);
    download::RecordWriter writer(dir, plan.record);
    for (std::size_t k = 0; k < list.size(); ++k) {
        // Photos already present are neither re-entered nor rewritten, so their files keep
        // whatever bytes they hold.
        if (plan.present[k])
            continue;
        const std::string bytes = photoBytes(list[k]);
        // Numbers are 1-based: the photo at k = 0 goes to 1.jpg.
        const std::string name = std::to_string(k + 1) + ".jpg";
        // The entry is made before the file is written, the order a real run keeps; if a run stops
        // between the two, the entry names bytes the file does not hold, and the RecordWriter
        // tests below show the next plan then does not count it.
        EXPECT_TRUE(writer.enter({{name, list[k], bytes.size(), download::hashBytes(bytes)}}));
        std::ofstream(dir.path().string() + "/" + name) << bytes;
    }
    std::string error;
    // The flush folds the journal into the record; a failure fails the test and prints the
    // writer's reason.
    EXPECT_TRUE(writer.flush(&error)) << error;
    // The plan is returned so callers can inspect what the download started from, though most
    // callers here drop it.
    return plan;
}

// Every file of the folder but our own dot files, with its content.
Files photoFiles(const std::string& folder) {
    // Names that start with '.' are left out, so comparisons see only numbered and removed- files;
    // staging names such as .qzone-stage-1.jpg are hidden too, which is why the kill test checks
    // for them separately.
    Files files;
    for (const std::string& name : fixtures::folderEntries(folder))
        if (name[0] != '.')
            files[name] = readFile(folder + "/" + name);
    return files;
}

// The folder holds photo N of `list` at N.jpg for every N, and nothing else but `kept`.
Files albumFiles(const List& list, const Files& kept = {}) {
    // The kept files go in first and numbered names are written over them, so albumFiles({"a",
    // "b"}) gives {1.jpg: "jpeg of a", 2.jpg: "jpeg of b"} plus whatever kept names are not
    // numbered.
    Files files = kept;
    for (std::size_t k = 0; k < list.size(); ++k)
        files[std::to_string(k + 1) + ".jpg"] = photoBytes(list[k]);
    return files;
}

// Scheme, its case, surrounding whitespace, host, port, and a raw byte against its percent escape
// must not change the identity; a different path or query must, even when the query only names
// another address.
TEST(PhotoIdentity, OnePhotoOverHttpAndHttpsAndDifferentPhotosApart) {
    struct Case {
        const char* label;
        std::string a;
        std::string b;
        bool same;
    };
    const Case cases[] = {
        {"http and https", "http://a.qpic.cn/p/1.jpg", "https://a.qpic.cn/p/1.jpg", true},
        {"scheme in capitals", "HTTPS://a.qpic.cn/p/1.jpg", "http://a.qpic.cn/p/1.jpg", true},
        {"spaces around", " http://a/p/1.jpg\t", "http://a/p/1.jpg", true},
        {"raw byte and its escape", "http://a/\xC4\xE3.jpg", "http://a/%c4%E3.jpg", true},
        {"another path", "http://a/p/1.jpg", "http://a/p/2.jpg", false},
        {"another query", "http://a/p?x=1", "http://a/p?x=2", false},
        {"another host", "http://a.qpic.cn/p/1.jpg", "http://b.photo.store.qq.com/p/1.jpg", true},
        {"another port", "http://a:8080/p?x=1", "http://a/p?x=1", true},
        {"no scheme", "a/p/1.jpg", "http://a/p/1.jpg", true},
        {"a query naming another address", "http://a/p?u=http://b/x", "http://a/p?u=http://c/x",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Only equality of the two identities is checked here, not their text, so each case holds
        // however the identity is spelled.
        EXPECT_EQ(download::photoIdentity(c.a) == download::photoIdentity(c.b), c.same);
    }
    EXPECT_EQ(download::photoIdentity("http://a/\xC4 b"), "/%C4%20b");
}

// Each case downloads every list of runs but the last, then changes the record and plants files as
// it says, plans the last list, and checks which photos count as present, how many files moved or
// went aside, and what the folder holds.
TEST(PlanAlbum, FollowsThePhotosAcrossChangesOfTheAlbum) {
    struct Case {
        const char* label;
        std::vector<List> runs;  // every list but the last is downloaded; the last is planned
        PlanMode mode = PlanMode::resume;
        std::optional<std::string>
            record;     // replaces the record before the last run; "" deletes it
        Files planted;  // files put in the folder before the last run
        std::vector<bool> present;
        std::size_t moved;
        std::size_t removed;
        Files after;                  // the folder's files after the last plan
        bool unreadableNote = false;  // a note says the record could not be read
    };
    const List abcde{"a", "b", "c", "d", "e"};
    // Worked case, photo prepended: a to e sit at 1.jpg to 5.jpg; for n,a,b,c,d,e each moves up
    // one (moved 5) and 1.jpg stays free for n. With the record gone, files are taken at their
    // numbers (present {1,1,0}); with it unreadable, all go aside. In the damaged case only a's
    // line reads well, so a moves 1.jpg to 2.jpg, and b's file, unknown, goes aside as
    // removed-2.jpg.
    const Case cases[] = {
        {"album unchanged",
         {abcde, abcde},
         PlanMode::resume,
         {},
         {},
         {1, 1, 1, 1, 1},
         0,
         0,
         albumFiles(abcde)},
        {"photo prepended",
         {abcde, {"n", "a", "b", "c", "d", "e"}},
         PlanMode::resume,
         {},
         {},
         {0, 1, 1, 1, 1, 1},
         5,
         0,
         Files{{"2.jpg", photoBytes("a")},
               {"3.jpg", photoBytes("b")},
               {"4.jpg", photoBytes("c")},
               {"5.jpg", photoBytes("d")},
               {"6.jpg", photoBytes("e")}}},
        {"prepended, everything fetched again",
         {abcde, {"n", "a", "b", "c", "d", "e"}},
         PlanMode::refetchAll,
         {},
         {},
         {0, 0, 0, 0, 0, 0},
         5,
         0,
         Files{{"2.jpg", photoBytes("a")},
               {"3.jpg", photoBytes("b")},
               {"4.jpg", photoBytes("c")},
               {"5.jpg", photoBytes("d")},
               {"6.jpg", photoBytes("e")}}},
        {"photo removed",
         {abcde, {"a", "c", "d", "e"}},
         PlanMode::resume,
         {},
         {},
         {1, 1, 1, 1},
         3,
         1,
         albumFiles({"a", "c", "d", "e"}, {{"removed-2.jpg", photoBytes("b")}})},
        {"removed photo comes back",
         {abcde, {"a", "c", "d", "e"}, abcde},
         PlanMode::resume,
         {},
         {},
         {1, 1, 1, 1, 1},
         4,
         0,
         albumFiles(abcde)},
        {"two photos swapped",
         {abcde, {"a", "d", "c", "b", "e"}},
         PlanMode::resume,
         {},
         {},
         {1, 1, 1, 1, 1},
         2,
         0,
         albumFiles({"a", "d", "c", "b", "e"})},
        {"record missing: numbers as before",
         {{"a", "b"}, {"n", "a", "b"}},
         PlanMode::resume,
         "",
         {},
         {1, 1, 0},
         0,
         0,
         albumFiles({"a", "b"})},
        {"record unreadable: a note, numbered files aside, never by their number",
         {{"a", "b"}, {"n", "a", "b"}},
         PlanMode::resume,
         "{\"format\":1,\"files\":[{\"name\":",
         {},
         {0, 0, 0},
         0,
         2,
         {{"removed-1.jpg", photoBytes("a")}, {"removed-2.jpg", photoBytes("b")}},
         true},
        {"record damaged: the lines that read well still count",
         {{"a", "b"}, {"n", "a", "b"}},
         PlanMode::resume,
         "{\"format\":2}\n{\"name\":\"1.jpg\",\"photo\":\"a\",\"bytes\":9,\"hash\":\"" +
             download::hashBytes(photoBytes("a")) +
             "\"}\n{\"name\":\"2.jpg\",\"pho\n{\"name\":\"../2.jpg\",\"photo\":\"b\","
             "\"bytes\":9}\n",
         {},
         {0, 1, 0},
         1,
         1,
         {{"2.jpg", photoBytes("a")}, {"removed-2.jpg", photoBytes("b")}},
         true},
        {"previous version's record with hosts: read without them",
         {{"a", "b"}, {"/p/b.jpg", "/p/a.jpg"}},
         PlanMode::resume,
         "{\"format\":1,\"files\":[{\"name\":\"1.jpg\",\"photo\":\"old.host/p/a.jpg\","
         "\"bytes\":9},{\"name\":\"2.jpg\",\"photo\":\"old.host/p/b.jpg\",\"bytes\":9}]}",
         {},
         {1, 1},
         2,
         0,
         {{"1.jpg", photoBytes("b")}, {"2.jpg", photoBytes("a")}}},
        {"record missing, list shorter: the rest kept aside",
         {{"a", "b", "c"}, {"a"}},
         PlanMode::resume,
         "",
         {},
         {1},
         0,
         2,
         albumFiles({"a"},
                    {{"removed-2.jpg", photoBytes("b")}, {"removed-3.jpg", photoBytes("c")}})},
        {"empty list: nothing moved aside",
         {{"a", "b"}, {}},
         PlanMode::resume,
         {},
         {},
         {},
         0,
         0,
         albumFiles({"a", "b"})},
        {"empty file is no photo",
         {{}, {"a", "b"}},
         PlanMode::resume,
         {},
         {{"1.jpg", ""}, {"2.jpg", "old"}},
         {0, 1},
         0,
         0,
         {{"2.jpg", "old"}}},
        {"removed name taken: another free one",
         {abcde, {"a", "c", "d", "e"}},
         PlanMode::resume,
         {},
         {{"removed-2.jpg", "user's"}},
         {1, 1, 1, 1},
         3,
         1,
         albumFiles({"a", "c", "d", "e"},
                    {{"removed-2.jpg", "user's"}, {"removed-2-2.jpg", photoBytes("b")}})},
        {"a photo the user edited keeps its identity and moves with it",
         {{"a", "b"}, {"b", "a"}},
         PlanMode::resume,
         {},
         {{"1.jpg", "photo a, rotated by the user"}},
         {1, 1},
         2,
         0,
         {{"1.jpg", photoBytes("b")}, {"2.jpg", "photo a, rotated by the user"}}},
        {"a numbered file the record does not know goes aside, untouched",
         {{"a"}, {"a", "b"}},
         PlanMode::resume,
         {},
         {{"2.jpg", "a stranger"}},
         {1, 0},
         0,
         1,
         {{"1.jpg", photoBytes("a")}, {"removed-2.jpg", "a stranger"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder per case keeps one case's files and record from reaching the next.
        TemporaryDirectory root;
        const download::AlbumDir dir = openDir(root.path() + "/album");
        // The bound r + 1 < size leaves the last list for the plan under test.
        for (std::size_t r = 0; r + 1 < c.runs.size(); ++r)
            downloadAlbum(dir, c.runs[r]);
        const std::string recordPath = dir.path().string() + "/" + download::kResumeRecordName;
        // An unset record leaves the written one alone, an empty string deletes it, and any other
        // text replaces it whole.
        if (c.record && c.record->empty())
            std::remove(recordPath.c_str());
        else if (c.record)
            std::ofstream(recordPath) << *c.record;
        // Planted files come after the downloads and the record change, so the record knows
        // nothing of them.
        for (const auto& [name, content] : c.planted)
            std::ofstream(dir.path().string() + "/" + name) << content;

        // The case's mode is used here only; the follow-up plan below is always resume, so a
        // refetchAll case must also leave the folder as a resume run accepts.
        const ResumePlan plan = download::planAlbum(dir, c.runs.back(), c.mode);
        EXPECT_EQ(plan.error, "");
        EXPECT_EQ(plan.present, c.present);
        EXPECT_EQ(plan.moved, c.moved);
        EXPECT_EQ(plan.removed, c.removed);
        EXPECT_EQ(photoFiles(dir.path().string()), c.after);
        // Only a note containing "could not be read" counts; other notes may appear in any case
        // without failing it.
        EXPECT_EQ(std::any_of(plan.notes.begin(), plan.notes.end(),
                              [](const std::string& note) {
                                  return note.find("could not be read") != std::string::npos;
                              }),
                  c.unreadableNote);
        // What the plan wrote is what the next plan reads: nothing more to rename.
        const ResumePlan again = download::planAlbum(dir, c.runs.back(), PlanMode::resume);
        // moved + removed being zero proves the record the first plan wrote matches the folder it
        // left.
        EXPECT_EQ(again.moved + again.removed, 0u);
        EXPECT_EQ(photoFiles(dir.path().string()), c.after);
    }
}

// Photos saved under the endings of their types keep them through renumbering, out of the
// numbering and back, and the plan names the file that holds each present photo.
TEST(PlanAlbum, PhotosOfEveryTypeKeepTheirEndingsWhenRenumbered) {
    TemporaryDirectory root;
    const download::AlbumDir dir = openDir(root.path() + "/album");
    const List abc{"a", "b", "c"};
    const Files first{
        {"1.png", photoBytes("a")}, {"2.gif", photoBytes("b")}, {"3.jpg", photoBytes("c")}};
    {
        // The folder is empty, so this plan only provides a record for the writer to start from.
        const ResumePlan plan = download::planAlbum(dir, abc, PlanMode::resume);
        download::RecordWriter writer(dir, plan.record);
        for (const auto& [name, bytes] : first) {
            // The number in the name picks the identity: "2.gif" gives 2, so abc[1], "b".
            const std::string identity = abc[download::numberOfPhotoName(name) - 1];
            ASSERT_TRUE(writer.enter({{name, identity, bytes.size(), download::hashBytes(bytes)}}));
            std::ofstream(dir.path().string() + "/" + name) << bytes;
        }
        ASSERT_TRUE(writer.flush());
    }

    // For n,a,c: a moves from 1.png to 2.png keeping its ending, c stays at 3.jpg, and b leaves
    // the numbering as removed-2.gif; presentNames holds "" for n, which is not present.
    ResumePlan plan = download::planAlbum(dir, {"n", "a", "c"}, PlanMode::resume);
    EXPECT_EQ(plan.error, "");
    EXPECT_EQ(plan.present, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(plan.presentNames, (std::vector<std::string>{"", "2.png", "3.jpg"}));
    EXPECT_EQ(photoFiles(dir.path().string()), (Files{{"2.png", photoBytes("a")},
                                                      {"3.jpg", photoBytes("c")},
                                                      {"removed-2.gif", photoBytes("b")}}));

    // Back to a,b,c: removed-2.gif comes back as 2.gif and a returns to 1.png, leaving the folder
    // exactly as first written.
    plan = download::planAlbum(dir, abc, PlanMode::resume);
    EXPECT_EQ(plan.present, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(plan.presentNames, (std::vector<std::string>{"1.png", "2.gif", "3.jpg"}));
    EXPECT_EQ(photoFiles(dir.path().string()), first);
}

// A backup made while photos were known by their addresses carries on once the list names them
// by keys of their own: nothing moves out of the numbering, even with the album reordered, and
// the record knows them by key (with the list's words for them) from then on.
TEST(PlanAlbum, AnAddressIdentityCarriesOnUnderTheListsKey) {
    TemporaryDirectory root;
    const download::AlbumDir dir = openDir(root.path() + "/album");
    const List byAddress{"/p/1.jpg", "/p/2.jpg", "/p/3.jpg"};
    // The record now knows the three photos by their address identities /p/1.jpg to /p/3.jpg at
    // 1.jpg to 3.jpg.
    downloadAlbum(dir, byAddress);

    const List byKey{download::keyIdentity("L3"), download::keyIdentity("L1"),
                     download::keyIdentity("L2")};
    download::ListFacts facts;
    // Aliases line up with byKey by position: the photo keyed L3 was known as /p/3.jpg, so the
    // file at 3.jpg is the photo now wanted first.
    facts.aliases = {"/p/3.jpg", "/p/1.jpg", "/p/2.jpg"};
    // Facts also go by list position; the third photo gets an empty one, and the first two fill
    // different fields.
    facts.facts = {{"three", "", "2020-01-03 00:00:00"}, {"one", "desc", ""}, {}};
    // With the aliases the plan matches all three files, so reordering only renumbers them:
    // /p/3.jpg's bytes end at 1.jpg and nothing is counted removed.
    const ResumePlan plan = download::planAlbum(dir, byKey, PlanMode::resume, {}, facts);
    EXPECT_EQ(plan.error, "");
    EXPECT_EQ(plan.present, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(plan.removed, 0u);
    EXPECT_EQ(photoFiles(dir.path().string()), (Files{{"1.jpg", photoBytes("/p/3.jpg")},
                                                      {"2.jpg", photoBytes("/p/1.jpg")},
                                                      {"3.jpg", photoBytes("/p/2.jpg")}}));
    // The next run needs no alias: the record speaks of keys now, and keeps the words.
    const ResumePlan again = download::planAlbum(dir, byKey, PlanMode::resume);
    EXPECT_EQ(again.present, (std::vector<bool>{true, true, true}));
    ASSERT_EQ(again.record.files.size(), 3u);
    // The first recorded file is expected to carry the key and the facts given for list position
    // 0.
    EXPECT_EQ(again.record.files[0].photo, byKey[0]);
    EXPECT_EQ(again.record.files[0].facts, facts.facts[0]);
    EXPECT_EQ(again.record.files[1].facts.desc, "desc");
}

// A copy upgraded to an original of another type leaves two files at one number: the original
// keeps the number, the copy goes out of the numbering.
TEST(PlanAlbum, TheOriginalKeepsTheNumberItSharesWithItsCopy) {
    TemporaryDirectory root;
    const download::AlbumDir dir = openDir(root.path() + "/album");
    {
        const ResumePlan plan = download::planAlbum(dir, {"a"}, PlanMode::resume);
        download::RecordWriter writer(dir, plan.record);
        // Two files are recorded for photo a at number 1: 1.jpg flagged as the copy, 1.png not.
        for (const auto& [name, copy] : {std::pair{"1.jpg", true}, std::pair{"1.png", false}}) {
            const std::string bytes = photoBytes(name);
            ASSERT_TRUE(
                writer.enter({{name, "a", bytes.size(), download::hashBytes(bytes), copy, {}}}));
            std::ofstream(dir.path().string() + "/" + name) << bytes;
        }
        ASSERT_TRUE(writer.flush());
    }
    // Of the two files at number 1 the one not flagged as a copy is kept and named in
    // presentNames; the copy goes aside as removed-1.jpg.
    const ResumePlan plan = download::planAlbum(dir, {"a"}, PlanMode::resume);
    EXPECT_EQ(plan.presentNames, (std::vector<std::string>{"1.png"}));
    EXPECT_EQ(photoFiles(dir.path().string()),
              (Files{{"1.png", photoBytes("1.png")}, {"removed-1.jpg", photoBytes("1.jpg")}}));
}

TEST(PhotoNames, EveryImageEndingIsOursAndNothingElse) {
    // A numbered name is digits without a leading zero and one of six endings; any other name,
    // including "3.jpeg", "03.png" or ".png", gives 0.
    const std::pair<const char*, std::size_t> numbered[] = {
        {"3.jpg", 3},  {"3.png", 3}, {"12.gif", 12}, {"4.webp", 4}, {"5.heic", 5}, {"6.mp4", 6},
        {"3.jpeg", 0}, {"3.txt", 0}, {".png", 0},    {"03.png", 0}, {"x.png", 0},  {"3.json", 0}};
    for (const auto& [name, number] : numbered)
        EXPECT_EQ(download::numberOfPhotoName(name), number) << name;
    // Names made from a number by the removed- or .qzone-stage- forms, including the -2 suffix for
    // a second removed file, count as the folder's own.
    for (const char* ours : {"removed-3.png", "removed-3-2.webp", ".qzone-stage-3.heic"})
        EXPECT_TRUE(download::isRecordableName(ours)) << ours;
    // A removed- name with a non-image ending, a free name, a non-numeric stage name or an extra
    // ending keep the file outside the record.
    for (const char* theirs : {"removed-3.txt", "holiday.png", ".qzone-stage-x.gif", "3.png.bak"})
        EXPECT_FALSE(download::isRecordableName(theirs)) << theirs;
}

TEST(ImageType, TheFirstBytesDecide) {
    using download::ImageType;
    // The heads built with an explicit length of 12 contain zero bytes, which a plain string
    // literal would cut at the first one; the three differ only in the four letters after "ftyp".
    const std::pair<std::string, std::optional<ImageType>> cases[] = {
        {std::string("\xFF\xD8\xFF\xE0"), ImageType::jpeg},
        {std::string("\x89PNG\r\n\x1A\n"), ImageType::png},
        {"GIF87a..", ImageType::gif},
        {"GIF89a..", ImageType::gif},
        {"RIFF\x01\x02\x03\x04WEBPVP8L", ImageType::webp},
        {std::string("\0\0\0\x1C"
                     "ftypheic",
                     12),
         ImageType::heic},
        {std::string("\0\0\0\x1C"
                     "ftypmif1",
                     12),
         ImageType::heic},
        {std::string("\0\0\0\x1C"
                     "ftypisom",
                     12),
         ImageType::mp4},  // a video, which only a video's job accepts
        {"RIFF\x01\x02\x03\x04WAVE", std::nullopt},
        {"<html><body>403</body></html>", std::nullopt},
        {"\xFF\xD8", std::nullopt},  // too short to tell
        {"", std::nullopt},
    };
    // A head too short to tell, an HTML page, or a RIFF file not marked WEBP must give nullopt
    // rather than a type.
    for (const auto& [bytes, type] : cases)
        EXPECT_EQ(download::imageTypeOf(bytes), type) << bytes;
}

TEST(ImageType, ASmallGifIsAPlaceholderOnlyWhereTheListPromisedMore) {
    // The head is "GIF89a" followed by width and height as two bytes each, low byte first:
    // gif(400, 300) gives 0x90 0x01 0x2C 0x01.
    const auto gif = [](int w, int h) {
        return std::string("GIF89a") + char(w & 0xff) + char(w >> 8) + char(h & 0xff) +
               char(h >> 8);
    };
    struct Case {
        std::string head;
        std::uint64_t bytes;
        int listedWidth, listedHeight;
        bool placeholder;
    };
    // The same 96x96 GIF is a placeholder where the list promised 1024x768 and a photo where the
    // list promised 96x96 or nothing; a 400x300 GIF of 900 bytes is a placeholder, one of 90000
    // bytes is not.
    const Case cases[] = {
        {gif(96, 96), 3000, 1024, 768, true},     // the stand-in, for a large photo
        {gif(400, 300), 900, 400, 300, true},     // too small to be what the list named
        {gif(400, 300), 90000, 400, 300, false},  // a real GIF of that size
        {gif(96, 96), 900, 96, 96, false},        // the list named a small GIF: it is one
        {gif(96, 96), 900, 0, 0, false},          // the list said nothing
        {std::string("\xFF\xD8\xFF\xE0"), 900, 1024, 768, false},  // a small JPEG is a photo
    };
    // Only the head, the byte count and the listed size reach the check; a JPEG head never counts
    // as a placeholder.
    for (const Case& c : cases)
        EXPECT_EQ(download::isPlaceholderGif(c.head, c.bytes, c.listedWidth, c.listedHeight),
                  c.placeholder);
}

TEST(PlanAlbum, NeverRenamesOrFollowsALinkAtAPhotosName) {
    TemporaryDirectory root;
    TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.path() + "/secret";
    std::ofstream(outside) << "secret";
    const download::AlbumDir dir = openDir(root.path() + "/album");
    // a and b now sit at 1.jpg and 2.jpg, with a record that knows them.
    downloadAlbum(dir, {"a", "b"});
    ASSERT_EQ(::symlink(outside.c_str(), (dir.path().string() + "/3.jpg").c_str()), 0);
    // b wants 3.jpg, held by the link: b goes aside, the link stays as it is.
    const ResumePlan plan = download::planAlbum(dir, {"n", "a", "b"}, PlanMode::resume);
    // For n,a,b: a still moves to 2.jpg, but b cannot reach 3.jpg and counts as absent, its file
    // kept as removed-2.jpg under its old number.
    EXPECT_EQ(plan.present, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(readFile(dir.path().string() + "/2.jpg"), photoBytes("a"));
    EXPECT_EQ(readFile(dir.path().string() + "/removed-2.jpg"), photoBytes("b"));
    struct stat st {};
    // lstat, not stat, so the check sees the link itself and not the file it points to.
    ASSERT_EQ(::lstat((dir.path().string() + "/3.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The file outside the folder still holds its bytes, so nothing was written through the link.
    EXPECT_EQ(readFile(outside), "secret");
}

TEST(PlanAlbum, ARunKilledBetweenRenamesIsFinishedByTheNext) {
    const List before{"a", "b", "c", "d", "e", "f"};
    const List after{"n", "f", "a", "c", "b"};  // prepended, moved, swapped, d and e gone
    // Every photo once under its new number (n is new: not fetched here), d and e kept aside.
    const Files expected = {{"2.jpg", photoBytes("f")},         {"3.jpg", photoBytes("a")},
                            {"4.jpg", photoBytes("c")},         {"5.jpg", photoBytes("b")},
                            {"removed-4.jpg", photoBytes("d")}, {"removed-5.jpg", photoBytes("e")}};
    // The full plan is first run once to count its renames through the callback, which planAlbum
    // calls once per rename; the count bounds the kill points below.
    std::size_t renames = 0;
    {
        TemporaryDirectory root;
        const download::AlbumDir dir = openDir(root.path() + "/album");
        downloadAlbum(dir, before);
        download::planAlbum(dir, after, PlanMode::resume, [&] { ++renames; });
    }
    ASSERT_GE(renames, 8u);  // 4 moves through staging names and 2 removals

    // Killed after k renames; the rerun itself killed after its first rename, or not at all.
    for (std::size_t k = 1; k < renames; ++k) {
        // With 0 only the first killed run happens before the final plan; with 1 a second run is
        // also stopped after its first rename, so a partial finish of a partial run is covered.
        for (const int rerunKilledAfter : {0, 1}) {
            SCOPED_TRACE("killed after " + std::to_string(k) + " renames, rerun killed after " +
                         std::to_string(rerunKilledAfter));
            TemporaryDirectory root;
            const download::AlbumDir dir = openDir(root.path() + "/album");
            downloadAlbum(dir, before);
            // The child plans in a forked process; _exit runs no destructors, so the child neither
            // removes the temporary folder the parent still uses nor finishes anything the kill
            // point interrupted.
            const auto runKilledAfter = [&](std::size_t count) {
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    std::size_t done = 0;
                    download::planAlbum(dir, after, PlanMode::resume, [&] {
                        if (++done == count)
                            ::_exit(0);
                    });
                    ::_exit(1);  // the kill point was never reached
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                // WIFEXITED requires the child to have left through one of its _exit calls and not
                // died on a signal.
                ASSERT_TRUE(WIFEXITED(status));
            };
            runKilledAfter(k);
            // ASSERTs inside the lambda only return from it, so HasFatalFailure is checked before
            // running it again and before going on.
            if (rerunKilledAfter > 0 && !HasFatalFailure())
                runKilledAfter(static_cast<std::size_t>(rerunKilledAfter));
            ASSERT_FALSE(HasFatalFailure());
            // (The rerun may have had nothing left to rename; its exit status tells nothing.)

            const ResumePlan plan = download::planAlbum(dir, after, PlanMode::resume);
            EXPECT_EQ(plan.error, "");
            EXPECT_EQ(plan.present, (std::vector<bool>{false, true, true, true, true}));
            EXPECT_EQ(photoFiles(dir.path().string()), expected);
            // A staging name left behind would mean a photo stuck between its old number and its
            // new one.
            for (const std::string& name : fixtures::folderEntries(dir.path().string()))
                EXPECT_EQ(name.find(".qzone-stage-"), std::string::npos) << name;
        }
    }
}

TEST(PlanAlbum, AnUnwritableRecordStopsTheAlbumBeforeAnythingIsRenamed) {
    TemporaryDirectory root;
    const download::AlbumDir dir = openDir(root.path() + "/album");
    downloadAlbum(dir, {"a", "b"});
    // A folder at the record's name: the record cannot be read or replaced.
    const std::string recordPath = dir.path().string() + "/" + download::kResumeRecordName;
    // The record is deleted first so a folder can take its name.
    std::remove(recordPath.c_str());
    ASSERT_EQ(::mkdir(recordPath.c_str(), 0777), 0);
    // The subfolder x makes the folder non-empty, so it cannot be removed with rmdir or have a
    // file renamed over it.
    ASSERT_EQ(::mkdir((recordPath + "/x").c_str(), 0777), 0);
    // The list n,x,y would send a and b aside; the error must stop that before any rename, leaving
    // the folder exactly as downloaded.
    const ResumePlan plan = download::planAlbum(dir, {"n", "x", "y"}, PlanMode::resume);
    EXPECT_NE(plan.error.find(download::kResumeRecordName), std::string::npos) << plan.error;
    // Nothing is present when the plan fails, so every photo of the list would be fetched.
    EXPECT_EQ(plan.present, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(photoFiles(dir.path().string()), albumFiles({"a", "b"}));
}

// The journal is what keeps the record ahead of the folder: an entry counts only when its file
// holds the bytes it names, so a run killed between the entry and the rename, or a file
// replaced since, is never taken for the photo.
TEST(RecordWriter, AJournalEntryCountsOnlyForTheBytesItNames) {
    struct Case {
        const char* label;
        Files planted;  // after the entries, as a killed run left the folder
        std::vector<bool> present;
    };
    const std::string a = photoBytes("a");
    // "jpeg of x" has the same 9 bytes as a but other content, and "bb" has another size, so the
    // third case differs from its entries in hash or in size.
    const Case cases[] = {
        {"renamed after its entry", {{"1.jpg", a}, {"2.jpg", photoBytes("b")}}, {true, true}},
        {"killed before the rename", {}, {false, false}},
        {"another file at the name", {{"1.jpg", photoBytes("x")}, {"2.jpg", "bb"}}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory root;
        const download::AlbumDir dir = openDir(root.path() + "/album");
        // Planning the empty folder provides the record the writer starts from.
        const ResumePlan plan = download::planAlbum(dir, {"a", "b"}, PlanMode::resume);
        ASSERT_EQ(plan.error, "");
        {
            // The writer's scope ends without a flush, leaving the entries only in the journal.
            download::RecordWriter writer(dir, plan.record);
            const std::string b = photoBytes("b");
            ASSERT_TRUE(writer.enter({{"1.jpg", "a", a.size(), download::hashBytes(a)},
                                      {"2.jpg", "b", b.size(), download::hashBytes(b)}}));
            // No flush: the run is killed here.
        }
        // Planted files are written after the entries, as if the run had renamed them into place
        // only then.
        for (const auto& [name, content] : c.planted)
            std::ofstream(dir.path().string() + "/" + name) << content;
        const ResumePlan next = download::planAlbum(dir, {"a", "b"}, PlanMode::resume);
        EXPECT_EQ(next.error, "");
        EXPECT_EQ(next.present, c.present);
        // Planted content stays at its name only where the photos count as present; in the other
        // cases it must have left that name.
        for (const auto& [name, content] : c.planted)
            EXPECT_EQ(readFile(dir.path().string() + "/" + name) == content,
                      c.present[0] || name.starts_with("removed-"))
                << name;
        // Whatever the case, the next plan leaves no journal file behind.
        EXPECT_FALSE(
            fixtures::fileExists(dir.path().string() + "/" + download::kRecordJournalName));
    }
}

TEST(RecordWriter, FoldsTheJournalIntoTheRecordAndStopsForGoodWhenItCannotWrite) {
    TemporaryDirectory root;
    const download::AlbumDir dir = openDir(root.path() + "/album");
    const ResumePlan plan = download::planAlbum(dir, {"a", "b"}, PlanMode::resume);
    download::RecordWriter writer(dir, plan.record);
    // The file holds "bb" before its entry is made, so the entry's 2 bytes and hash match it.
    std::ofstream(dir.path().string() + "/2.jpg") << "bb";
    ASSERT_TRUE(writer.enter({{"2.jpg", "b", 2, download::hashBytes("bb")}}));
    ASSERT_TRUE(writer.flush());
    const std::string recordPath = dir.path().string() + "/" + download::kResumeRecordName;
    const std::string journalPath = dir.path().string() + "/" + download::kRecordJournalName;
    // Parsing the record file alone must give exactly the one entry, proving the flush moved it
    // out of the journal.
    const std::optional<ResumeRecord> record = download::parseResumeRecord(readFile(recordPath));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->files,
              (std::vector<download::RecordedFile>{{"2.jpg", "b", 2, download::hashBytes("bb")}}));
    EXPECT_FALSE(fixtures::fileExists(journalPath));

    // A journal that cannot be written (a folder in its way): the entry fails, naming it, and
    // so does every later one and the flush.
    ASSERT_EQ(::mkdir(journalPath.c_str(), 0777), 0);
    std::string error;
    // The error must name the journal so the cause can be found.
    EXPECT_FALSE(writer.enter({{"1.jpg", "a", 1, download::hashBytes("a")}}, &error));
    EXPECT_NE(error.find(download::kRecordJournalName), std::string::npos) << error;
    ASSERT_EQ(::rmdir(journalPath.c_str()), 0);
    // After the folder is gone the journal could be written again, yet the writer still refuses:
    // once it has failed, every later entry and the flush fail too.
    EXPECT_FALSE(writer.enter({{"1.jpg", "a", 1, download::hashBytes("a")}}));
    EXPECT_FALSE(writer.flush());
}

TEST(ParseResumeRecord, ReadsBackWhatItWroteAndKeepsOnlyTheLinesThatReadWell) {
    const std::string h = download::hashBytes("x");
    ResumeRecord record;
    record.files = {{"1.jpg", "/a/1.jpg", 10, h},
                    {"2.png", "/a/2.png", 9, h, true},  // the ordinary copy of an original
                    {"removed-2.jpg", "/a/%C4.jpg", 7, h}};
    // The plan round-trips with its flag, one move from 3.jpg through a staging name to 1.jpg, and
    // one removal of 2.jpg to removed-2.jpg.
    record.plan = download::RenamePlan{
        true, {{"3.jpg", ".qzone-stage-1.jpg", "1.jpg"}}, {{"2.jpg", "removed-2.jpg"}}};
    EXPECT_EQ(download::parseResumeRecord(download::serializeResumeRecord(record)), record);

    // A format 2 record is a head line followed by one JSON object per line.
    const std::string head = "{\"format\":2}\n";
    const std::string good =
        "{\"name\":\"1.jpg\",\"photo\":\"/a\",\"bytes\":1,\"hash\":\"" + h + "\"}\n";
    const auto entry = [&](const std::string& name, const std::string& bytes) {
        return "{\"name\":\"" + name + "\",\"photo\":\"/b\",\"bytes\":" + bytes + ",\"hash\":\"" +
               h + "\"}\n";
    };
    struct Case {
        std::string text;
        bool isRecord;
        std::size_t files;
        std::size_t skipped;
        bool plan = false;
    };
    // Empty text, a non-object or an unknown format rejects the whole text; a bad line, a name
    // that is not a photo's, negative bytes, a duplicate name, nesting, a cut line or a move to
    // notes.txt only skips that line. The old single-object format 1 still reads, and deep nesting
    // rejects it.
    const Case cases[] = {
        {"", false, 0, 0},
        {"[]", false, 0, 0},
        {"{\"format\":3}\n" + good, false, 0, 0},
        {head + good + entry("../2.jpg", "1"), true, 1, 1},
        {head + good + entry("x/2.jpg", "1"), true, 1, 1},
        {head + good + entry("holiday.jpg", "1"), true, 1, 1},
        {head + good + entry("2.jpg", "-1"), true, 1, 1},
        {head + good + entry("1.jpg", "2"), true, 1, 1},           // a name twice
        {head + good + "{\"name\":{\"name\":{}}}\n", true, 1, 1},  // nested
        {head + good + "{\"name\":\"2.jpg\",\"pho", true, 1, 1},   // cut short
        {head + good + "{\"plan\":true,\"staged\":false,\"moves\":1,\"removals\":0}\n" +
             "{\"move\":\"1.jpg\",\"stage\":\".qzone-stage-2.jpg\",\"to\":\"notes.txt\"}\n",
         true, 1, 1},
        {head + good + "{\"plan\":true,\"staged\":false,\"moves\":1,\"removals\":0}\n" +
             "{\"move\":\"1.jpg\",\"stage\":\".qzone-stage-2.jpg\",\"to\":\"2.jpg\"}\n",
         true, 1, 0, true},
        {"{\"format\":1,\"files\":[{\"name\":\"1.jpg\",\"photo\":\"h/a\",\"bytes\":1},"
         "{\"name\":\"holiday.jpg\",\"photo\":\"h/b\",\"bytes\":1}]}",
         true, 1, 1},
        {"{\"format\":1,\"files\":[" + std::string(100, '[') + "]}", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::size_t skipped = 0;
        const std::optional<ResumeRecord> parsed =
            download::parseResumeRecord(c.text, &error, &skipped);
        // ASSERT ends the case when the text is rejected or accepted against expectation, so the
        // checks below never read an empty optional.
        ASSERT_EQ(parsed.has_value(), c.isRecord) << error;
        if (!parsed) {
            // A rejected text must always come with an error message.
            EXPECT_NE(error, "");
            continue;
        }
        EXPECT_EQ(parsed->files.size(), c.files);
        // Every line dropped from an accepted record counts in skipped, one per bad line in these
        // cases.
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(parsed->plan.has_value(), c.plan);
    }
}

}  // namespace
