/*
 * Builds a libcurl share for connections, name lookups and TLS sessions, with one mutex per kind
 * of data that libcurl's lock callbacks take and release. lease() tries a separate mutex without
 * waiting, so only one request uses the share at a time. If curl_share_init fails, the handle
 * stays null and every lease is empty.
 */
#include "http/connection_share.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace http {

// libcurl asks for a lock per kind of shared data; one mutex for each.
struct ConnectionShare::State {
    CURLSH* share = nullptr;
    // The share's user data points at this array, so it must keep its address while the share
    // lives; the heap-allocated State gives it that.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex inUse;  // held by the request that uses the cache
};

namespace {

// The access kind is ignored, so shared and exclusive access take the same mutex. Kinds outside
// the array are skipped here and in unlock alike, which keeps every lock paired with its unlock.
void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* state = static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        (*state)[data].lock();
}

void unlock(CURL*, curl_lock_data data, void* user) {
    auto* state = static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        (*state)[data].unlock();
}

}  // namespace

ConnectionShare::ConnectionShare() : state_(std::make_unique<State>()) {
    CURLSH* share = curl_share_init();
    if (share == nullptr)
        return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &state_->locks);
    for (const curl_lock_data data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        curl_share_setopt(share, CURLSHOPT_SHARE, data);
    state_->share = share;
}

ConnectionShare::~ConnectionShare() {
    if (state_ && state_->share != nullptr)
        curl_share_cleanup(state_->share);
}

void* ConnectionShare::handle() const {
    return state_->share;
}

ConnectionShare::Lease ConnectionShare::lease() {
    if (state_->share == nullptr)
        return Lease();
    // try_to_lock returns at once, so a second request gets an empty Lease instead of waiting. The
    // mutex stays held until the returned Lease is destroyed.
    std::unique_lock lock(state_->inUse, std::try_to_lock);
    if (!lock.owns_lock())
        return Lease();
    return Lease(std::move(lock));
}

}  // namespace http
