// Installation settings: data/settings.json next to the application module. Values a shop's
// installer sets (front-end hosts, crash-reporting DSN, push options, payment-app credentials);
// the two hosts fall back to the build's defaults. Secrets are never logged or shown.
#pragma once

#include "engine/value.hpp"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

class InstallationSettings {
 public:
  InstallationSettings() = default;
  explicit InstallationSettings(Value values) : values_(std::move(values)) {}

  // Reads the file (JSON with // and /* */ comments); a missing file gives the defaults, a damaged
  // one is reported on the debug console and also gives the defaults.
  static InstallationSettings load(const std::filesystem::path& file);

  // The settings of this process, loaded once: the file that VAVEDEREZO_SETTINGS names, else an
  // installed shell's /etc/vavederezo/settings.json, else settings.json in the module's folder.
  static const InstallationSettings& current();
  static void setCurrent(InstallationSettings settings);

  // A text setting: the file's value, else the build default ("productionHost",
  // "developmentHost"), else empty.
  std::string text(std::string_view key) const;
  const Value& value(std::string_view key) const;
  // "opiCardPaymentTimeoutSeconds": how long a card payment waits for the customer, a whole number
  // from 20 to 900; absent gives 180, anything else is logged and gives 180.
  std::chrono::seconds opiCardPaymentTimeout() const;
  // "loadingIndicatorMovesForSeconds": how long the loading indicator moves after it is shown or
  // the window is touched, before it rests; a whole number from 0 (it never rests) to 3600; absent
  // gives 60, anything else is logged and gives 60.
  std::chrono::seconds loadingIndicatorMovesFor() const;
  // "opiReceiptsToPage": the card terminal's receipts go to the page (default false).
  bool opiReceiptsToPage() const;
  // "printerStatusCheck": network and Bluetooth receipt printers are asked about paper and cover
  // before each job (default true; false for printers that print the question as text).
  bool printerStatusCheck() const;
  // "opiDocumentStyle": how our OPI requests are written, "spec" (default) or "ixretail"; anything
  // else is logged and gives "spec".
  std::string opiDocumentStyle() const;
  // "opiDeviceChannelPort": the port on which the card terminal delivers its device requests on a
  // connection of its own, a whole number from 1 to 65535; absent gives none (off), anything else
  // is logged and gives none.
  std::optional<std::uint16_t> opiDeviceChannelPort() const;
  const Value& values() const { return values_; }
  // Why the file could not be used (the debug console's line, naming the file and the place), or
  // empty: the Windows host shows it to the shop, who never sees a console.
  const std::string& problem() const { return problem_; }

 private:
  // A whole number of seconds from least to most; absent gives the fallback, anything else is
  // logged and gives it too.
  std::chrono::seconds wholeSeconds(std::string_view key, long long least, long long most,
                                    long long fallback) const;

  Value values_ = Value::object();
  std::string problem_;
};

}  // namespace vz
