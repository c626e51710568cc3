#pragma once
// Under the leak checker (AddressSanitizer builds), the system's graphics driver and session bus
// library keep a few allocations until the process ends, which the checker would report as ours.
// keepGraphicsDriverLoaded() stops the driver from being unloaded before the check runs, so the
// checker can name it, and the checker is told to skip those two libraries by name. Nothing
// happens in other builds.

namespace kh::client {

// Call once a GL context exists.
void keepGraphicsDriverLoaded();

}  // namespace kh::client
