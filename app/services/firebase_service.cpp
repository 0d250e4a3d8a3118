/*
 * Reads the options from the installation settings and passes them to an initialisation step that
 * for now only counts its calls. Start-up and the background handler both go through that step, so
 * both raise the count.
 */
#include "app/services/firebase_service.hpp"

#include "engine/debug_log.hpp"

namespace vz::app {
namespace {

int& requests() {
  static int count = 0;
  return count;
}

// A missing key and a value of another type both give an empty text, so {"appId": 5} leaves
// `appId` empty. `object` must be a JSON object.
std::string textOf(const Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

FirebaseOptions FirebaseOptions::fromSettings(const InstallationSettings& settings) {
  FirebaseOptions options;
  const Value& values = settings.value("firebaseOptions");
  // Without an object under "firebaseOptions" every field stays empty and start-up goes on.
  if (!values.is_object()) return options;
  options.apiKey = textOf(values, "apiKey");
  options.appId = textOf(values, "appId");
  options.messagingSenderId = textOf(values, "messagingSenderId");
  options.projectId = textOf(values, "projectId");
  options.authDomain = textOf(values, "authDomain");
  options.storageBucket = textOf(values, "storageBucket");
  return options;
}

asio::awaitable<void> FirebaseService::init() {
  co_await initializeApp(FirebaseOptions::fromSettings(InstallationSettings::current()));
  // The background-message handler has no effect on the desktop: nothing delivers to it here.
}

// The argument is unnamed because nothing reads it; the count rises only once the coroutine is
// awaited.
asio::awaitable<void> FirebaseService::initializeApp(std::optional<FirebaseOptions>) {
  ++requests();
  co_return;
}

asio::awaitable<void> FirebaseService::_backgroundHandler(Value message) {
  co_await initializeApp(std::nullopt);
  // A message that is no object, or has no "messageId", is logged with the id "null".
  std::string id = message.is_object() && message.contains("messageId")
                       ? textForm(message["messageId"])
                       : std::string("null");
  debugLog("Background message: " + id);
}

int FirebaseService::initializationRequests() { return requests(); }

}  // namespace vz::app
