// A cookies.txt as browser extensions export it, read by libcurl's parser, and which cookies
// go with which request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "http/cookie_jar.h"
#include "tests/fixtures/files.h"

namespace {

// Fixed clock handed to headerFor, so results never depend on the real time; the line expiring at
// 1700000000 is already past it and is never sent, those at 1900000000 are still live, and the uin
// line with expiry 0 is still sent in every matching case below.
constexpr std::int64_t kNow = 1'800'000'000;

// Tab-separated Netscape cookie lines: domain, include-subdomains flag, path, secure flag, expiry,
// name, value; the line starting with the HttpOnly prefix must be read as a cookie rather than
// skipped as a comment, which the first test checks through skey.
const char kExport[] =
    "# Netscape HTTP Cookie File\n"
    "# exported by a browser extension\n"
    ".qq.com\tTRUE\t/\tFALSE\t0\tuin\to0012345678\n"
    "#HttpOnly_.qq.com\tTRUE\t/\tFALSE\t1900000000\tskey\t@abcDEF123\n"
    ".qzone.qq.com\tTRUE\t/\tFALSE\t1900000000\tp_skey\tPkEy-value_1\n"
    "photo.qq.com\tFALSE\t/\tFALSE\t1900000000\thostonly\th\n"
    ".qq.com\tTRUE\t/fcgi-bin\tFALSE\t1900000000\tpathed\tp\n"
    ".qq.com\tTRUE\t/fcg\tFALSE\t1900000000\tprefixonly\tq\n"
    ".qq.com\tTRUE\t/\tTRUE\t1900000000\tsecureonly\ts\n"
    ".qq.com\tTRUE\t/\tFALSE\t1700000000\texpired\tx\n"
    ".example.com\tTRUE\t/\tFALSE\t1900000000\tother\to\n";

class CookieJarTest : public ::testing::Test {
  protected:
    // Writes the export and makes it owner-only, so every test starts from a file that is not
    // readable by others; the permissions test then loosens it itself.
    CookieJarTest() {
        std::ofstream(path_) << kExport;
        ::chmod(path_.c_str(), 0600);
    }
    // Declared before path_ on purpose: members are initialised in declaration order, and path_
    // calls folder_.path().
    fixtures::TemporaryDirectory folder_;
    std::string path_ = folder_.path() + "/cookies.txt";
};

TEST_F(CookieJarTest, AnExportedFileIsReadWithItsHttpOnlyLines) {
    const http::CookieJarLoad load = http::loadCookieFile(path_);
    ASSERT_TRUE(load.jar) << load.error;
    EXPECT_FALSE(load.readableByOthers);
    // value looks a name up across the whole jar regardless of domain, and gives nullopt for an
    // absent name.
    EXPECT_EQ(load.jar->value("skey"), "@abcDEF123");
    EXPECT_EQ(load.jar->value("uin"), "o0012345678");
    EXPECT_EQ(load.jar->value("missing"), std::nullopt);
}

TEST_F(CookieJarTest, EachRequestGetsTheCookiesThatMatchIt) {
    const http::CookieJarLoad load = http::loadCookieFile(path_);
    ASSERT_TRUE(load.jar) << load.error;
    struct Case {
        const char* url;
        const char* header;
    };
    // Traced for the first URL: uin, skey and pathed match, but hostonly needs the exact host
    // photo.qq.com, p_skey needs a qzone.qq.com host, secureonly needs https, and prefixonly fails
    // because /fcg is only a text prefix of /fcgi-bin, not a whole path segment; the expected
    // headers keep the file's order of the lines.
    const Case cases[] = {
        {"http://plist.photo.qq.com/fcgi-bin/x?a=1", "uin=o0012345678; skey=@abcDEF123; pathed=p"},
        {"http://photo.qq.com/", "uin=o0012345678; skey=@abcDEF123; hostonly=h"},
        {"http://a.photo.qq.com/", "uin=o0012345678; skey=@abcDEF123"},
        {"https://user.qzone.qq.com/fcgx",
         "uin=o0012345678; skey=@abcDEF123; p_skey=PkEy-value_1; secureonly=s"},
        {"http://qq.com.evil.example/", ""},
        {"http://notqq.com/", ""},
        {"ftp://qq.com/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load.jar->headerFor(c.url, kNow), c.header) << c.url;
}

TEST_F(CookieJarTest, AFileOthersCanReadIsFlaggedAndAMissingOneNamed) {
    ::chmod(path_.c_str(), 0644);
    EXPECT_TRUE(http::loadCookieFile(path_).readableByOthers);
    const http::CookieJarLoad missing = http::loadCookieFile(path_ + ".gone");
    EXPECT_FALSE(missing.jar);
    // A missing file yields no jar, and its error text must name the path it tried.
    EXPECT_NE(missing.error.find("cookies.txt.gone"), std::string::npos) << missing.error;
}

TEST(CookieLines, LinesThatCouldSplitAHeaderAreLeftOut) {
    // Of the five lines only the first survives: a value holding a semicolon or CR LF would end
    // the cookie or the header line early, a line with fewer than seven fields is malformed, and
    // the empty line holds nothing.
    const std::vector<http::Cookie> cookies = http::cookiesFromLines(
        {".qq.com\tTRUE\t/\tFALSE\t0\tgood\tv", ".qq.com\tTRUE\t/\tFALSE\t0\tbad\tv;x=1",
         ".qq.com\tTRUE\t/\tFALSE\t0\tbad2\tv\r\nX: y", "too\tfew\tfields", ""});
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "good");
}

}  // namespace
