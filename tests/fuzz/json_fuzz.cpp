// Any text through parseJson, with and without comments: it fails only with JsonParseError, whose
// text names the place and never quotes the input; what it reads nests at most kMaxJsonDepth deep
// and reads back the same from our own JSON text.
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"
#include "tests/fuzz/outside_text_checks.hpp"

#include <algorithm>
#include <exception>
#include <string>

namespace {

int jsonDepthOf(const vz::Value& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, jsonDepthOf(element));
  return deepest + 1;
}

void checkJsonError(const vz::JsonParseError& error, std::string_view text) {
  const std::string_view message = error.what();
  const bool tooDeep = message == "JSON nested deeper than 128 levels";
  FUZZ_CHECK(tooDeep || message.starts_with("Invalid JSON ("));
  FUZZ_CHECK(message.find("last read") == std::string_view::npos);
  FUZZ_CHECK(message.find("parsing '") == std::string_view::npos);
  FUZZ_CHECK(vz::fuzz::isOurWording(message));
  if (!tooDeep) {
    const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(error.line() >= 1 && error.line() <= lines);
    FUZZ_CHECK(error.column() >= 1 && error.column() <= text.size() + 1);
  }
}

void checkJson(std::string_view text, vz::JsonComments comments) {
  vz::Value value;
  try {
    value = vz::parseJson(text, comments);
  } catch (const vz::JsonParseError& error) {
    checkJsonError(error, text);
    return;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "not a JsonParseError: %s\n", error.what());
    FUZZ_CHECK(!"parseJson fails only with JsonParseError");
  }
  FUZZ_CHECK(jsonDepthOf(value) <= vz::kMaxJsonDepth);
  const std::string written = vz::encodeJson(value);
  FUZZ_CHECK(vz::parseJson(written) == value);
  FUZZ_CHECK(vz::encodeJson(vz::parseJson(written)) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vz::fuzz::textOf(data, size);
  checkJson(text, vz::JsonComments::refused);
  checkJson(text, vz::JsonComments::allowed);
  return 0;
}
