/*
 * Pins the loaded graphics driver in AddressSanitizer builds, by collecting the matching library
 * paths and then reopening each one.
 */
#include "client/leak_check.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KH_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KH_LEAK_CHECKED 1
#endif

#ifdef KH_LEAK_CHECKED
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

// The leak checker finds this function by its exact name, hence the C linkage.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dri.so\nleak:libdbus-1.so\n";
}
#endif

namespace kh::client {

void keepGraphicsDriverLoaded() {
#ifdef KH_LEAK_CHECKED
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
          static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        // Zero continues the walk; any other value would end it at this library.
        return 0;
      },
      &drivers);
  // Only raises the count of what is loaded already, and marks it never to be unloaded.
  for (const std::string& path : drivers)
    dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace kh::client
