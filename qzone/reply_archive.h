// --save-replies: every login and list reply received, one file each, for a bug report. The
// secrets are blanked before anything is written: every cookie value (in Cookie and
// Set-Cookie lines and wherever a known value appears in a body), and the query values g_tk,
// ptqrtoken, qrsig and the success URL's signature.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "qzone/service_fetch.h"

namespace qzone {

inline constexpr char kBlanked[] = "(blanked)";

// The URL with the values of the secret query members blanked.
std::string blankedUrl(std::string_view url);

// One Set-Cookie or Cookie value with every cookie value blanked.
std::string blankedSetCookie(std::string_view line);
std::string blankedCookieHeader(std::string_view header);

class ReplyArchive {
  public:
    // Files go into `folder` (created when missing) as 001-KIND.txt, 002-KIND.txt, ...
    explicit ReplyArchive(std::string folder);

    // A value to blank wherever it appears from now on (a cookie value received).
    void addSecret(const std::string& value);
    void save(std::string_view kind, const ServiceRequest& request,
              const platform::Result<ServiceReply>& reply);
    // The text save() writes, for tests.
    std::string record(const ServiceRequest& request,
                       const platform::Result<ServiceReply>& reply) const;

  private:
    std::string blanked(std::string text) const;

    std::string folder_;
    mutable std::mutex mutex_;
    std::set<std::string> secrets_;
    int count_ = 0;
};

// A fetch that hands every request and reply to `archive` (when not null) as `kind`.
ServiceFetch archived(ServiceFetch fetch, ReplyArchive* archive, std::string kind);

}  // namespace qzone
