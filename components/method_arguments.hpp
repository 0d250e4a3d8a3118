// Reading a component method's argument map: the values the module sends, checked, with a
// PlatformException naming what is wrong instead of a crash on bad input.
#pragma once

#include "engine/channels.hpp"
#include "engine/value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vz::components {

// A number under `key` (integers and fractions alike).
double numberArgument(const Value& arguments, const std::string& method, const std::string& key);
int integerArgument(const Value& arguments, const std::string& method, const std::string& key);
bool boolArgument(const Value& arguments, const std::string& method, const std::string& key);
std::string textArgument(const Value& arguments, const std::string& method, const std::string& key);
// Bytes (a binary value) under `key`.
const std::vector<std::uint8_t>& bytesArgument(const Value& arguments, const std::string& method,
                                               const std::string& key);

}  // namespace vz::components
