// The one adapter from the service seam to the program's HTTP engine (http::fetch): a single
// GET, no redirect followed, the reply's bytes and Set-Cookie lines kept, cookies sent only to
// the service's own domains.
#include "qzone/service_fetch.h"

#include <new>

#include "http/fetch.h"

namespace qzone {

ServiceFetch engineServiceFetch(http::NetworkSettings settings) {
    settings.cookieDomains = {kServiceCookieDomains.begin(), kServiceCookieDomains.end()};
    return [settings = std::move(settings)](
               const ServiceRequest& request) -> platform::Result<ServiceReply> {
        http::Request out;
        out.url = request.url;
        out.cookiePolicy = http::CookiePolicy::given;
        out.cookies = request.cookies;
        out.followRedirects = false;
        out.timeLimit = settings.listTimeLimit;
        http::Result<http::Reply> reply = http::fetch(out, settings);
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
