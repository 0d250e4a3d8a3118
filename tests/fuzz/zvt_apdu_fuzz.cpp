// A register's APDU through the readers of its fields (data area, amount, currency, receipt
// number) and the BCD and text helpers: never out of the APDU, never negative, BCD round trips,
// text for the register is 7-bit ASCII.
#include "tests/fuzz/fuzz_check.hpp"
#include "zvt/zvt_protocol.hpp"

#include <string>

using vz::zvt::Bytes;
using vz::zvt::ZvtProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto apdu = vz::fuzz::bytesOf(data, size);

  const Bytes area = ZvtProtocol::_apduData(apdu);
  FUZZ_CHECK(area.size() == ZvtProtocol::apduDataLength(apdu));
  FUZZ_CHECK(area.size() <= apdu.size());

  if (size >= 2) {
    ZvtProtocol::commandName(apdu[0], apdu[1]);
    if (auto amount = ZvtProtocol::extractAmount(apdu[0], apdu[1], apdu)) {
      FUZZ_CHECK(amount->minorUnits >= 0);
      FUZZ_CHECK(amount->currencyCode >= 0 && amount->currencyCode <= 9999);
      const std::string text = ZvtProtocol::formatAmount(*amount);
      FUZZ_CHECK(!text.empty());
    }
  }
  if (auto currency = ZvtProtocol::_parseCurrency(area)) FUZZ_CHECK(*currency >= 0 && *currency <= 9999);
  if (auto receipt = ZvtProtocol::parseReceiptNumber(apdu)) FUZZ_CHECK(*receipt >= 0 && *receipt <= 9999);

  // Packed BCD: digits read back as the same bytes; numbers written back as the same number.
  const auto field = apdu.subspan(0, std::min<std::size_t>(size, 9));
  const std::int64_t number = ZvtProtocol::decodeBcdToInt(field);
  FUZZ_CHECK(number >= 0);
  if (ZvtProtocol::_looksLikeBcd(field)) {
    FUZZ_CHECK(ZvtProtocol::encodeIntToBcd(number, int(field.size())) == Bytes(field.begin(), field.end()));
  }
  // Nine bytes hold 18 digits; nibbles above 9 can make a larger number, which saturates.
  const Bytes written = ZvtProtocol::encodeIntToBcd(number, 9);
  FUZZ_CHECK(written.size() == 9 && ZvtProtocol::_looksLikeBcd(written));
  FUZZ_CHECK(ZvtProtocol::decodeBcdToInt(written) == std::min<std::int64_t>(number, 999'999'999'999'999'999));

  const std::string hex = ZvtProtocol::hex(apdu);
  FUZZ_CHECK(hex.size() == (size == 0 ? 0 : 3 * size - 1));
  for (char c : ZvtProtocol::toAscii(vz::fuzz::textOf(data, size))) {
    FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  }
  return 0;
}
