/*
 * Turns the payment app's callback text into a parsed URI with decoded query parameters, and
 * converts the amounts, times and status words found there. parseUri is the entry point: it
 * settles empty and cancelled answers first, then passes the rest through readUri, decodeQuery and
 * decodeQueryComponent. Callers take a value out with CallbackUri::parameter and can hand it to
 * paramToDouble, paramToDateTime or statusFromString, which accept a missing one. Bad answer text
 * leads to a fallback URI, whereas doubleToAmount throws.
 */
#include "channels/param_utils.hpp"

#include "engine/decimal_number.hpp"
#include "engine/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace vz {
namespace {

constexpr const char* kEmptyAnswerUri = "cb:?status=fail&message=Empty response received from Viva Wallet POS";
constexpr const char* kUserCancelUri = "cb:?status=userCanceled&message=User canceled";
constexpr const char* kInvalidAnswerUri =
    "cb:?status=fail&message=Invalid response received from Viva Wallet POS";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- ISO 8601 -------------------------------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and needs no special case;
  // January and February belong to the year before.
  y -= m <= 2;
  // Rounds toward minus infinity; plain division would put year -1 in era 0 and make yoe wrong.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 0 for 1 March, 306 for 1 January.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. Traced for 1970-01-01: y becomes 1969, era 4, yoe 369,
  // doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A cursor over text it does not own, so the viewed characters must outlive it. A read that fails
// leaves the position where it was, which lets the parser try alternatives in turn.
class IsoReader {
 public:
  explicit IsoReader(std::string_view text) : text_(text) {}
  bool atEnd() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool takeAnyOf(std::string_view chars, char& which) {
    if (pos_ >= text_.size() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    which = text_[pos_++];
    return true;
  }
  std::optional<int> digits(std::size_t count) {
    if (pos_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      char c = text_[pos_ + k];
      if (!isDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  // Fraction digits after the separator, as nanoseconds (digits beyond nine are read and dropped).
  std::optional<std::int64_t> fractionNanos() {
    std::int64_t nanos = 0;
    std::size_t count = 0;
    while (pos_ < text_.size() && isDigit(text_[pos_])) {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
      ++count, ++pos_;
    }
    if (count == 0) return std::nullopt;
    // Pads to nine places: "5" becomes 500000000.
    for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
  IsoReader in(text);
  // Date: YYYY-MM-DD or YYYYMMDD.
  auto year = in.digits(4);
  if (!year) return std::nullopt;
  // The first dash decides the form, so a mixed date such as 2024-0131 is refused.
  bool extended = in.take('-');
  auto month = in.digits(2);
  if (!month || (extended && !in.take('-'))) return std::nullopt;
  auto day = in.digits(2);
  if (!day) return std::nullopt;
  // The month range is tested first, so daysInMonth is not reached with a bad index.
  if (*month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > daysInMonth(*year, static_cast<unsigned>(*month))) {
    return std::nullopt;
  }

  int hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  // Stays empty when the text has no zone, which selects the local-time branch below; Z sets it to
  // 0.
  std::optional<int> offsetMinutes;
  char separator;
  if (in.takeAnyOf("Tt", separator)) {
    auto h = in.digits(2);
    if (!h) return std::nullopt;
    bool colons = in.take(':');
    auto m = in.digits(2);
    if (!m) return std::nullopt;
    hour = *h, minute = *m;
    // With colons, a second colon announces seconds. Without them, more text after the minutes
    // means seconds unless a zone mark follows: 1030+02 has none, 103015 has 15.
    bool hasSeconds = colons ? in.take(':') : !in.atEnd() && !in.peek('Z') && !in.peek('z') &&
                                                 !in.peek('+') && !in.peek('-');
    if (hasSeconds) {
      auto s = in.digits(2);
      if (!s) return std::nullopt;
      second = *s;
      char fractionMark;
      if (in.takeAnyOf(".,", fractionMark)) {
        auto f = in.fractionNanos();
        if (!f) return std::nullopt;
        nanos = *f;
      }
    }
    // A leap second (60) is refused, as is hour 24.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    char sign;
    if (in.takeAnyOf("Zz", sign)) {
      offsetMinutes = 0;
    } else if (in.takeAnyOf("+-", sign)) {
      auto oh = in.digits(2);
      if (!oh) return std::nullopt;
      int om = 0;
      if (in.take(':')) {
        auto mm = in.digits(2);
        if (!mm) return std::nullopt;
        om = *mm;
      } else if (!in.atEnd()) {
        auto mm = in.digits(2);
        if (!mm) return std::nullopt;
        om = *mm;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      // -05:30 gives -(5 * 60 + 30) = -330.
      offsetMinutes = (sign == '-' ? -1 : 1) * (*oh * 60 + om);
    }
  }
  if (!in.atEnd()) return std::nullopt;

  using namespace std::chrono;
  std::int64_t seconds;
  if (offsetMinutes) {
    // The offset is subtracted to reach UTC: 10:00+02:00 is 08:00.
    seconds = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
              hour * 3600 + minute * 60 + second - std::int64_t{*offsetMinutes} * 60;
  } else {
    // No zone: the terminal's local time, as the app means it.
    std::tm local{};
    local.tm_year = *year - 1900;
    local.tm_mon = *month - 1;
    local.tm_mday = *day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime decide whether daylight saving time applies at that moment.
    local.tm_isdst = -1;
    std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    seconds = static_cast<std::int64_t>(t);
  }
  return system_clock::time_point(
      duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

std::optional<std::vector<std::pair<std::string, std::string>>> decodeQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> parameters;
  std::size_t start = 0;
  // After the last element start becomes size + 1, which ends the loop; an empty query passes
  // through once and yields nothing.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    auto element = query.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    auto equals = element.find('=');
    // Without "=", equals is npos and substr takes the whole element as the key.
    auto key = ParamUtils::decodeQueryComponent(element.substr(0, equals));
    auto value = equals == std::string_view::npos
                     ? std::optional<std::string>("")
                     : ParamUtils::decodeQueryComponent(element.substr(equals + 1));
    // One undecodable key or value rejects the whole query, even in an element whose name is
    // empty.
    if (!key || !value) return std::nullopt;
    // "=value" names no parameter; it is skipped like an empty element.
    if (equals == 0) continue;
    parameters.emplace_back(std::move(*key), std::move(*value));
  }
  return parameters;
}

std::optional<CallbackUri> readUri(std::string text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  std::string_view rest = url->pathAndRest;
  // The fragment is cut first, so a "?" after "#" does not start a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::vector<std::pair<std::string, std::string>> parameters;
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    auto decoded = decodeQuery(rest.substr(question + 1));
    if (!decoded) return std::nullopt;
    parameters = std::move(*decoded);
  }
  // rest views into url, so url is moved out after the parameters have been decoded into strings
  // of their own.
  return CallbackUri{std::move(text), std::move(*url), std::move(parameters)};
}

// The result is dereferenced unchecked, so text must be one that readUri accepts.
CallbackUri fixedUri(const char* text) { return *readUri(text); }

}  // namespace

std::optional<std::string> CallbackUri::parameter(std::string_view name) const {
  for (auto it = queryParameters.rbegin(); it != queryParameters.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

std::int64_t ParamUtils::doubleToAmount(double amount) {
  // The range check is made on the scaled value, since a finite amount can overflow when
  // multiplied, and llround gives no dependable result outside int64.
  const double scaled = amount * 100;
  // 2^63 is exactly representable; anything from there on does not fit an int64.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775808.0) {
    throw std::out_of_range("Amount out of range: " + std::to_string(amount));
  }
  return std::llround(scaled);  // halves away from zero
}

double ParamUtils::paramToDouble(const std::optional<std::string>& text) {
  if (!text) return 0;
  // "1250" gives 12.5.
  return parseDecimalNumber(*text).value_or(0) / 100;
}

std::optional<std::chrono::system_clock::time_point> ParamUtils::paramToDateTime(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string restored = *text;
  std::replace(restored.begin(), restored.end(), ' ', '+');
  return parseIso8601(restored);
}

TransactionStatus ParamUtils::statusFromString(const std::optional<std::string>& text) {
  if (text == "success") return TransactionStatus::success;
  if (text == "userCanceled") return TransactionStatus::userCanceled;
  return TransactionStatus::fail;
}

std::optional<std::string> ParamUtils::decodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the letter
      // A.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the finished bytes because one character may span several escapes, as in %C3%A9.
  if (!utf8::isValid(out)) return std::nullopt;
  return out;
}

CallbackUri ParamUtils::parseUri(const std::string& callbackScheme, const std::string& answer) {
  if (answer.empty()) return fixedUri(kEmptyAnswerUri);
  // The lowered copy serves the search alone; the parsed text keeps its case.
  std::string lowered = answer;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Tested before parsing, so a cancel is recognised even in text that is not a URI.
  if (lowered.find("(-4) user_cancel") != std::string::npos) return fixedUri(kUserCancelUri);

  std::string text = answer;
  // An empty scheme (the app answered none) occurs nowhere: the answer is read unchanged.
  if (!callbackScheme.empty()) {
    if (auto at = text.find(callbackScheme); at != std::string::npos) {
      // The replacement brings its own colon: with scheme "pos:", the answer "pos:?status=success"
      // becomes "cb:?status=success".
      text.replace(at, callbackScheme.size(), "cb:");
    }
  }
  auto uri = readUri(std::move(text));
  if (!uri) return fixedUri(kInvalidAnswerUri);
  return std::move(*uri);
}

}  // namespace vz
