// Random bytes from the operating system's cryptographically secure source, for identifiers that
// must not be guessable (the device identifier, printer uuids).
#pragma once

#include <cstdint>
#include <span>

namespace vz {

// Fills `out` completely; throws std::system_error when the source cannot deliver.
void secureRandomBytes(std::span<std::uint8_t> out);

}  // namespace vz
