// Album and photo lists read as JSON, the bounded scanning parse they fall back to, and both read
// over the network from the fake album service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "http/network_settings.h"
#include "qzone/album_list.h"
#include "qzone/json_lists.h"
#include "qzone/photo_list.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/http_recorder.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"

namespace {

using fixtures::FakeAlbum;
using qzone::AlbumEntry;
using qzone::ListedAlbum;

// The line breaks inside the callback check that the readers accept whitespace around the JSON.
std::string jsonp(const std::string& json) {
    return "_Callback(\r\n" + json + "\r\n);";
}

// The names as GBK, to compare with the classic replies' text.
std::vector<std::pair<Text, Text>> pairs(const std::vector<ListedAlbum>& albums) {
    std::vector<std::pair<Text, Text>> out;
    for (const ListedAlbum& album : albums)
        out.emplace_back(album.id, text::utf8ToGbk(album.name));
    return out;
}
// The classic parse's entries: GBK already.
std::vector<std::pair<Text, Text>> pairs(const std::vector<AlbumEntry>& albums) {
    std::vector<std::pair<Text, Text>> out;
    for (const AlbumEntry& album : albums)
        out.emplace_back(album.id, album.name);
    return out;
}

// Every case is read with a limit of 100, far above the entries present. Names come out whole
// whatever they hold, and only entries with a string id are kept.
TEST(AlbumsFromJson, NamesComeOutWholeAndBrokenEntriesAreSkipped) {
    using Albums = std::vector<std::pair<Text, Text>>;
    struct Case {
        const char* name;
        std::string reply;
        Albums albums;
    };
    // "乗" is 0x81 0x5C in GBK: its second byte is a backslash to a byte-wise reader.
    const Text backslashTrail = "\x81\x5C";
    // In the surrogate-pair case the '?' comes from the GBK conversion in pairs, since GBK lacks
    // the character; the test below shows that the parser itself keeps it. In the nested-members
    // case, id and name inside "cover" are ignored, so A1's name is empty. In the first-array
    // case, the top "album" holds strings rather than objects, so data.albumList is taken and the
    // later "album" is ignored.
    const Case cases[] = {
        {"Comma",
         jsonp(R"({"code":0,"data":{"albumList":[{"id":"A1","name":"a, b"},)"
               R"({"id":"A2","name":"c"}]}})"),
         {{"A1", "a, b"}, {"A2", "c"}}},
        {"Quote",
         jsonp(R"({"data":{"albumList":[{"id":"A1","name":"say \"hi\""}]}})"),
         {{"A1", "say \"hi\""}}},
        {"Brackets",
         jsonp(R"({"data":{"albumList":[{"id":"A1","name":"x]y[z}{"}]}})"),
         {{"A1", "x]y[z}{"}}},
        {"UnicodeEscape",
         jsonp(R"({"data":{"albumList":[{"id":"A1","name":"\u65c5\u884c"}]}})"),
         {{"A1", "旅行"_gbk}}},
        {"SurrogatePairBecomesOneQuestionMark",
         jsonp(R"({"data":{"albumList":[{"id":"A1","name":"a\ud83d\ude00b"}]}})"),
         {{"A1", "a?b"}}},
        {"GbkTrailByteIsNoEscape",
         jsonp("{\"data\":{\"albumList\":[{\"id\":\"A1\",\"name\":\"" + backslashTrail +
               "\"},{\"id\":\"A2\",\"name\":\"n\"}]}}"),
         {{"A1", backslashTrail}, {"A2", "n"}}},
        {"MissingOrNonStringNameIsEmpty",
         jsonp(
             R"({"data":{"albumList":[{"id":"A1"},{"id":"A2","name":7},{"id":"A3","name":"n"}]}})"),
         {{"A1", ""}, {"A2", ""}, {"A3", "n"}}},
        {"EntryWithoutIdStringIsSkipped",
         jsonp(
             R"({"data":{"albumList":[{"name":"x"},{"id":5,"name":"y"},{"id":"A3","name":"z"}]}})"),
         {{"A3", "z"}}},
        {"NestedMembersDoNotCount",
         jsonp(R"({"data":{"albumList":[{"cover":{"id":"inner","name":"inner"},"id":"A1"}]}})"),
         {{"A1", ""}}},
        {"SpacedAndLineBroken",
         jsonp("{\r\n\t\"data\" : {\r\n\t\"albumList\" : [ {\r\n\t\"id\" : \"A1\" ,\r\n\t\"name\" "
               ": \"n\" } ]\r\n} }"),
         {{"A1", "n"}}},
        {"PlainJsonWithoutCallback",
         R"({"data":{"albumList":[{"id":"A1","name":"n"}]}})",
         {{"A1", "n"}}},
        {"AlbumShape",
         jsonp(R"({"code":0,"data":{"album":[{"id":"A1","name":"n"}]}})"),
         {{"A1", "n"}}},
        {"DeeplyPlacedArray",
         jsonp(R"({"a":[{"b":{"album":[{"id":"A1","name":"n"}]}}]})"),
         {{"A1", "n"}}},
        {"FirstArrayOfObjectsWins",
         jsonp(
             R"({"album":["not","objects"],"data":{"albumList":[{"id":"B"}],"album":[{"id":"C"}]}})"),
         {{"B", ""}}},
        {"EmptyListIsAList", jsonp(R"({"code":0,"data":{"albumList":[]}})"), {}},
    };
    for (const Case& c : cases) {
        std::optional<qzone::AlbumListData> data = qzone::albumsFromJson(c.reply, 100);
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(pairs(data->albums), c.albums) << c.name;
        EXPECT_FALSE(data->truncated) << c.name;
    }
}

