// Push messaging's messaging side (the token that lets a shop's back office reach this device),
// through the messaging component on channel "vavederezo/firebase_messaging". The desktop
// registers only the push-messaging core: there is no messaging component, so the permission
// reads as authorised (a desktop has no notification prompt) and the token cannot be had.
#pragma once

#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace vz::app {

enum class AuthorizationStatus { authorized, denied, notDetermined, provisional };

class FirebaseMessaging {
 public:
  // The default request (alert, badge, sound).
  static asio::awaitable<AuthorizationStatus> requestPermission();
  // Fails when no messaging component answers.
  static asio::awaitable<std::string> getToken();
  // The APNs token where there is one (Apple devices), else null.
  static asio::awaitable<Value> getAPNSToken();
};

}  // namespace vz::app
