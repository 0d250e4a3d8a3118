// Hooks around the ZVT proxy's life. On the desktop nothing needs to happen; a platform that has
// to keep the process alive for the register would do it here.
#pragma once

#include <asio/awaitable.hpp>

namespace vz::app {

class ZvtProxyRuntimeService {
 public:
  static asio::awaitable<void> activateForProxy();
  static asio::awaitable<void> deactivateForProxy();
};

}  // namespace vz::app