// A name with characters GBK lacks comes out whole, as UTF-8: nothing is lost on the way up.
TEST(AlbumsFromJson, NamesStayUtf8WithEveryCharacter) {
    // An escaped CJK pair plus a surrogate pair come out as a UTF-8 string with all three
    // characters.
    std::optional<qzone::AlbumListData> data = qzone::albumsFromJson(
        jsonp(R"({"data":{"albumList":[{"id":"A1","name":"\u5bb6\u5ead\ud83c\udf82"}]}})"), 100);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->albums.size(), 1u);
    EXPECT_EQ(data->albums[0].name, "家庭🎂");
}

// The fake service's own reply, as the album-list request gets it.
TEST(AlbumsFromJson, ReadsTheServiceShape) {
    // Names with a comma and brackets come from the fake's real album-list reply. "[x] {y}" is
    // plain ASCII, so it needs no GBK literal.
    fixtures::FakeAlbumService service;
    service.setAlbums("1", {FakeAlbum{"V1", "旅行, 家"_gbk, 1, 1024, {}},
                            FakeAlbum{"V2", "[x] {y}"_gbk, 1, 1024, {}}});
    std::optional<qzone::AlbumListData> data =
        qzone::albumsFromJson(service.albumListReply("1"), 100);
    ASSERT_TRUE(data);
    EXPECT_EQ(pairs(data->albums),
              (std::vector<std::pair<Text, Text>>{{"V1", "旅行, 家"_gbk}, {"V2", "[x] {y}"}}));
    // code is the top-level reply code, 0 here.
    EXPECT_EQ(data->code, 0);
}

TEST(AlbumsFromJson, NoJsonOrNoListGivesNothing) {
    // Each of these gives no list: an empty reply, an HTML error page, unbalanced braces, a
    // missing member, a list that is not an array, an array of non-objects, the bare text the
    // scanning parse reads, and a lone high surrogate. The lone surrogate is rejected rather than
    // replaced.
    const std::string cases[] = {
        "",
        "<html>502 Bad Gateway</html>",
        jsonp(R"({"data":{"albumList":[{"id":"A1","name":"n"}]})"),  // one brace short
        jsonp(R"({"data":{"albums":[{"id":"A1"}]}})"),               // no such member
        jsonp(R"({"data":{"albumList":{"id":"A1"}}})"),              // not an array
        jsonp(R"({"data":{"albumList":[1,2]}})"),                    // not objects
        "album \"id\" : \"A1\", \"name\" : \"n\", ]",                // what the scan reads
        jsonp(R"({"data":{"albumList":[{"id":"\ud83d"}]}})"),        // half a surrogate pair
    };
    for (const std::string& reply : cases)
        EXPECT_FALSE(qzone::albumsFromJson(reply, 100)) << reply;
}

