/*
 * Checks that the page gets one stable device identifier: the first call creates a version 4 UUID
 * and stores it, and later calls return the same one, even when they overlap or the preferences
 * are reopened. Page calls go through the app fixture, and identifierOf unpacks their replies. The
 * last test needs no app and feeds fixed bytes to the UUID formatter.
 */
#include "app/services/uuid_v4.hpp"
#include "tests/app/app_test_fixture.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <asio/co_spawn.hpp>

#include <fstream>
#include <regex>

namespace vz::testing {
namespace {

class DeviceIdentifierTest : public AppTest {};

std::string identifierOf(const BridgeOutcome& outcome) {
  EXPECT_TRUE(outcome.ok) << outcome.error;
  auto reply = Value::parse(outcome.json);
  EXPECT_EQ(reply["status"], 200);
  return reply["device_uuid"].get<std::string>();
}

const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(DeviceIdentifierTest, FirstCallCreatesAVersion4IdentifierThatSurvivesARestart) {
  showApp();
  auto outcome = call("device_identifier", "[]");
  std::string first = identifierOf(outcome);
  EXPECT_TRUE(std::regex_match(first, kUuidV4)) << first;
  EXPECT_EQ(outcome.json, R"({"status":200,"device_uuid":")" + first + R"("})");
  EXPECT_EQ(identifierOf(call("device_identifier", "[]")), first);

  // A new process reads the same file.
  reopenPreferences();
  EXPECT_EQ(identifierOf(call("device_identifier", R"(["ignored", 1])")), first);
}

TEST_F(DeviceIdentifierTest, OverlappingFirstCallsGetTheSameIdentifier) {
  showApp();
  std::vector<BridgeOutcome> outcomes(5);
  int finished = 0;
  auto controller = view().controller;
  // The calls take their texts by reference and start later: these outlive them.
  const std::string name = "device_identifier", arguments = "[]", origin = kPageOrigin;
  for (auto& outcome : outcomes) {
    // Each lambda refers to its own slot in the vector, which is never resized. The exception
    // pointer is dropped, so a call that throws still counts as finished.
    asio::co_spawn(loop(), controller->call(name, arguments, origin),
                   [&](std::exception_ptr, BridgeOutcome result) {
                     outcome = std::move(result);
                     ++finished;
                   });
  }
  ASSERT_TRUE(runUntil([&] { return finished == 5; }));
  std::string first = identifierOf(outcomes[0]);
  for (const auto& outcome : outcomes) EXPECT_EQ(identifierOf(outcome), first);
  EXPECT_EQ(preferences_->getString("device_uuid"), first);
}

TEST_F(DeviceIdentifierTest, AStoreThatCannotWriteFailsTheCall) {
  showApp();
  // The store's folder is a plain file, so nothing can be written there.
  std::ofstream(dataDir() / "blocked") << "x";
  Preferences blocked(dataDir() / "blocked" / "preferences.json");
  Preferences::overrideInstance(&blocked);
  auto outcome = call("device_identifier", "[]");
  // The override points at a local object, so it must be put back before the test returns.
  Preferences::overrideInstance(preferences_.get());
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(blocked.getString("device_uuid").has_value());
}

TEST(UuidV4, VersionAndVariantBitsAndTextForm) {
  std::array<std::uint8_t, 16> zeros{};
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  std::array<std::uint8_t, 16> counting{};
  // Byte i becomes i * 0x11, giving 00, 11 up to ff. Byte 6 changes from 66 to 46 for the version,
  // while byte 8 stays 88 because its top bits already are the variant's.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 0x11);
  EXPECT_EQ(app::formatUuidV4(zeros), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(app::formatUuidV4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(app::formatUuidV4(counting), "00112233-4455-4677-8899-aabbccddeeff");
  EXPECT_NE(app::newUuidV4(), app::newUuidV4());
}

}  // namespace
}  // namespace vz::testing
