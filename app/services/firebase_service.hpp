// Push messaging start-up. For now a thin layer that keeps its place in the start-up order and
// takes its options from the installation settings; the real client comes later. The options
// (API key and the rest) are never written anywhere.
#pragma once

#include "engine/settings.hpp"
#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vz::app {

struct FirebaseOptions {
  std::string apiKey;
  std::string appId;
  std::string messagingSenderId;
  std::string projectId;
  std::string authDomain;
  std::string storageBucket;

  // "firebaseOptions": an object with the keys above.
  static FirebaseOptions fromSettings(const InstallationSettings& settings);
};

class FirebaseService {
 public:
  // Initialises the default app with the options and registers the background-message handler.
  static asio::awaitable<void> init();
  // One initialisation request of the default app; none: the options it already has.
  static asio::awaitable<void> initializeApp(std::optional<FirebaseOptions> options);
  // Messages that arrive while the application is in the background.
  static asio::awaitable<void> _backgroundHandler(Value message);

  static int initializationRequests();
};

}  // namespace vz::app
