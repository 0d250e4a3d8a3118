// Text and JSON from outside: values nest at most 128 levels, parse errors name the place but
// never the text, and a log line carrying outside text stays one line.
#include "engine/debug_log.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/log_text.hpp"
#include "engine/preferences.hpp"
#include "engine/settings.hpp"
#include "engine/parse_json.hpp"
#include "engine/value.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vz::testing {
namespace {

// Feeds over-deep, broken and control-character text to the JSON parser, the log escaping and the
// two file loaders, and checks what they return, throw and log. The nesting helpers build input of
// an exact depth, used on the parser directly and, for arrays, inside files. Tests that look at
// the log install their own sink with setDebugLogSink and must set it back to null before the
// strings it writes to go away.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// The innermost 1 adds no level: depth 2 gives {"a":{"a":1}}. The text has no spaces, so it can be
// compared with the encoder's output.
std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(ParseJson, NestingUpTo128LevelsIsReadAndDeeperIsRefused) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Arrays and objects count towards one limit: an array around 128 objects is level 129 and is
  // refused. The 200000 case needs the refusal to come early, as recursion that deep could exhaust
  // the stack.
  const std::vector<Case> cases = {
      {nestedArrays(128), true},
      {nestedObjects(128), true},
      {nestedArrays(129), false},
      {nestedObjects(129), false},
      {"[" + nestedObjects(128) + "]", false},
      {nestedArrays(200000), false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      Value value = parseJson(c.text);
      // Both accepted texts are shorter than 1000 characters (256 and 769), so each has to come
      // back exactly as it went in.
      EXPECT_EQ(encodeJson(value), c.text.size() < 1000 ? c.text : encodeJson(value));
      EXPECT_EQ(Value(value), value);  // a copy and a comparison walk every level
    } else {
      try {
        parseJson(c.text);
        // Cut to 40 characters, since the longest case would put 400000 brackets in the report.
        ADD_FAILURE() << "accepted " << c.text.substr(0, 40);
      } catch (const JsonParseError& e) {
        EXPECT_STREQ(e.what(), "JSON nested deeper than 128 levels");
      }
    }
  }
}

TEST(ParseJson, ErrorsNameLineAndColumnButNeverTheText) {
  struct Case {
    std::string text;
    std::string message;
    std::string secret = "S3cr3t";  // the part of the text that the message must not quote
  };
  // Columns count from 1. In the first case the string opens at column 12, S3cr3t- fills 13 to 19
  // and the tab is at 20. An out-of-range number is placed at its first character, the minus sign
  // included, and an unclosed string one past the end of the text. The number cases replace the
  // default secret with their own digits.
  const std::vector<Case> cases = {
      {"{\"secret\": \"S3cr3t-\tvalue\"}",
       "Invalid JSON (syntax error while parsing value - invalid string: control character U+0009 (HT) must be "
       "escaped to \\u0009 or \\t) at line 1, column 20"},
      {"{\n  \"key\": S3cr3t\n}", "Invalid JSON (syntax error while parsing value - invalid literal) at line 2, column 10"},
      {"{\"key\": \"S3cr3t", "Invalid JSON (syntax error while parsing value - invalid string: missing closing "
                          "quote) at line 1, column 16"},
      // Numbers beyond the range of a double: the parser's own error would quote them.
      {"{\"amount\": 1e400}", "Invalid JSON (number out of range) at line 1, column 12", "1e400"},
      {"[1,\n -2.5e999999]", "Invalid JSON (number out of range) at line 2, column 2", "2.5e999999"},
      {"1e400", "Invalid JSON (number out of range) at line 1, column 1", "1e400"},
  };
  for (const auto& c : cases) {
    // The second handler turns any other standard exception into a failure of this case alone, so
    // the remaining cases still run.
    try {
      parseJson(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const JsonParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // Still guards the rule if an expected message above is ever changed to one that quotes its
      // input.
      EXPECT_EQ(std::string(e.what()).find(c.secret), std::string::npos);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.text << " failed with another error: " << e.what();
    }
  }
}

TEST(ParseJson, CommentsOnlyWhereAllowed) {
  // The same text is read twice, so only the argument makes the difference; without it comments
  // are refused.
  EXPECT_EQ(parseJson("// note\n{\"a\": 1}", JsonComments::allowed), Value({{"a", 1}}));
  EXPECT_THROW(parseJson("// note\n{\"a\": 1}"), JsonParseError);
}

TEST(EscapeLogText, ControlCharactersAndInvalidUtf8AreEscapedOnceAndOnlyOnce) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Invalid UTF-8 is escaped byte by byte: \xC3 lacks its continuation byte, so it alone is
  // escaped and the "(" after it stays. \xED\xA0\x80 would encode a surrogate, which UTF-8
  // forbids. The valid line breaks U+0085 and U+2028 are written as code points instead.
  const std::vector<Case> cases = {
      {"plain text – mit Ümlauten €", "plain text – mit Ümlauten €"},
      {"line\nforged line\r\n", "line\\nforged line\\r\\n"},
      {"tab\there, bell\a, escape\x1b[31m, delete\x7f", "tab\\there, bell\\x07, escape\\x1B[31m, delete\\x7F"},
      {"bad \xC3( and \xFF and \xED\xA0\x80", "bad \\xC3( and \\xFF and \\xED\\xA0\\x80"},
      {"next line\xC2\x85 separator\xE2\x80\xA8", "next line\\u0085 separator\\u2028"},
      {"a backslash \\n stays", "a backslash \\n stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeLogText(c.text), c.escaped);
    // A second pass changes nothing because backslashes are left alone. The price is that an
    // escaped newline and a literal backslash followed by n look the same in the log.
    EXPECT_EQ(escapeLogText(escapeLogText(c.text)), c.escaped) << "escaped twice";
  }
}

TEST(DebugLog, AnEntryWithOutsideTextStaysOneLine) {
  std::vector<std::string> lines;
  setDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
  debugLog("console: hello\n2024-01-01 forged entry\x1b[2K");
  // The sink refers to the local lines, so it is removed before the ASSERT below, which can leave
  // the test early.
  setDebugLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "console: hello\\n2024-01-01 forged entry\\x1B[2K");
}

