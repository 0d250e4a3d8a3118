/*
 * Each call goes out over a method channel, and the loosely typed answer is narrowed to a status,
 * a token or null. Only the permission request handles an absent component itself; from the token
 * calls that failure reaches the caller.
 */
#include "app/services/firebase_messaging.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

#include <optional>

namespace vz::app {
namespace {

MethodChannel messaging() { return MethodChannel(channel_names::kFirebaseMessaging); }

}  // namespace

asio::awaitable<AuthorizationStatus> FirebaseMessaging::requestPermission() {
  std::optional<Value> answer;
  try {
    Value request = {{"alert", true}, {"badge", true}, {"sound", true}, {"provisional", false}};
    answer = co_await messaging().invoke("requestPermission", std::move(request));
  } catch (const MissingImplementation&) {
    // Without a messaging component nothing asks the user: the desktop's answer.
    co_return AuthorizationStatus::authorized;
  }
  // Accepts both {"authorizationStatus": "denied"} and a bare "denied". The reference points into
  // `answer`, which must outlive the comparisons below.
  const Value& status = answer->is_object() && answer->contains("authorizationStatus") ? (*answer)["authorizationStatus"] : *answer;
  if (status == "authorized") co_return AuthorizationStatus::authorized;
  if (status == "provisional") co_return AuthorizationStatus::provisional;
  if (status == "denied") co_return AuthorizationStatus::denied;
  // Null, a number or an unknown word also ends here, so an unexpected answer never counts as
  // permission.
  co_return AuthorizationStatus::notDetermined;
}

asio::awaitable<std::string> FirebaseMessaging::getToken() {
  Value token = co_await messaging().invoke("getToken");
  if (!token.is_string() || token.get<std::string>().empty()) {
    throw PlatformException("no-token", "The messaging component gave no token");
  }
  co_return token.get<std::string>();
}

asio::awaitable<Value> FirebaseMessaging::getAPNSToken() {
  // Unlike `getToken`, an answer that is not a string becomes null instead of an error.
  Value token = co_await messaging().invoke("getAPNSToken");
  co_return token.is_string() ? token : Value();
}

}  // namespace vz::app
