/*
 * Pins down how ParamUtils turns callback text from the payment app into amounts, instants,
 * statuses and URIs, and how it turns amounts back into minor units. Most tests walk a table of
 * inputs and expected results and print the input on failure, so one bad row does not hide the
 * others. The text readers are expected to fall back to zero, no value or a failed status on bad
 * input, while doubleToAmount is expected to throw.
 */
#include "channels/param_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vz::ParamUtils;
using vz::TransactionStatus;

namespace {

// Builds the expected instants from calendar fields in UTC, independent of the machine's time
// zone. The fields are not checked, so callers must pass a real date.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s,
                                          int ms = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} +
         milliseconds{ms};
}

}  // namespace

// 0.125 is exact in binary, so it gives a true tie at 12.5, which goes to 13, and its negative
// goes to -13. 0.285 and 1.005 only look like ties: their products fall just below the half and
// round down. The last row scales to about 4.936 and becomes 5.
TEST(ParamUtils, DoubleToAmountRoundsHalvesAwayFromZero) {
  struct Case {
    double amount;
    std::int64_t minor;
  } cases[] = {
      {0.125, 13}, {10, 1000}, {12.34, 1234}, {-0.125, -13}, {0, 0},
      {0.285, 28},   // 28.499999999999996 in double arithmetic
      {1.005, 100},  // 100.49999999999999
      {0.4936, 49},  {100.0 / 100 * 0.4, 40}, {12.34 / 100 * 0.4, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamUtils::doubleToAmount(c.amount), c.minor) << c.amount;
}

// 1e300 is finite but far outside a 64-bit integer, and converting it or a NaN directly would be
// undefined behaviour, so an exception is required.
TEST(ParamUtils, DoubleToAmountRefusesWhatDoesNotFit) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_THROW(ParamUtils::doubleToAmount(bad), std::out_of_range) << bad;
  }
}

// The text counts hundredths, so "250" is 2.5 and "12.5" is 0.125. The whole text must be a finite
// decimal number: "12a", hexadecimal, "inf" and the overflowing "1e400" all give 0, while a
// leading space and an exponent are accepted.
TEST(ParamUtils, ParamToDoubleReadsMinorUnits) {
  struct Case {
    std::optional<std::string> text;
    double major;
  } cases[] = {
      {std::nullopt, 0}, {"1234", 12.34}, {"250", 2.5}, {"12.5", 0.125}, {"", 0},
      {"abc", 0},        {"12a", 0},      {"inf", 0},   {"nan", 0},      {"0x10", 0},
      {"-100", -1},      {" 1234", 12.34}, {"1e3", 10}, {"1e400", 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ParamUtils::paramToDouble(c.text), c.major) << c.text.value_or("(none)");
  }
}

// An offset is subtracted to reach UTC: 14:05:09 at +01:00 is 13:05:09, and at -0230 it is
// 16:35:09. Impossible dates, hour 24 and trailing text give no value instead of being rolled over
// or cut off.
TEST(ParamUtils, ParamToDateTimePutsTheZoneSignBack) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::chrono::system_clock::time_point> instant;
  } cases[] = {
      // "+01:00" sent unescaped arrives as " 01:00" after form decoding.
      {"2024-03-03T14:05:09 01:00", utc(2024, 3, 3, 13, 5, 9)},
      {"2024-03-03T14:05:09+01:00", utc(2024, 3, 3, 13, 5, 9)},
      {"2024-03-03T14:05:09.250 01:00", utc(2024, 3, 3, 13, 5, 9, 250)},
      {"2024-03-03T14:05:09-0230", utc(2024, 3, 3, 16, 35, 9)},
      {"2024-03-03T14:05:09Z", utc(2024, 3, 3, 14, 5, 9)},
      {"2024-03-03T14:05Z", utc(2024, 3, 3, 14, 5, 0)},
      {"20240303T140509Z", utc(2024, 3, 3, 14, 5, 9)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-03T24:00:00Z", std::nullopt},
      {"2024-03-03T14:05:09+01:00 trailing", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParamUtils::paramToDateTime(c.text), c.instant) << c.text.value_or("(none)");
  }
}

TEST(ParamUtils, ParamToDateTimeWithoutZoneIsLocalTime) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  // tm_mon counts from zero, so 2 is March.
  local.tm_mon = 2;
  local.tm_mday = 3;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 9;
  // A negative value lets mktime work out whether daylight saving applies, so the expectation
  // follows the zone of the machine running the test.
  local.tm_isdst = -1;
  auto expected = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(ParamUtils::paramToDateTime("2024-03-03T14:05:09"), expected);
}

