// The login the list requests carry when the owner's cookies are given.
#include <gtest/gtest.h>

#include "qzone/album_list.h"
#include "qzone/login.h"
#include "qzone/photo_list.h"

namespace {

// Builds a jar from the cookies given, so each test states only the cookies it needs.
http::CookieJar jarOf(std::vector<http::Cookie> cookies) {
    return http::CookieJar(std::move(cookies));
}

// Every test cookie is for qq.com and its subdomains; the other fields keep their defaults.
http::Cookie cookie(const char* name, const char* value) {
    http::Cookie c;
    c.domain = "qq.com";
    c.includeSubdomains = true;
    c.name = name;
    c.value = value;
    return c;
}

// The hash starts at 5381 and takes h * 33 + byte for each byte, so the empty key gives 5381 and
// "a" gives 5381 * 33 + 97.
TEST(LoginToken, IsTheServicesHashOfTheKey) {
    EXPECT_EQ(qzone::loginToken(""), 5381);
    EXPECT_EQ(qzone::loginToken("a"), 5381 * 33 + 97);
    // Long keys wrap: only the low 31 bits count.
    EXPECT_EQ(qzone::loginToken("@xYz123Ab"), 859573641);
}

// p_skey is preferred over skey for the token. The account is the uin with its leading 'o' and
// zeros removed ("o0012345678" becomes "12345678").
TEST(LoginFromCookies, PrefersPSkeyAndStripsTheAccount) {
    const auto login = qzone::loginFromCookies(
        jarOf({cookie("uin", "o0012345678"), cookie("skey", "s"), cookie("p_skey", "a")}));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->account, "12345678");
    EXPECT_EQ(login->token, qzone::loginToken("a"));

    const auto skeyOnly =
        qzone::loginFromCookies(jarOf({cookie("uin", "o1"), cookie("skey", "a")}));
    ASSERT_TRUE(skeyOnly);
    EXPECT_EQ(skeyOnly->token, qzone::loginToken("a"));

    // No key at all, or a uin containing '&', gives no login.
    EXPECT_FALSE(qzone::loginFromCookies(jarOf({cookie("uin", "o1")})));
    EXPECT_FALSE(qzone::loginFromCookies(jarOf({cookie("uin", "o1&x=2"), cookie("skey", "a")})));
}

// withLogin swaps the URLs' fixed uin for the login's account (42 here) and ends both URLs with
// g_tk set to the token of the chosen key.
TEST(WithLogin, PutsTheAccountAndTokenInPlaceOfTheFixedValues) {
    const auto login = qzone::loginFromCookies(jarOf({cookie("uin", "o42"), cookie("skey", "a")}));
    ASSERT_TRUE(login);
    const Text token = std::to_string(qzone::loginToken("a"));
    const Text photos = qzone::withLogin(qzone::photoListUrl("10001", "V1"), *login);
    EXPECT_NE(photos.find("&uin=42&albumid=V1&"), Text::npos) << photos;
    EXPECT_TRUE(photos.ends_with("&g_tk=" + token)) << photos;
    const Text albums = qzone::withLogin(qzone::albumListUrl("h", "10001"), *login);
    EXPECT_NE(albums.find("&uin=42&t="), Text::npos) << albums;
    EXPECT_TRUE(albums.ends_with("&g_tk=" + token)) << albums;
}

}  // namespace
