// The real https path against a loopback server with a certificate of a test CA (made with the
// openssl tool at test time): the extra CA bundle is trusted besides the system's, the
// connect-to map covers port 443, and without the bundle the certificate is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "http/curl_common.h"
#include "http/fetch.h"
#include "http/transfer_pool.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/loopback_server.h"

namespace {

using namespace std::chrono_literals;

// This name needs no resolver: each request reaches it only through a connect-to entry that points
// at the local server.
constexpr char kHost[] = "secure.fake.qq.com";

// A test CA, a certificate for kHost signed by it, and `openssl s_server -www` serving it on a
// loopback port until the object goes.
class TestCaServer {
  public:
    // folder_ is declared first, so the temporary directory exists before the body writes the CA,
    // host key, signing request, extension file and signed certificate into it.
    TestCaServer() : port_(fixtures::unusedLoopbackPort()) {
        const std::string d = folder_.path();
        const std::string script =
            "cd '" + d +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Test CA' "
            "-keyout ca.key -out ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes "
            "-subj '/CN=" +
            std::string(kHost) +
            "' -keyout host.key -out host.csr 2>/dev/null && "
            "printf 'subjectAltName=DNS:" +
            kHost +
            "' > ext && openssl x509 -req -in host.csr "
            "-CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out host.pem "
            "2>/dev/null";
        // The openssl steps are joined with &&, so any failing step leaves ready_ false and no
        // server is started.
        ready_ = std::system(script.c_str()) == 0;
        if (!ready_)
            return;
        server_ = ::fork();
        // In the child, exec replaces the process with s_server on the chosen port; _exit(127)
        // ends the child if exec fails, without running the parent's destructors.
        if (server_ == 0) {
            const std::string accept = "127.0.0.1:" + std::to_string(port_);
            const std::string cert = d + "/host.pem", key = d + "/host.key";
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                     "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The server counts as ready only after a successful fork and a port that answers within
        // the probe loop.
        ready_ = server_ > 0 && waitUntilListening();
    }
    // SIGTERM stops s_server and waitpid reaps it, so no child outlives the test; folder_ is
    // removed only after this body has run.
    ~TestCaServer() {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    std::string caFile() const { return folder_.path() + "/ca.pem"; }
    std::string connectTo() const {
        return std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port_);
    }

  private:
    bool waitUntilListening() {
        for (int i = 0; i < 100; ++i) {
            http::Request probe;
            probe.url = "http://127.0.0.1:" + std::to_string(port_) + "/";
            probe.timeLimit = 200ms;
            const http::Result<http::Reply> reply = http::fetch(probe, http::NetworkSettings{});
            // Any reply, or any failure other than noConnection (such as a TLS server answering
            // plain http), means the port is listening. At most 100 rounds of up to 200 ms plus 50
            // ms bound the wait to about 25 s.
            if (reply || reply.error().kind != http::Failure::noConnection)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    fixtures::TemporaryDirectory folder_;
    std::uint16_t port_;
    pid_t server_ = -1;
    bool ready_ = false;
};

TEST(Https, TheExtraCaIsTrustedBesideTheSystemsOnPort443) {
    TestCaServer server;
    ASSERT_TRUE(server.ready()) << "the openssl tool could not set up the test server";
    http::NetworkSettings settings;
    settings.connectTo = {server.connectTo()};
    http::Request request;
    request.url = std::string("https://") + kHost + "/";
    request.timeLimit = 10s;

    // Without the extra CA file the test CA is unknown, so the handshake fails and the failure
    // kind is tlsFailed.
    const http::Result<http::Reply> refused = http::fetch(request, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::Failure::tlsFailed) << refused.error().detail;

    settings.extraCaFile = server.caFile();
    const http::Result<http::Reply> reply = http::fetch(request, settings);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply.value().status, 200);

    // The system's certificates stay trusted: the bundle holds them before the extra file.
    std::string error;
    // trustBundle returns the combined PEM text; the check against the first system line runs only
    // where that system file exists.
    const std::string bundle = http::curl::trustBundle(server.caFile(), error);
    std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
    std::string firstSystemLine;
    if (std::getline(system, firstSystemLine))
        EXPECT_EQ(bundle.rfind(firstSystemLine, 0), 0u);
    EXPECT_NE(bundle.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    // A CA file that does not exist is reported as tlsFailed too.
    const http::Result<http::Reply> missing = [&] {
        http::NetworkSettings broken = settings;
        broken.extraCaFile = server.caFile() + ".gone";
        return http::fetch(request, broken);
    }();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, http::Failure::tlsFailed);
}

// The transfer pool takes the same settings: a photo over https from the test CA's server.
TEST(Https, ThePoolTrustsTheExtraCaToo) {
    TestCaServer server;
    ASSERT_TRUE(server.ready());
    fixtures::TemporaryDirectory folder;
    http::NetworkSettings settings;
    settings.connectTo = {server.connectTo()};
    settings.extraCaFile = server.caFile();
    // The pool is built with the same NetworkSettings, so its https transfer uses the connect-to
    // entry and the extra CA.
    http::transfers::TransferPool pool(http::transfers::PoolLimits{}, settings);
    // The transfer writes the file named page into this directory descriptor, which is closed only
    // after polling ends.
    const int dir = ::open(folder.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    http::transfers::GetRequest get;
    get.host = kHost;
    get.secure = true;
    get.objectName = "/";
    get.outputDir = dir;
    get.outputName = "page";
    pool.start(1, get);
    std::vector<http::transfers::Finished> done;
    // Each perform call waits up to 50 ms and returns the transfers that finished; 200 rounds give
    // about 10 s before the test gives up.
    for (int i = 0; i < 200 && done.empty(); ++i)
        done = pool.perform(50ms);
    ::close(dir);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].result.ending, http::transfers::Ending::complete) << done[0].result.detail;
    EXPECT_EQ(done[0].result.status, 200);
}

}  // namespace
