// The one value type that crosses the bridge and the platform channels: JSON with its key order kept,
// because reply maps have a fixed key order. Byte arrays travel as JSON binary values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vz {

using Value = nlohmann::ordered_json;

// JSON text of a value for the page or a log: shortest round-trip numbers, invalid UTF-8 replaced
// instead of failing the whole reply.
std::string encodeJson(const Value& value);

// Text form of a value as a log line or a display hand-over shows it: a string stays as it is,
// everything else is its JSON text.
std::string textForm(const Value& value);

}  // namespace vz
