// Reading what goes over the wire for a person: the name of an APDU and, for status information,
// completion, intermediate status and print lines, their fields.
#pragma once

#include "tools/zvt_register_simulator/register_codec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vz::regsim {

struct BmpField {
  std::uint8_t tag = 0;
  Bytes value;  // without the LLVAR/LLLVAR prefix
};

struct BmpList {
  std::vector<BmpField> fields;
  Bytes undecoded;  // from the first tag the register does not know (or a truncated field) on
};

// The data area of an APDU (after the one- or three-byte length); empty when too short.
Bytes apduData(std::span<const std::uint8_t> apdu);

// Splits a data area into BMPs: fixed lengths per tag, LLVAR (F0+tens F0+units) and LLLVAR.
BmpList parseBmps(std::span<const std::uint8_t> data);

// "Payment", "Status information", "Print line", ...; "Unknown" for codes not in the table.
std::string apduName(std::span<const std::uint8_t> apdu);

// The result code (BMP 27) of a status information 04 0F; none when it has none.
std::optional<int> statusResultCode(std::span<const std::uint8_t> apdu);

// One line per field the register reads: "27 result code 00 (success)", "04 amount 1250 (12,50)",
// "22 card number 5412********1234", "print line \"...\"".
std::vector<std::string> describeFields(std::span<const std::uint8_t> apdu);

}  // namespace vz::regsim
