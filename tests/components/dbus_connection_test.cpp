// The system-bus connection against a private dbus-daemon with a python3-dbusmock service: typed
// arguments both ways, properties, bus errors, time limits, signals on the loop, no bus at all and
// a bus that goes away.
#include "components/dbus/linux/dbus_connection.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/loop_wait.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using dbus::Arg;
using dbus::BusError;
using dbus::Connection;

// The same text serves as bus name and as interface name. D-Bus keeps the two apart, so call
// targets below name it twice, around the object path.
constexpr const char* kService = "com.vavederezo.Test";
constexpr const char* kPath = "/com/vavederezo/Test";
constexpr const char* kInterface = "com.vavederezo.Test";
// python-dbusmock's control interface sits on the same object as the mocked one, so setup calls
// differ from test calls only in the interface they name.
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// The daemon and the mock are started once and shared by the whole suite, while each test opens
// its own connection. What a test changes in the mock therefore stays for the next one, and a test
// that alters Level has to put it back to 8.
class DbusConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>("vz-dbus");
    bus_ = std::make_unique<PrivateBus>(dir_->path() / "bus");
    bus_->startMock(kService, {kService, kPath, kInterface});
    auto connection = Connection::systemBus();
    // The mock's behaviour, added through its own control interface.
    auto addMethod = [&](const char* name, const char* in, const char* out, const char* code) {
      // The arguments are interface, method name, input signature, output signature and the Python
      // body. Each call is run to its reply, so every method exists before the first test starts.
      runTask(connection->call({kService, kPath, kMock, "AddMethod"},
                               {Arg(kInterface), Arg(name), Arg(in), Arg(out), Arg(code)}, 5s));
    };
    // The signature reads string, dictionary of variants, bytes, structure of int32 and uint32,
    // array of strings. Input and output are the same, so the body can return its arguments
    // untouched.
    addMethod("Echo", "sa{sv}ay(iu)as", "sa{sv}ay(iu)as", "ret = tuple(args)");
    addMethod("Refuse", "", "",
              "raise dbus.exceptions.DBusException('not for you', name='org.freedesktop.DBus.Error.AccessDenied')");
    // 1.5 s is longer than the 300 ms and 200 ms limits that tests put on this call, yet short
    // enough for the mock to answer again within the 5 s of a later call.
    addMethod("Stall", "", "", "time.sleep(1.5)");
    // The signal carries the caller's string and a fixed object path, so a test can check both
    // argument types.
    addMethod("Announce", "s", "",
              "self.EmitSignal('com.vavederezo.Test', 'Announced', 'so', [args[0], dbus.ObjectPath('/x/y')])");
    // AddProperty takes the initial value as a variant, hence the wrapping. The uint32 inside
    // fixes the type that setProperty uses later.
    runTask(connection->call({kService, kPath, kMock, "AddProperty"},
                             {Arg(kInterface), Arg("Level"), Arg::variant(Arg(std::uint32_t{8}))}, 5s));
  }
  static void TearDownTestSuite() {
    // The bus was given a path inside the scratch directory, so it has to go first.
    bus_.reset();
    dir_.reset();
  }

  // Static because SetUpTestSuite is static and runs before any test object exists.
  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<PrivateBus> bus_;
};

std::unique_ptr<ScratchDir> DbusConnectionTest::dir_;
std::unique_ptr<PrivateBus> DbusConnectionTest::bus_;

