// Kiosk mode: once on, back navigation is ignored and the platform is asked for an immersive
// full-screen presentation. There is no way back while the process runs; a restart of the UI
// keeps it on.
#pragma once

#include <asio/awaitable.hpp>

namespace vz::app {

class KioskModeService {
 public:
  static bool isEnabled();
  // Turns kiosk mode on and asks for the immersive system UI; true in every case.
  static asio::awaitable<bool> enable();
  static void resetForTests();
};

}  // namespace vz::app
