#pragma once
// The operators' status page of the relay: /status is a page whose script reads /status.json
// every two seconds and shows the totals, each worker's load (busy share, tick p99, messages
// per second) and the rooms with the most players.
//
// Room names come from clients: the page puts them in as text only, never as markup, and
// the JSON keeps them valid UTF-8 (a byte that is not becomes U+FFFD). The page's script is
// its own file, so the page can forbid every script but its own (Content-Security-Policy).
// Rooms that are not visible are counted, never named: a name is all it takes to join one.

#include <string>
#include <vector>

#include "relay/server/workers.h"

namespace kh::relay {

inline constexpr std::size_t kStatusListedRooms = 100;

// The page's data; uptime is the workers' clock.
std::string statusJson(const std::vector<WorkerSnapshot>& workers, double uptimeSeconds);

extern const char* const kStatusPageHtml;
extern const char* const kStatusPageScript;
// Sent with the page: its own script and nothing from elsewhere.
inline constexpr const char* kStatusPagePolicy =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; "
    "frame-ancestors 'none'";

}  // namespace kh::relay