TEST_F(DbusConnectionTest, TypedArgumentsTravelBothWays) {
  auto bus = Connection::systemBus();
  // The order follows Echo's signature. Some values would expose a narrowed or wrongly signed
  // type: 1 << 40 needs more than 32 bits, and 4000000000 is above the int32 maximum of
  // 2147483647.
  std::vector<Arg> arguments{
      Arg("grüße"),
      Arg::properties({{"count", Arg(std::int32_t{-7})},
                       {"on", Arg(true)},
                       {"ratio", Arg(0.25)},
                       {"big", Arg(std::uint64_t{1} << 40)},
                       {"names", Arg::array("s", {Arg("a"), Arg("b")})},
                       {"where", Arg::objectPath("/org/x")}}),
      Arg::bytes({0x00, 0xFF, 0x10}),
      Arg::structure({Arg(std::int32_t{3}), Arg(std::uint32_t{4000000000u})}),
      Arg::array("s", {}),
  };
  Value reply = runTask(bus->call({kService, kPath, kInterface, "Echo"}, std::move(arguments), 5s));
  // The reply is plain data: variants are unwrapped, the structure becomes an array and the object
  // path a string. Bytes stay binary, and the empty array stays an array rather than becoming
  // null.
  Value expected = Value::array({"grüße",
                                 {{"count", -7},
                                  {"on", true},
                                  {"ratio", 0.25},
                                  {"big", std::uint64_t{1} << 40},
                                  {"names", {"a", "b"}},
                                  {"where", "/org/x"}},
                                 Value::binary({0x00, 0xFF, 0x10}),
                                 {3, 4000000000u},
                                 Value::array()});
  // The dictionary comes back in the bus's order: compare it as a set of keys and values.
  ASSERT_EQ(reply.size(), expected.size());
  EXPECT_EQ(reply[0], expected[0]);
  // nlohmann::json keeps object keys sorted, so converting both sides removes any difference in
  // order.
  EXPECT_EQ(nlohmann::json(reply[1]), nlohmann::json(expected[1]));
  EXPECT_EQ(reply[2], expected[2]);
  EXPECT_EQ(reply[3], expected[3]);
  EXPECT_EQ(reply[4], expected[4]);
}

TEST_F(DbusConnectionTest, PropertiesAreReadAndWritten) {
  auto bus = Connection::systemBus();
  dbus::Target target{kService, kPath, kInterface};
  EXPECT_EQ(runTask(bus->getProperty(target, "Level", 5s)), 8);
  // Zero shows that a written value which is also a type's default is still read back as a value.
  runTask(bus->setProperty(target, "Level", Arg(std::uint32_t{0}), 5s));
  EXPECT_EQ(runTask(bus->getProperty(target, "Level", 5s)), 0);
  EXPECT_EQ(runTask(bus->getAllProperties(target, 5s)), Value({{"Level", 0}}));
  // The mock outlives this test, and the test of the stalled call expects to read 8.
  runTask(bus->setProperty(target, "Level", Arg(std::uint32_t{8}), 5s));
}

TEST_F(DbusConnectionTest, FailuresCarryTheBusErrorName) {
  auto bus = Connection::systemBus();
  struct Case {
    dbus::MethodCall call;
    std::string errorName;
  };
  // The three errors arise in different places: in the method's own code, in the service that
  // lacks the method, and in the bus daemon when nobody owns the name.
  for (const Case& c : {Case{{kService, kPath, kInterface, "Refuse"}, "org.freedesktop.DBus.Error.AccessDenied"},
                        Case{{kService, kPath, kInterface, "NoSuchMethod"}, "org.freedesktop.DBus.Error.UnknownMethod"},
                        Case{{"com.vavederezo.Absent", kPath, kInterface, "Echo"},
                             "org.freedesktop.DBus.Error.ServiceUnknown"}}) {
    try {
      runTask(bus->call(c.call, {}, 5s));
      ADD_FAILURE() << c.call.member << " did not fail";
    } catch (const BusError& e) {
      EXPECT_EQ(e.name(), c.errorName) << e.what();
    }
  }
  // The loop above has already shown that Refuse throws; this checks how what() joins the error
  // name and the message.
  try {
    runTask(bus->call({kService, kPath, kInterface, "Refuse"}, {}, 5s));
  } catch (const BusError& e) {
    EXPECT_EQ(std::string(e.what()), "org.freedesktop.DBus.Error.AccessDenied: not for you");
  }
  // A malformed object path is refused before anything is sent.
  EXPECT_THROW(runTask(bus->call({kService, "not/a/path", kInterface, "Echo"}, {}, 5s)), BusError);
}

TEST_F(DbusConnectionTest, CallThatGetsNoAnswerEndsAtItsLimitWithoutBlockingTheLoop) {
  auto bus = Connection::systemBus();
  bool ticked = false;
  // The flag goes in as a parameter because parameters are copied into the coroutine's frame. A
  // capture would live in the temporary lambda, which is gone when the coroutine resumes after its
  // sleep.
  spawn([](bool* t) -> asio::awaitable<void> {
    co_await sleepFor(50ms);
    *t = true;
  }(&ticked));
  auto started = std::chrono::steady_clock::now();
  try {
    runTask(bus->call({kService, kPath, kInterface, "Stall"}, {}, 300ms));
    ADD_FAILURE() << "the stalled call answered";
  } catch (const BusError& e) {
    EXPECT_TRUE(e.isTimeout()) << e.what();
  }
  // The lower bound shows that the error came from the limit and not from a call that failed
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(ticked);
  // A task cancelled from outside forgets its call; the connection goes on working.
  EXPECT_THROW(runTask(withTimeout(bus->call({kService, kPath, kInterface, "Stall"}, {}, 10s), 200ms, "stall")),
               TimeoutError);
  // The mock runs one method at a time, so it may still be sleeping through both stalls, about 3 s
  // in all. The 5 s limit leaves room for that.
  EXPECT_EQ(runTask(bus->getProperty({kService, kPath, kInterface}, "Level", 5s)), 8);
}

