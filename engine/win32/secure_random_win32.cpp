#include "engine/secure_random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace vz {

void secureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 20));
    // The system's preferred generator: the same source the kernel seeds its own keys from.
    NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
    }
    filled += chunk;
  }
}

}  // namespace vz
