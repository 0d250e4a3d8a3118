// Reading the Viva Wallet POS app's answers (a callback URI whose query carries the result) and
// converting amounts between the system's major units and the app's minor units.
#pragma once

#include "channels/viva_wallet_pos.hpp"
#include "engine/url.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz {

// An answer of the app read as a URI, with its query decoded as form parameters.
struct CallbackUri {
  std::string text;  // what was parsed: the answer with "cb:" in place of the scheme, or a fallback
  Url url;
  std::vector<std::pair<std::string, std::string>> queryParameters;  // decoded, in order

  // The value of a parameter; when the query names it twice, the later one counts.
  std::optional<std::string> parameter(std::string_view name) const;
};

struct ParamUtils {
  // Major units to the app's integer minor units: × 100, rounded half away from zero (0.125 → 13).
  // Throws std::out_of_range for a value that is not finite or does not fit.
  static std::int64_t doubleToAmount(double amount);

  // The app's minor units as text to major units; none or not a decimal number gives 0.
  static double paramToDouble(const std::optional<std::string>& text);

  // An ISO 8601 date-time; blanks are read as "+" first, because form decoding turned the "+" of a
  // positive zone offset into a blank. A date-time without zone is local time. None or
  // unparsable: none.
  static std::optional<std::chrono::system_clock::time_point> paramToDateTime(
      const std::optional<std::string>& text);

  // Exactly "success" or "userCanceled" (case-sensitive); anything else, none included, is fail.
  static TransactionStatus statusFromString(const std::optional<std::string>& text);

  // Reads an answer of the app. Empty: a fail; containing "(-4) user_cancel" in any case: a user
  // cancel; otherwise the first occurrence of the scheme becomes "cb:" and the text is parsed.
  // A text that is not a well-formed URI reads as a fail with "Invalid response received from Viva
  // Wallet POS". Not well-formed: what vz::Url::parse refuses, and a query whose percent escapes
  // are not two hexadecimal digits or do not decode to UTF-8 (raw bytes likewise).
  static CallbackUri parseUri(const std::string& callbackScheme, const std::string& answer);

  // Form decoding of one query component: "+" is a blank, %XX a byte; none when an escape is
  // malformed or the bytes are not UTF-8.
  static std::optional<std::string> decodeQueryComponent(std::string_view text);
};

}  // namespace vz