// A reply nested a million deep is read without a call per level: no stack runs out.
TEST(AlbumsFromJson, DeepNestingIsReadWithoutRecursion) {
    // A million brackets with no list give nothing. The same depth wrapped around a valid album
    // array still yields its single entry.
    const std::size_t depth = 1000000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_FALSE(qzone::albumsFromJson(deep, 100));
    const std::string around =
        std::string(depth, '[') + R"({"album":[{"id":"A1","name":"n"}]})" + std::string(depth, ']');
    std::optional<qzone::AlbumListData> data = qzone::albumsFromJson(around, 100);
    ASSERT_TRUE(data);
    EXPECT_EQ(pairs(data->albums), (std::vector<std::pair<Text, Text>>{{"A1", "n"}}));
}

// The limit keeps at most that many entries and sets truncated when entries were left out. A limit
// of 3 for 3 entries is not truncation, while a limit of 0 keeps none and is truncated. The code
// -3000 is kept whatever the limit.
TEST(ListsFromJson, TheCodeIsKeptAndTheLimitCutsTheListShort) {
    const std::string three =
        jsonp(R"({"code":-3000,"data":{"albumList":[{"id":"A"},{"id":"B"},{"id":"C"}]}})");
    struct Case {
        std::size_t limit;
        std::size_t kept;
        bool truncated;
    };
    for (const Case& c : {Case{2, 2, true}, Case{3, 3, false}, Case{0, 0, true}}) {
        std::optional<qzone::AlbumListData> data = qzone::albumsFromJson(three, c.limit);
        ASSERT_TRUE(data) << c.limit;
        EXPECT_EQ(data->albums.size(), c.kept) << c.limit;
        EXPECT_EQ(data->truncated, c.truncated) << c.limit;
        EXPECT_EQ(data->code, qzone::kLoginNeededCode) << c.limit;
    }
    // Only a top-level integer "code" counts.
    EXPECT_EQ(qzone::albumsFromJson(jsonp(R"({"data":{"code":5,"albumList":[]}})"), 9)->code,
              std::nullopt);
    EXPECT_EQ(qzone::albumsFromJson(jsonp(R"({"code":"0","data":{"albumList":[]}})"), 9)->code,
              std::nullopt);
    // A reply with a code and no list: no list, but the code is still there to be told.
    EXPECT_FALSE(qzone::albumsFromJson(jsonp(R"({"code":-3000,"message":"login"})"), 9));
    EXPECT_EQ(qzone::replyCode(jsonp(R"({"code":-3000,"message":"login"})")), -3000);
    EXPECT_EQ(qzone::replyCode("no json"), std::nullopt);

    // The photo reader applies the limit the same way: a limit of 1 for two urls keeps u1 and
    // reports truncated.
    const std::string photos = jsonp(R"({"code":0,"data":{"pic":[{"url":"u1"},{"url":"u2"}]}})");
    std::optional<qzone::PhotoListData> cut = qzone::photosFromJson(photos, 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->urls, TextArray{"u1"});
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->code, 0);
}