// Collects the whole debug log of one test in logged_. The sink captures the fixture itself, so it
// is removed in TearDown, which runs even after a failed ASSERT.
class SecretsInDamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setDebugLogSink([this](std::string_view line) { logged_ += std::string(line) + "\n"; });
  }
  void TearDown() override { setDebugLogSink(nullptr); }
  std::string logged_;
  ScratchDir dir_{"vz-damaged"};
};

TEST_F(SecretsInDamagedFiles, SettingsAndPreferencesErrorsNameThePlaceOnly) {
  struct Case {
    std::string damaged;
    std::string secret;
    std::string place;
  };
  // In the first file the key starts at column 3, the value's opening quote is at 26 and the tab
  // at 34.
  const std::vector<Case> cases = {
      {"{\n  \"vivaIsvClientSecret\": \"S3cr3t-\tkey\"\n}\n", "S3cr3t", ") at line 2, column 34)"},
      {"{\n  \"zvtTerminalId\": 1e400\n}\n", "1e400", "Invalid JSON (number out of range) at line 2, column 20)"},
  };
  for (const auto& c : cases) {
    // Without this, lines logged for the previous case could satisfy the searches below.
    logged_.clear();
    std::ofstream(dir_.path() / "settings.json", std::ios::binary | std::ios::trunc) << c.damaged;
    std::ofstream(dir_.path() / "preferences.json", std::ios::binary | std::ios::trunc) << c.damaged;
    EXPECT_TRUE(InstallationSettings::load(dir_.path() / "settings.json").values().empty());
    // Constructing the object is enough to read the file and log the damage.
    Preferences preferences(dir_.path() / "preferences.json");
    EXPECT_EQ(logged_.find(c.secret), std::string::npos) << logged_;
    EXPECT_NE(logged_.find("settings.json is not valid JSON (Invalid JSON ("), std::string::npos) << logged_;
    EXPECT_NE(logged_.find(c.place + "; using the defaults"), std::string::npos) << logged_;
    const auto preferencesLine = logged_.find("preferences.json is damaged (Invalid JSON (");
    ASSERT_NE(preferencesLine, std::string::npos) << logged_;
    // Searching from the preferences line on keeps the settings line, logged earlier with the same
    // place, from matching.
    EXPECT_NE(logged_.find(c.place, preferencesLine), std::string::npos) << logged_;
  }
}

TEST_F(SecretsInDamagedFiles, DeeplyNestedFilesAreRefusedWithALogLine) {
  // The surrounding object adds one more level to the 100000 arrays.
  std::ofstream(dir_.path() / "settings.json", std::ios::binary) << "{\"a\": " + nestedArrays(100000) + "}";
  std::ofstream(dir_.path() / "preferences.json", std::ios::binary) << "{\"a\": " + nestedArrays(100000) + "}";
  EXPECT_TRUE(InstallationSettings::load(dir_.path() / "settings.json").values().empty());
  Preferences preferences(dir_.path() / "preferences.json");
  // Nothing of the refused file is kept, so the key has no text to return.
  EXPECT_FALSE(preferences.getString("a"));
  EXPECT_NE(logged_.find("settings.json is not valid JSON (JSON nested deeper than 128 levels); using the defaults"),
            std::string::npos)
      << logged_;
  EXPECT_NE(logged_.find("preferences.json is damaged (JSON nested deeper than 128 levels)"), std::string::npos)
      << logged_;
}

}  // namespace
}  // namespace vz::testing
