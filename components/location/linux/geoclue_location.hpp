// The location component on Linux, channel "vavederezo/location", over GeoClue 2 on the system
// bus. Methods: "isLocationServiceEnabled" (GeoClue answers and has a source: true/false),
// "checkPermission" and "requestPermission" (0 denied, 1 denied forever, 2 while in use,
// 3 always), "getCurrentPosition" (one fix at the best accuracy: latitude, longitude, accuracy,
// and altitude, speed, heading where GeoClue knows them, timestamp in ms).
//
// GeoClue decides per application (its DesktopId, "vavederezo"): its configuration can allow or
// forbid it ("denied forever"), the desktop's agent can ask the user ("denied" when refused). A
// desktop has no foreground/background distinction, so a granted permission reads "always".
// Without a system bus or without GeoClue, location services read as disabled.
#pragma once

#include <chrono>
#include <string>

namespace vz::components {

struct GeoClueOptions {
  std::string desktopId = "vavederezo";
  // One bus call (GeoClue may be started by the bus on the first one).
  std::chrono::milliseconds callLimit = std::chrono::seconds(10);
  // From starting the client to the first fix (satellites or Wi-Fi lookups take their time).
  std::chrono::milliseconds fixLimit = std::chrono::seconds(30);
};

class GeoClueLocation {
 public:
  static void registerComponent(GeoClueOptions options = {});
};

}  // namespace vz::components
