// The per-view secret of the JavaScript bridge: only the script the shell injects into the page's
// top frame holds it, so a frame or a page script posting on its own is told apart from a call.
#pragma once

#include <string>

namespace vz {

// 32 hexadecimal digits from the system's secure random source.
std::string newBridgeSecret();

// Compares without stopping at the first difference, so timing tells nothing about the secret.
bool sameSecret(const std::string& a, const std::string& b);

}  // namespace vz