// Either photoList or pic is read. Escaped slashes are unescaped, an entry with a missing or null
// url is skipped, and an album list is not taken as a photo list.
TEST(PhotosFromJson, ReadsUrlsOfEitherShape) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<TextArray> urls;
    };
    const Case cases[] = {
        {"PhotoList",
         jsonp(R"({"data":{"totalInAlbum":2,"photoList":[{"url":"http:\/\/h\/1.jpg"},)"
               R"({"url":"http:\/\/h\/2.jpg"}]}})"),
         TextArray{"http://h/1.jpg", "http://h/2.jpg"}},
        {"Pic", jsonp(R"({"data":{"pic":[{"name":"x","url":"u1"}]}})"), TextArray{"u1"}},
        {"EntryWithoutUrlSkipped",
         jsonp(R"({"data":{"photoList":[{"pre":"p"},{"url":null},{"url":"u3"}]}})"),
         TextArray{"u3"}},
        {"UrlWithQuoteAndComma", jsonp(R"({"data":{"photoList":[{"url":"a,\"b\""}]}})"),
         TextArray{"a,\"b\""}},
        {"NotJson", "\"url\" : \"u1\"", std::nullopt},
        {"AlbumListIsNoPhotoList", jsonp(R"({"data":{"albumList":[{"id":"A"}]}})"), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<qzone::PhotoListData> data = qzone::photosFromJson(c.reply, 100);
        ASSERT_EQ(data.has_value(), c.urls.has_value()) << c.name;
        if (data) {
            EXPECT_EQ(data->urls, *c.urls) << c.name;
        }
    }
}

// The scanning parse the JSON reader falls back to, bounded the same way.
TEST(BoundedScan, FindsWhatTheWindowsParseFindsUpToTheLimit) {
    // The album text is in the classic scanned shape: "id" and "name" pairs closed by ']'. The
    // second name contains the "----" separator used by the line format.
    const Text albums =
        "album\"id\" : \"A1\", \"name\" : \"n1\", \"id\" : \"A2\", "
        "\"name\" : \"n----2\", \"id\" : \"A3\", \"name\" : \"n3\", ]";
    // The "\/" escapes in the scanned urls come out as plain '/'.
    const Text photos = "\"url\" : \"a\\/1\", \"url\" : \"a\\/2\", \"url\" : \"a\\/3\"";
    struct Case {
        std::size_t limit;
        std::size_t kept;
        bool truncated;
    };
    // With limits of 3, 2 and 100 over three entries, only the limit of 2 truncates. Both scanners
    // must agree on kept and truncated.
    for (const Case& c : {Case{3, 3, false}, Case{2, 2, true}, Case{100, 3, false}}) {
        bool truncated = false;
        std::vector<AlbumEntry> entries = qzone::albumEntriesFromReply(albums, c.limit, truncated);
        EXPECT_EQ(truncated, c.truncated) << c.limit;
        ASSERT_EQ(entries.size(), c.kept) << c.limit;
        EXPECT_EQ(entries[1].name, "n----2") << "a separator in a name stays in it";
        TextArray urls = qzone::photoUrlListFromReply(photos, c.limit, truncated);
        EXPECT_EQ(truncated, c.truncated) << c.limit;
        ASSERT_EQ(urls.size(), c.kept) << c.limit;
        EXPECT_EQ(urls[0], "a/1");
    }
    // Without a limit in the way, the same as the window's parse.
    bool truncated = false;
    // With a limit that does not bind, the scan gives the same entries as parsing the CRLF
    // "id----name" lines. Those lines are exactly what albumLinesFromReply produces, and a name
    // containing "----" keeps it after the first separator.
    EXPECT_EQ(pairs(qzone::albumEntriesFromReply(albums, 100, truncated)),
              pairs(qzone::albumEntriesFromLines("A1----n1\r\nA2----n----2\r\nA3----n3\r\n")));
    EXPECT_EQ(qzone::albumLinesFromReply(albums), "A1----n1\r\nA2----n----2\r\nA3----n3\r\n");
}

// The fake has V1 with 3 photos and V2 with none. connectTo sets the variable for the fixture's
// lifetime and is declared after service because it reads service's address.
class ReadListsTest : public testing::Test {
  protected:
    ReadListsTest() {
        service.setAlbums("10001", {FakeAlbum{"V1", "旅行"_gbk, 3, 1024, {}},
                                    FakeAlbum{"V2", "家人"_gbk, 0, 1024, {}}});
    }

    fixtures::FakeAlbumService service;
    fixtures::ScopedEnvironment connectTo{"QZONE_ALBUM_CONNECT_TO", service.connectToValue()};
};

