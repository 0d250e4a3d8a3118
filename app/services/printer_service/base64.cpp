/*
 * Turns base64 text into bytes in groups of four characters: a table built at compile time gives
 * each character its six-bit value, four values are packed into 24 bits, and those yield three
 * bytes. Padding is counted first, so the loop treats each group alike and the surplus bytes are
 * cut off at the end. A fault throws, so the caller gets the whole result or none of it.
 */
#include "app/services/printer_service/base64.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace vz::app {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = makeTable();

std::runtime_error formatError(const std::string& what) { return std::runtime_error(what); }

}  // namespace

std::vector<std::uint8_t> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw formatError("Invalid base64 length " + std::to_string(text.size()) + " (not a multiple of four)");
  }
  std::size_t padding = 0;
  // The length check leaves at least four characters here, so the second-last index exists. A '='
  // further forward is not in the table and fails in the loop.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataEnd = text.size() - padding;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::size_t at = i + k;
      // Padding positions count as zero bits: "TQ==" gives 19, 16, 0, 0, so the group is 0x4D0000
      // and the last two of its three bytes are erased below.
      std::uint8_t sextet = 0;
      if (at < dataEnd) {
        sextet = kTable[static_cast<unsigned char>(text[at])];
        if (sextet == kInvalid) {
          throw formatError("Invalid base64 character at position " + std::to_string(at));
        }
      }
      group = group << 6 | sextet;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  if (padding > 0) {
    // The bits under the padding must be zero, or two texts would decode to the same bytes.
    std::uint8_t last = kTable[static_cast<unsigned char>(text[dataEnd - 1])];
    // Three sextets hold 18 bits for two bytes, which leaves 2 spare; two sextets hold 12 bits for
    // one byte, which leaves 4. "TR==" fails because R is 17 and 17 & 0x0F is 1.
    std::uint8_t unusedBits = padding == 1 ? 0x03 : 0x0F;
    if (last & unusedBits) throw formatError("Invalid base64 padding bits at position " + std::to_string(dataEnd - 1));
    out.erase(out.end() - static_cast<std::ptrdiff_t>(padding), out.end());
  }
  return out;
}

}  // namespace vz::app