// Only the exact spellings count; other text, and a missing status, must read as fail so that an
// unknown answer never passes for a payment.
TEST(ParamUtils, StatusFromStringIsCaseSensitive) {
  struct Case {
    std::optional<std::string> text;
    TransactionStatus status;
  } cases[] = {
      {"success", TransactionStatus::success}, {"userCanceled", TransactionStatus::userCanceled},
      {"SUCCESS", TransactionStatus::fail},    {"Success", TransactionStatus::fail},
      {"usercanceled", TransactionStatus::fail}, {"fail", TransactionStatus::fail},
      {"", TransactionStatus::fail},           {std::nullopt, TransactionStatus::fail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParamUtils::statusFromString(c.text), c.status) << c.text.value_or("(none)");
  }
}

// An empty or malformed answer must yield a fail status with a message of its own, even when its
// text contains status=success. A cancel code overrides the status sent with it, in either letter
// case. Parameters after "#" are ignored, the last of two equal names wins, and "+" decodes to a
// space while "%2B" decodes to a plus. "%C3" alone is refused because it starts a UTF-8 sequence
// that never ends.
TEST(ParamUtils, ParseUriReadsAnswersAndFallsBack) {
  struct Case {
    const char* scheme;
    const char* answer;
    const char* status;   // the "status" parameter read
    const char* message;  // the "message" parameter read, nullptr: none
  } cases[] = {
      {"viva://cb", "", "fail", "Empty response received from Viva Wallet POS"},
      {"viva://cb", "Error (-4) USER_CANCEL", "userCanceled", "User canceled"},
      {"viva://cb", "viva://cb?status=fail&message=(-4) user_cancel", "userCanceled", "User canceled"},
      {"viva://cb", "viva://cb?status=success&message=Approved+now", "success", "Approved now"},
      {"viva://cb", "viva://cb?status=success&message=Gr%C3%BC%C3%9Fe%20%2B%26", "success", "Grüße +&"},
      {"viva://cb", "viva://cb?status=fail&message=x#status=success", "fail", "x"},
      {"viva://cb", "viva://cb?message=one&message=two&status=fail", "fail", "two"},
      // The scheme need not stand at the start; without it the answer is read unchanged.
      {"viva://cb", "result: viva://cb?status=success", "success", nullptr},
      {"viva://cb", "other://x?status=success&message=m", "success", "m"},
      {"", "other://x?status=success", "success", nullptr},
      // Not a well-formed URI.
      {"viva://cb", "://broken?status=success", "fail", "Invalid response received from Viva Wallet POS"},
      {"viva://cb", "viva://cb?status=success&message=%E", "fail", "Invalid response received from Viva Wallet POS"},
      {"viva://cb", "viva://cb?status=success&message=%ZZ", "fail", "Invalid response received from Viva Wallet POS"},
      {"viva://cb", "viva://cb?status=success&message=%C3", "fail", "Invalid response received from Viva Wallet POS"},
      {"viva://cb", "viva://[cb?status=success", "fail", "Invalid response received from Viva Wallet POS"},
      {"viva://cb", "viva://cb?status=success\n", "fail", "Invalid response received from Viva Wallet POS"},
  };
  for (const auto& c : cases) {
    auto uri = ParamUtils::parseUri(c.scheme, c.answer);
    // The null check keeps a missing parameter distinct from an empty one, and std::string must
    // not be built from a null pointer.
    EXPECT_EQ(uri.parameter("status"), c.status ? std::optional<std::string>(c.status) : std::nullopt)
        << c.answer;
    EXPECT_EQ(uri.parameter("message"), c.message ? std::optional<std::string>(c.message) : std::nullopt)
        << c.answer;
  }
}

TEST(ParamUtils, ParseUriReplacesOnlyTheFirstOccurrenceOfTheScheme) {
  auto uri = ParamUtils::parseUri("viva://cb", "viva://cb?status=success&message=viva://cb");
  EXPECT_EQ(uri.text, "cb:?status=success&message=viva://cb");
  EXPECT_EQ(uri.url.scheme, "cb");
  EXPECT_EQ(uri.parameter("message"), "viva://cb");
}
