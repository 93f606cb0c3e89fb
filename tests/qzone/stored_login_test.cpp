// The stored login: where it lives, what it keeps, how it is written and how a damaged one
// reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qzone/stored_login.h"
#include "tests/fixtures/files.h"

namespace {

// The nickname holds a quote, an apostrophe, a comma and an emoji to test escaping; one cookie is
// secure with an expiry, the other has expiry 0.
qzone::StoredLogin sampleLogin() {
    qzone::StoredLogin login;
    login.account = "10001";
    login.nickname = "Tom's \"cat\", 🐱";
    login.cookies.push_back({"qzone.qq.com", true, "/", true, 1'900'000'000, "p_skey", "k1"});
    login.cookies.push_back({"qq.com", true, "/", false, 0, "uin", "o0010001"});
    return login;
}

// Returns only the permission bits; stat's result is not checked, so a missing path reads as 0
// from the zeroed struct.
int modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return static_cast<int>(info.st_mode & 0777);
}

TEST(StoredLogin, IsWrittenPrivatelyAndReadBackWhole) {
    const fixtures::TemporaryDirectory dir;
    const std::string path = dir.path() + "/new/qzone-album/login.json";
    // writeStoredLogin returns false on success, and it must create the missing "new/qzone-album"
    // folders itself.
    ASSERT_FALSE(qzone::writeStoredLogin(path, sampleLogin()));
    EXPECT_EQ(modeOf(dir.path() + "/new/qzone-album"), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    // A second write replaces the first, leaving no temporary file behind, and takes the
    // folder back from others.
    ::chmod((dir.path() + "/new/qzone-album").c_str(), 0755);
    // The folder was opened to 0755 above; rewriting must set it back to 0700 and leave no ".tmp"
    // file.
    ASSERT_FALSE(qzone::writeStoredLogin(path, sampleLogin()));
    EXPECT_EQ(modeOf(dir.path() + "/new/qzone-album"), 0700);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const platform::Result<qzone::StoredLogin> read = qzone::readStoredLogin(path);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read.value().account, "10001");
    EXPECT_EQ(read.value().nickname, "Tom's \"cat\", 🐱");
    ASSERT_EQ(read.value().cookies.size(), 2u);
    EXPECT_EQ(read.value().cookies[0].domain, "qzone.qq.com");
    EXPECT_TRUE(read.value().cookies[0].secure);
    EXPECT_EQ(read.value().cookies[0].expires, 1'900'000'000);
    const std::optional<qzone::ServiceLogin> service = qzone::serviceLoginOf(read.value());
    ASSERT_TRUE(service);
    EXPECT_EQ(service->account, "10001");
    // The token is expected to be loginToken applied to the p_skey cookie's value, "k1".
    EXPECT_EQ(service->token, qzone::loginToken("k1"));

    EXPECT_TRUE(qzone::forgetStoredLogin(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    const platform::Result<qzone::StoredLogin> gone = qzone::readStoredLogin(path);
    ASSERT_FALSE(gone);
    // An empty error text marks a missing file, unlike damaged files, whose text contains
    // "damaged".
    EXPECT_EQ(gone.error().text, "");  // no login stored: not a problem to report
}

TEST(StoredLogin, DamageIsNoLoginWithItsReasonAndBadCookiesAreLeftOut) {
    const fixtures::TemporaryDirectory dir;
    const std::string path = dir.path() + "/login.json";
    // The cases are truncated JSON, a top-level array, a non-numeric account, and 2 << 20 =
    // 2,097,152 spaces; each must fail with "damaged" in its reason.
    for (const std::string& damaged :
         {std::string("{\"account\":\"10001\""), std::string("[]"),
          std::string("{\"account\":\"abc\",\"cookies\":[]}"), std::string(2 << 20, ' ')}) {
        // Truncating makes each case replace the previous file's content completely.
        std::ofstream(path, std::ios::trunc) << damaged;
        const platform::Result<qzone::StoredLogin> read = qzone::readStoredLogin(path);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text.find("damaged"), std::string::npos);
    }
    // The login still parses, but the non-object entry 1 and the cookie whose value holds a line
    // feed are left out, so only cookie "b" remains.
    const std::optional<qzone::StoredLogin> partly = qzone::parseStoredLogin(
        R"({"account":"1","cookies":[1,{"name":"a","value":"x\ny","domain":"qq.com","path":"/"},
            {"name":"b","value":"v","domain":"qq.com","path":"/"}]})");
    ASSERT_TRUE(partly);
    ASSERT_EQ(partly->cookies.size(), 1u);
    EXPECT_EQ(partly->cookies[0].name, "b");
}

TEST(StoredLogin, LivesUnderTheConfigFolder) {
    // The value is copied into saved because later setenv calls may overwrite what getenv's
    // pointer refers to.
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = oldConfig != nullptr ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    EXPECT_EQ(qzone::defaultLoginPath(), "/x/conf/qzone-album/login.json");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(qzone::defaultLoginPath(),
              std::string(std::getenv("HOME")) + "/.config/qzone-album/login.json");
    // The old value is restored only if one was set; otherwise the variable stays unset, as it was
    // before the test.
    if (oldConfig != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