TEST_F(DbusConnectionTest, SignalsReachTheSubscriberOnTheLoopUntilCancelled) {
  auto bus = Connection::systemBus();
  std::vector<dbus::Signal> received;
  auto subscription =
      bus->subscribe({kService, kPath, kInterface, "Announced"}, [&](const dbus::Signal& s) { received.push_back(s); });
  std::vector<std::string> otherMember;
  // Path and interface are the same as above and only the member differs, so this list stays empty
  // only if the member is matched too.
  auto other = bus->subscribe({"", kPath, kInterface, "SomethingElse"},
                              [&](const dbus::Signal& s) { otherMember.push_back(s.member); });

  runTask(bus->call({kService, kPath, kInterface, "Announce"}, {Arg("first")}, 5s));
  // The reply to Announce and the signal are separate messages, so the signal is waited for
  // instead of being expected once the call returns.
  ASSERT_TRUE(runLoopWhileWaiting([&] { return received.size() == 1; }, 5s));
  EXPECT_EQ(received[0].path, kPath);
  EXPECT_EQ(received[0].interface, kInterface);
  EXPECT_EQ(received[0].member, "Announced");
  EXPECT_EQ(received[0].arguments, Value::array({"first", "/x/y"}));
  EXPECT_TRUE(otherMember.empty());

  subscription.cancel();
  runTask(bus->call({kService, kPath, kInterface, "Announce"}, {Arg("second")}, 5s));
  // A signal that must not come gives nothing to wait for, so the loop runs for a fixed time in
  // which a late delivery would show.
  runLoopFor(200ms);
  EXPECT_EQ(received.size(), 1u);
}

TEST(DbusWithoutBus, OpeningFailsAtOnceWhenNoBusListens) {
  ScratchDir dir("vz-nobus");
  // The first address is well formed but has no socket behind it; the second cannot be parsed as
  // an address. Both have to end in the same exception type.
  for (const std::string& address : {"unix:path=" + (dir / "missing_socket").string(), std::string("nonsense")}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(Connection::open(address), BusError) << address;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// This test ends its daemon, so it starts one of its own instead of using the suite's.
TEST(DbusBusGoesAway, WaitingCallsFailWhenTheDaemonEnds) {
  ScratchDir dir("vz-dbus-gone");
  auto bus = std::make_unique<PrivateBus>(dir / "bus");
  bus->startMock(kService, {kService, kPath, kInterface});
  auto connection = Connection::open(bus->address());
  runTask(connection->call({kService, kPath, kMock, "AddMethod"},
                           {Arg(kInterface), Arg("Stall"), Arg(""), Arg(""), Arg("time.sleep(30)")}, 5s));
  std::optional<std::string> failure;
  // The coroutine holds its own shared_ptr to the connection. The method sleeps 30 s and the call
  // allows 60 s, so a failure within the 10 s waited below can only come from the lost bus.
  spawn([](std::shared_ptr<Connection> c, std::optional<std::string>* out) -> asio::awaitable<void> {
    try {
      dbus::MethodCall stall{kService, kPath, kInterface, "Stall"};
      co_await c->call(stall, std::chrono::seconds(60));
      *out = "answered";
    } catch (const BusError& e) {
      *out = e.name();
    }
  }(connection, &failure));
  // Gives the coroutine time to send its call, so the daemon ends while the call is waiting.
  runLoopFor(100ms);
  bus->stopDaemon();
  ASSERT_TRUE(runLoopWhileWaiting([&] { return failure.has_value(); }, 10s)) << "the call hung";
  EXPECT_EQ(*failure, "org.freedesktop.DBus.Error.NoReply");
  EXPECT_FALSE(connection->isOpen());
  // A new call on the closed connection has to throw as well, instead of waiting for an answer.
  EXPECT_THROW(runTask(connection->call({kService, kPath, kInterface, "Echo"}, {}, 1s)), BusError);
}

}  // namespace
}  // namespace vz::testing
