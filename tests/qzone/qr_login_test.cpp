// The QR-code login: the reply reader, the state machine without a network, and whole logins
// against the fake login pages through the program's HTTP engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qzone/qr_login.h"
#include "qzone/service_fetch.h"
#include "tests/fixtures/fake_login_service.h"

namespace {

using qzone::QrLoginMachine;
using qzone::QrStage;

// The nickname is everything after the fifth field, up to the closing parenthesis, so quotes,
// commas and emoji in it stay. A trailing CRLF or missing spaces change nothing.
TEST(PtuiReply, ReadsEveryFieldWhateverTheNicknameHolds) {
    struct Case {
        const char* name;
        const char* body;
        int code;
        const char* url;
        const char* message;
        const char* nickname;
    };
    const Case cases[] = {
        {"waiting", "ptuiCB('66','0','','0','二维码未失效。(1234)', '')", 66, "",
         "二维码未失效。(1234)", ""},
        {"success", "ptuiCB('0','0','https://x/check_sig?a=1&b=2','0','登录成功！', 'Tom')", 0,
         "https://x/check_sig?a=1&b=2", "登录成功！", "Tom"},
        {"quotes, commas, emoji", "ptuiCB('0','0','u','0','ok', 'a','b' \"c\", 🐱')\r\n", 0, "u",
         "ok", "a','b' \"c\", 🐱"},
        {"no spaces", "ptuiCB('65','0','','0','expired','')", 65, "", "expired", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<qzone::PtuiReply> reply = qzone::readPtuiReply(c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, c.code);
        EXPECT_EQ(reply->url, c.url);
        EXPECT_EQ(reply->message, c.message);
        EXPECT_EQ(reply->nickname, c.nickname);
    }
    // Rejected: an empty body, a cut-off call, a non-numeric code, too few fields, and a call
    // inside HTML.
    for (const char* bad : {"", "ptuiCB(", "ptuiCB('x','0','','0','m','n')", "ptuiCB('1','0')",
                            "<html>ptuiCB('66'</html>"})
        EXPECT_FALSE(qzone::readPtuiReply(bad)) << bad;
}

// hash33 starts at 0, unlike loginToken's 5381, and adds h * 33 + byte for each byte.
TEST(Hash33, IsTheLoginPagesTokenOfTheQrCookie) {
    EXPECT_EQ(qzone::hash33(""), 0);
    EXPECT_EQ(qzone::hash33("a"), 97);
    EXPECT_EQ(qzone::hash33("ab"), 97 * 33 + 98);
    // Long values wrap: only the low 31 bits count.
    std::uint64_t h = 0;
    for (const char c : std::string("qrsigSECRET1xLongerThanSixCharacters"))
        h += (h << 5) + static_cast<unsigned char>(c);
    EXPECT_EQ(qzone::hash33("qrsigSECRET1xLongerThanSixCharacters"),
              static_cast<std::int64_t>(h & 0x7fffffff));
}

// Showing the first code announces waitingForScan. A repeated 66 announces nothing, and 67
// announces scanned only the first time. Code 65 asks for a new code, and the next show announces
// newCode. After the third code is shown, one more 65 fails with a "3 times" message.
TEST(QrLoginMachine, AnnouncesEachChangeOnceAndGivesUpAfterThreeCodes) {
    QrLoginMachine machine;
    EXPECT_EQ(machine.codeShown().announce->stage, QrStage::waitingForScan);
    EXPECT_FALSE(machine.polled(200, "ptuiCB('66','0','','0','m', '')").announce);
    EXPECT_EQ(machine.polled(200, "ptuiCB('67','0','','0','m', '')").announce->stage,
              QrStage::scanned);
    EXPECT_FALSE(machine.polled(200, "ptuiCB('67','0','','0','m', '')").announce);
    EXPECT_EQ(machine.polled(200, "ptuiCB('65','0','','0','m', '')").next,
              QrLoginMachine::Next::newCode);
    EXPECT_EQ(machine.codeShown().announce->stage, QrStage::newCode);
    machine.codeShown();
    const QrLoginMachine::Step last = machine.polled(200, "ptuiCB('65','0','','0','m', '')");
    EXPECT_EQ(last.next, QrLoginMachine::Next::fail);
    EXPECT_NE(last.announce->message.find("3 times"), std::string::npos);
}

// Each case starts a fresh machine with one code shown. A confirmed reply finishes and carries the
// check_sig URL. A refusal, an HTTP 403 and an unreadable body each fail with a message naming the
// cause.
TEST(QrLoginMachine, EndsOnSuccessRefusalAndUnreadableReplies) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        QrLoginMachine::Next next;
        const char* said;  // in the failure's message, or the URL on success
    };
    const Case cases[] = {
        {"confirmed", 200, "ptuiCB('0','0','https://h/c?x=1','0','ok', 'Nick')",
         QrLoginMachine::Next::finish, "https://h/c?x=1"},
        {"refused", 200, "ptuiCB('68','0','','0','本次登录已被拒绝', '')",
         QrLoginMachine::Next::fail, "本次登录已被拒绝"},
        {"no cookie", 403, "Forbidden", QrLoginMachine::Next::fail, "403"},
        {"garbage", 200, "<html>", QrLoginMachine::Next::fail, "could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrLoginMachine machine;
        machine.codeShown();
        const QrLoginMachine::Step step = machine.polled(c.status, c.body);
        EXPECT_EQ(step.next, c.next);
        const std::string said = step.next == QrLoginMachine::Next::finish
                                     ? step.url
                                     : (step.announce ? step.announce->message : "");
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// Read as from host ptlogin2.qzone.qq.com at time 1,700,000,000. Attribute names match in any
// case, a leading dot is dropped and turns on subdomains, and Max-Age 3600 gives expiry
// 1,700,003,600. Dropped: the emptied cookie with a 1970 expiry, the 2015 expiry (already past), a
// foreign domain, a bare ".", and q.qq.com, which the host is not under. Kept: p_skey, uin and
// hostonly. hostonly takes the host itself with no subdomains.
TEST(SetCookie, ReadsDomainPathExpiryAndDropsClearedCookies) {
    const std::vector<http::Cookie> cookies = qzone::cookiesFromSetCookie(
        {"p_skey=abc; PATH=/; DOMAIN=.qzone.qq.com; Secure",
         "uin=o0010001; Max-Age=3600; Domain=qq.com",
         "p_luin=; EXPIRES=Thu, 01-Jan-1970 00:00:00 GMT; PATH=/",
         "old=x; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "hostonly=1",
         "elsewhere=1; Domain=example.com", "nodomain=1; Domain=.", "suffix=1; Domain=q.qq.com"},
        "ptlogin2.qzone.qq.com", 1'700'000'000);
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0].domain, "qzone.qq.com");
    EXPECT_TRUE(cookies[0].includeSubdomains);
    EXPECT_TRUE(cookies[0].secure);
    EXPECT_EQ(cookies[1].expires, 1'700'003'600);
    EXPECT_EQ(cookies[2].domain, "ptlogin2.qzone.qq.com");
    EXPECT_FALSE(cookies[2].includeSubdomains);
    // The account is read from the uin cookie, with the 'o' and leading zeros stripped.
    EXPECT_EQ(qzone::accountOfCookies(cookies), "10001");
}

class QrLoginTest : public testing::Test {
  protected:
    // The engine is pointed at the fake login pages and polls every 10 ms. Each code image and
    // each state change is recorded so the tests can check them.
    void SetUp() override {
        setenv("QZONE_ALBUM_CONNECT_TO", login.connectToValue().c_str(), 1);
        endpoints.scheme = "http";
        hooks.pollInterval = std::chrono::milliseconds(10);
        hooks.showCode = [this](const std::string& png) { images.push_back(png); };
        hooks.changed = [this](const qzone::QrEvent& event) { events.push_back(event); };
    }
    void TearDown() override { unsetenv("QZONE_ALBUM_CONNECT_TO"); }

    platform::Result<qzone::StoredLogin> run() {
        return qzone::runQrLogin(qzone::engineServiceFetch(http::settingsFromEnvironment(false)),
                                 endpoints, hooks);
    }
    std::vector<QrStage> stages() const {
        std::vector<QrStage> out;
        for (const qzone::QrEvent& event : events)
            out.push_back(event.stage);
        return out;
    }

    fixtures::FakeAlbumService photos;
    fixtures::FakeLoginService login{photos};
    qzone::ServiceEndpoints endpoints;
    qzone::QrLoginHooks hooks;
    std::vector<std::string> images;
    std::vector<qzone::QrEvent> events;
};

TEST_F(QrLoginTest, AConfirmedCodeGivesTheLoginCookiesAccountAndNickname) {
    // With one expiring code, the first code runs out, so two images are shown and newCode comes
    // between waitingForScan and scanned.
    login.setExpiringCodes(1);
    const platform::Result<qzone::StoredLogin> result = run();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result.value().account, "10001");
    EXPECT_EQ(result.value().nickname, "Tom's \"cat\", 🐱");
    EXPECT_EQ(http::CookieJar(result.value().cookies).value("p_skey"),
              fixtures::FakeLoginService::kPSkey);
    EXPECT_EQ(stages(), (std::vector<QrStage>{QrStage::waitingForScan, QrStage::newCode,
                                              QrStage::scanned, QrStage::loggedIn}));
    ASSERT_EQ(images.size(), 2u);
    // Bytes 1 to 3 of each image must be "PNG", the start of the PNG signature.
    EXPECT_EQ(images[0].substr(1, 3), "PNG");
    // The success page is asked for once, its redirect not followed.
    EXPECT_EQ(login.requestsTo("/check_sig").size(), 1u);
}

TEST_F(QrLoginTest, ExpiredRefusedAndIncompleteLoginsFailWithTheirReason) {
    struct Case {
        const char* name;
        fixtures::FakeLoginService::QrOutcome outcome;
        bool withholdKey;
        const char* reason;
        std::size_t codes;
    };
    // Expiry fails after three codes are shown, and a refusal after one. A confirmed login without
    // p_skey fails naming p_skey.
    const Case cases[] = {
        {"expires", fixtures::FakeLoginService::QrOutcome::expires, false, "3 times", 3},
        {"refused", fixtures::FakeLoginService::QrOutcome::refused, false, "本次登录已被拒绝", 1},
        {"no p_skey", fixtures::FakeLoginService::QrOutcome::confirmed, true, "p_skey", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        login.setQrOutcome(c.outcome);
        login.setWithholdKey(c.withholdKey);
        const platform::Result<qzone::StoredLogin> result = run();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text.find(c.reason), std::string::npos) << result.error().text;
        EXPECT_EQ(images.size(), c.codes);
        // No secret of the fake may show up in a failure's text.
        for (const std::string& secret : login.secrets())
            EXPECT_EQ(result.error().text.find(secret), std::string::npos);
    }
}

TEST_F(QrLoginTest, APollWithoutTheQrCookieIsRefused) {
    // A poll sent without the QR cookie gets a reply with status 403, not a transport error.
    const auto reply = qzone::engineServiceFetch(http::settingsFromEnvironment(false))(
        {qzone::qrPollUrl(endpoints, 0, 10), {}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value().status, 403);
}

TEST_F(QrLoginTest, AStopGivesUpAtOnce) {
    std::atomic<bool> stop{false};
    hooks.stop = &stop;
    // The stop is raised as soon as the first code is shown, so the login gives up before any poll
    // and reports timedOut.
    hooks.showCode = [&](const std::string&) { stop = true; };
    const platform::Result<qzone::StoredLogin> result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, platform::ErrorKind::timedOut);
}

}  // namespace
