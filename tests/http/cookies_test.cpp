// Merging a response's cookies into the caller's cookie text.
#include "http/cookies.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// mergeCookies rewrites both arguments in place and returns the merged text: cookies from the
// fresh text come first, then older ones whose names the fresh text does not hold; a value of
// exactly "deleted" hides the older cookie and is itself left out, while the fresh text keeps it.
TEST(MergeCookies, NewerReplaceOlderAndDeletedDisappear) {
    struct Case {
        const char* name;
        Text older;
        Text fresh;
        Text expected;
        Text freshAfter;
    };
    // Worked rows: "a=1; b=2" merged with "a=3" gives "a=3; b=2"; only the first of two older
    // cookies sharing a name survives, yet duplicates in the fresh text all stay; fresh text loses
    // spaces in its values but keeps its own separators, while the result is rejoined with "; "
    // and drops a trailing empty member.
    const std::vector<Case> cases = {
        {"both empty", "", "", "", ""},
        {"older only, separators rebuilt", "a=1; b=2", "", "a=1; b=2", ""},
        {"newer replaces older", "a=1; b=2", "a=3", "a=3; b=2", "a=3"},
        {"deleted hides the older one and goes itself", "a=1; b=2", "a=deleted", "b=2",
         "a=deleted"},
        {"first of several older with one name", "a=1;a=2", "", "a=1", ""},
        {"several new with one name all stay", "", "a=1;a=2", "a=1; a=2", "a=1;a=2"},
        {"spaces removed from values", "", "x=a b c", "x=abc", "x=abc"},
        {"names are case-sensitive", "A=1", "a=2", "a=2; A=1", "a=2"},
        {"empty member survives", "", "a=1;;b=2", "a=1; ; b=2", "a=1;;b=2"},
        {"deleted older cookie dropped", "a=deleted; b=1", "", "b=1", ""},
        {"trailing separators", "a=1;", "b=2;", "b=2; a=1", "b=2;"},
        {"full-width spaces removed", "a=1\xA1\xA1", "", "a=1", ""},
        {"cookie without a value is its own name", "flag; a=1", "flag", "flag; a=1", "flag"},
        {"spaces around a name", " a = 2", "a=1", "a=1", "a=1"},
        {"deletion mark is case-sensitive", "", "a=Deleted", "a=Deleted", "a=Deleted"},
        {"everything deleted", "a=1", "a=deleted;b=deleted", "", "a=deleted;b=deleted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies are needed because both arguments are in/out and each row checks them after the
        // call as well as the return value.
        Text cookies = c.older;
        Text fresh = c.fresh;
        EXPECT_EQ(http::mergeCookies(cookies, fresh), c.expected);
        EXPECT_EQ(cookies, c.expected);
        EXPECT_EQ(fresh, c.freshAfter);
    }
}

TEST(MergeCookies, CarriesCookiesAcrossResponses) {
    // Traced: after the second merge the jar is "skey=@def; p_skey=x; uin=o123", since fresh
    // cookies lead and the older skey is replaced; the third removes uin through its deletion
    // mark.
    Text jar;
    Text first = "uin=o123; skey=@abc";
    http::mergeCookies(jar, first);
    Text second = "skey=@def; p_skey=x";
    http::mergeCookies(jar, second);
    Text third = "uin=deleted";
    http::mergeCookies(jar, third);
    EXPECT_EQ(jar, "skey=@def; p_skey=x");
}

TEST(CookieNames, NameAndLookup) {
    struct Case {
        const char* name;
        Text cookie;
        Text expected;
    };
    // cookieName returns the trimmed text before the first equals sign, or the whole trimmed text
    // when there is none, so "a=b=c" gives "a" and "=x" gives an empty name.
    const std::vector<Case> cases = {
        {"name before the first equals sign", "a=b=c", "a"},
        {"trimmed", "  a  =1", "a"},
        {"no equals sign", " flag ", "flag"},
        {"empty name", "=x", ""},
        {"empty cookie", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http::cookieName(c.cookie), c.expected);
    }
    // Lookup uses trimmed names and is case-sensitive: " B =2" matches "B" but not "b", and an
    // empty jar holds no name at all, not even the empty one.
    const TextArray jar = {"a=1", " B =2", "flag"};
    EXPECT_TRUE(http::containsCookieName(jar, "B"));
    EXPECT_TRUE(http::containsCookieName(jar, "flag"));
    EXPECT_FALSE(http::containsCookieName(jar, "b"));
    EXPECT_FALSE(http::containsCookieName({}, ""));
}

}  // namespace
