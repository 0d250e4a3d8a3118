#include "engine/secure_random.hpp"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace vz {

void secureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Blocks only before the kernel's pool was first seeded, moments after boot.
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace vz