TEST_F(ReadListsTest, ReadsAlbumsAndPhotosOfTheService) {
    // A full read over the network keeps the reply code and reports no truncation.
    qzone::AlbumsRead albums = qzone::readAlbums("10001", http::settingsFromEnvironment(false));
    EXPECT_EQ(albums.status, qzone::ListStatus::ok);
    EXPECT_EQ(pairs(albums.albums),
              (std::vector<std::pair<Text, Text>>{{"V1", "旅行"_gbk}, {"V2", "家人"_gbk}}));
    EXPECT_EQ(albums.code, 0);
    EXPECT_FALSE(albums.truncated);

    qzone::PhotosRead photos =
        qzone::readPhotos("10001", "V1", http::settingsFromEnvironment(false));
    EXPECT_EQ(photos.status, qzone::ListStatus::ok);
    EXPECT_EQ(photos.urls, (TextArray{service.photoUrl("V1", 1), service.photoUrl("V1", 2),
                                      service.photoUrl("V1", 3)}));
    // An album with no photos reports empty, not ok.
    qzone::PhotosRead empty =
        qzone::readPhotos("10001", "V2", http::settingsFromEnvironment(false));
    EXPECT_EQ(empty.status, qzone::ListStatus::empty);
    EXPECT_TRUE(empty.urls.empty());

    // maxPhotos 2 of 3 keeps two urls and counts the one left unread in beyondLimit. maxAlbums 1
    // of 2 cuts the album list the same way.
    qzone::PhotosRead cut = qzone::readPhotos("10001", "V1", http::settingsFromEnvironment(false),
                                              {.maxAlbums = 1, .maxPhotos = 2});
    EXPECT_EQ(cut.urls.size(), 2u);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.beyondLimit, 1u) << "what was not read is counted";
    qzone::AlbumsRead cutAlbums = qzone::readAlbums("10001", http::settingsFromEnvironment(false),
                                                    {.maxAlbums = 1, .maxPhotos = 1});
    EXPECT_EQ(cutAlbums.albums.size(), 1u);
    EXPECT_TRUE(cutAlbums.truncated);
}

TEST_F(ReadListsTest, ALoginReplyAndAReplyThatIsNoJson) {
    // A reply with only code -3000 is a service error: loginNeeded is true, but the status is
    // refused and no albums are given.
    service.setAlbumListReply(jsonp(R"({"code":-3000,"subcode":0,"message":"login first"})"));
    qzone::AlbumsRead login = qzone::readAlbums("10001", http::settingsFromEnvironment(false));
    EXPECT_TRUE(login.loginNeeded());
    EXPECT_EQ(login.status, qzone::ListStatus::refused) << "an error of the service, not a list";
    EXPECT_TRUE(login.albums.empty());

    // Names with bare quotes make no valid JSON: the scanning parse reads what it can.
    service.setAlbumListReply(R"(_Callback({"albumList":[{"id":"A1","name":"n1"},{"id":"A2",)"
                              R"("name":"a"b","x":1}]});)");
    qzone::AlbumsRead scanned = qzone::readAlbums("10001", http::settingsFromEnvironment(false));
    EXPECT_EQ(scanned.status, qzone::ListStatus::ok);
    EXPECT_EQ(pairs(scanned.albums),
              (std::vector<std::pair<Text, Text>>{{"A1", "n1"}, {"A2", "a"}}));
    EXPECT_FALSE(scanned.loginNeeded());
}

TEST_F(ReadListsTest, ATrickledListEndsAtTheOverallLimit) {
    // The overall list limit is set to 1000 ms while the fake trickles its reply every 100 ms. The
    // read must stop near that limit as unreachable with no urls, rather than wait for the whole
    // reply.
    fixtures::ScopedEnvironment limit{"QZONE_ALBUM_LIST_TIMEOUT_MS", "1000"};
    service.setListTrickle(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    qzone::PhotosRead photos =
        qzone::readPhotos("10001", "V1", http::settingsFromEnvironment(false));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(photos.status, qzone::ListStatus::unreachable);
    EXPECT_TRUE(photos.urls.empty());
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
