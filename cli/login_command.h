// `qzone-album login`, `login --check` and `logout`: the QR-code login on the terminal and the
// stored login it leaves; and what `list` and `download` need of a login for the current
// endpoints.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/options.h"
#include "qzone/current_lists.h"

namespace cli {

// Runs `login`, `login --check` or `logout` with the run's settings (options.network,
// options.service, options.loginFile): 0 when the login is stored (or accepted, or
// forgotten), 3 when not.
int runLoginCommand(const Options& options);

// What `list` and `download` say to a login that is missing or expired.
inline constexpr char kLoginExpired[] =
    "the login is missing or expired: run 'qzone-album login' and scan the code again";

// The current endpoints for a run: with a login (--cookies, else the stored one) and without
// --classic, under the run's settings (options.network and options.service). std::nullopt: the
// classic path. `problem` is set when a stored login cannot be read (the run then goes the classic
// way, having said so).
struct CurrentService {
    std::shared_ptr<qzone::CurrentLists> lists;
    std::unique_ptr<qzone::ReplyArchive> archive;
};
std::shared_ptr<CurrentService> currentServiceFor(const Options& options,
                                                  const std::optional<qzone::ServiceLogin>& given,
                                                  std::string& problem);

// The login a run without --cookies uses: the one stored in `loginFile`, when there is one.
std::optional<qzone::ServiceLogin> storedServiceLogin(const std::string& loginFile,
                                                      std::string& problem);

// "album X: 249 of 250 photos listed, 1 unreadable in the service's list", "" when whole.
std::string listingShortfall(const std::string& what, std::size_t listed, std::size_t unreadable,
                             std::optional<std::size_t> stated);

// A listing's outcome in one line for the user.
std::string describeListOutcome(const qzone::ListOutcome& outcome);

}  // namespace cli
