// The register's own ZVT encoding: hex text, packed BCD, APDUs with their length byte, STX frames
// and the command APDUs a register sends. Written apart from the proxy's codec on purpose, so the
// simulator checks the proxy instead of agreeing with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::regsim {

using Bytes = std::vector<std::uint8_t>;

// The link layer's control bytes.
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

// "06 01 07" (blanks optional) to bytes; throws std::invalid_argument on anything else.
Bytes hexToBytes(std::string_view hex);
// Upper-case hex, one blank between bytes: "06 01 07".
std::string toHex(std::span<const std::uint8_t> bytes);
// One byte as two upper-case hex digits: "0F".
std::string hexByte(int value);

// Packed BCD, right-aligned in `byteCount` bytes; throws std::invalid_argument when it does not fit.
Bytes encodeBcd(std::uint64_t value, std::size_t byteCount);
// None when a nibble is not a decimal digit.
std::optional<std::uint64_t> decodeBcd(std::span<const std::uint8_t> bytes);

// Class, instruction, length (one byte up to 254, else FF and two bytes low first), data.
Bytes makeApdu(std::uint8_t cls, std::uint8_t instruction, std::span<const std::uint8_t> data = {});
// 02, length high, length low, the APDU, XOR of the length bytes and every APDU byte.
Bytes stxFrame(std::span<const std::uint8_t> apdu);
std::uint8_t stxCheckByte(std::span<const std::uint8_t> apdu);

// "12.50", "12,5", "7" to minor units (1250, 1250, 700); none for anything else or more than
// twelve digits.
std::optional<std::int64_t> parseAmount(std::string_view text);
// 1250 to "12,50", the way the terminal prints amounts.
std::string formatMinorUnits(std::int64_t minorUnits);

// The command APDUs. Every command that carries a password sends 000000.
inline constexpr int kEuro = 978;
Bytes registrationApdu();                            // 06 00 06 000000 config 8E currency 0978
Bytes paymentApdu(std::int64_t minorUnits, int currency = kEuro);  // 06 01 ... 04 amount 49 currency
Bytes refundApdu(std::int64_t minorUnits, int currency = kEuro);   // 06 31 000000 04 amount 49 currency
Bytes reversalApdu(std::optional<int> receiptNumber);  // 06 30 000000 [87 receipt]
Bytes statusEnquiryApdu();                             // 05 01 000000
Bytes repeatReceiptApdu();                             // 06 20 000000
Bytes sendTotalsApdu();                                // 06 10 000000
Bytes endOfDayApdu();                                  // 06 50 000000
Bytes abortApdu();                                     // 06 B0 00
Bytes logOffApdu();                                    // 06 02 00
// The register's acknowledgement of a terminal APDU.
Bytes positiveAcknowledgement();                       // 80 00 00

}  // namespace vz::regsim
