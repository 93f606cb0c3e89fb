// The one adapter from the service seam to the program's HTTP engine (http::fetch): a single
// GET, no redirect followed, the reply's bytes and Set-Cookie lines kept, cookies sent only to
// the service's own domains.
#include "qzone/service_fetch.h"

#include <memory>
#include <new>
#include <optional>

#include "platform/event_pump.h"

#include "http/connection_share.h"
#include "http/fetch.h"
#include "qzone/service_hosts.h"

namespace qzone {
namespace {

// Hands a stop flag to the engine, which asks its pump between waits: the request then ends
// within the engine's pump interval.
class StopFlagPump final : public platform::EventPump {
  public:
    explicit StopFlagPump(const std::atomic<bool>& stop) : stop_(stop) {}
    void processPending() override {}
    void waitForEvents(std::chrono::milliseconds) override {}
    void wakeUp() override {}
    bool stopRequested() const override { return stop_.load(); }

  private:
    const std::atomic<bool>& stop_;
};

}  // namespace

ServiceFetch engineServiceFetch(http::NetworkSettings settings) {
    settings.cookieDomains = serviceDomains();
    // The pages of a list go one after another over one kept connection.
    if (!settings.connections)
        settings.connections = std::make_shared<http::ConnectionShare>();
    return [settings = std::move(settings)](
               const ServiceRequest& request) -> platform::Result<ServiceReply> {
        http::Request out;
        out.url = request.url;
        out.cookiePolicy = http::CookiePolicy::given;
        out.cookies = request.cookies;
        out.followRedirects = false;
        out.timeLimit = settings.listTimeLimit;
        std::optional<StopFlagPump> pump;
        if (request.stop != nullptr)
            pump.emplace(*request.stop);
        http::Result<http::Reply> reply = http::fetch(out, settings, pump ? &*pump : nullptr);
        if (!reply) {
            const http::FetchError& error = reply.error();
            const bool timedOut =
                error.kind == http::Failure::timedOut || error.kind == http::Failure::stopped;
            std::string text = http::describeFailure(error.kind);
            if (!error.detail.empty())
                text += " (" + error.detail + ")";
            return platform::Error{
                timedOut ? platform::ErrorKind::timedOut : platform::ErrorKind::failed, text};
        }
        ServiceReply in;
        in.status = reply.value().status;
        in.location = reply.value().header("Location");
        in.body = std::move(reply.value().body);
        in.setCookies = std::move(reply.value().setCookies);
        return in;
    };
}

}  // namespace qzone
