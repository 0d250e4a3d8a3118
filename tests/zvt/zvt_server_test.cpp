// The listener's life: connections come and go, a stopped server stays silent towards a register
// that keeps its connection, a new server binds the same port, and a port it cannot bind.
#include "tests/zvt/zvt_test_support.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

class Server : public ZvtServerTest {
 protected:
  // A second server whose lines go to `lines`; its connections may outlive the test body, so the
  // lines live as long as the fixture.
  std::shared_ptr<zvt::ZvtServer> serverOn(std::int64_t port) {
    auto rec = recorded_;
    auto s = zvt::ZvtServer::create({.log = [rec](const std::string& l) { rec->otherLines.push_back(l); }}, port);
    runTask(s->start());
    return s;
  }
  std::vector<std::string>& lines = recorded_->otherLines;
};

TEST_F(Server, LogsConnectAndDisconnectAndForgetsTheConnection) {
  auto& reg = connect();
  const std::string prefix = "Client verbunden: 127.0.0.1:";
  ASSERT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  const std::string remote = std::find_if(logs.begin(), logs.end(), [&](const std::string& l) {
                               return l.rfind(prefix, 0) == 0;
                             })->substr(std::string("Client verbunden: ").size());
  reg.close();
  ASSERT_TRUE(waitForLog("Client getrennt: " + remote));
  EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(Server, StoppedServerIsSilentAndItsSuccessorBindsTheSamePort) {
  app.holdNext();
  auto& old = connect();
  old.sendRaw("06 01 07 04 00 00 00 00 12 50");
  old.expect({"80 00 00"});
  ASSERT_TRUE(waitUntil([&] { return app.isHolding(); }));

  runTask(server->stop());
  const long closed = logIndex("Server geschlossen.");
  ASSERT_GE(closed, 0);
  EXPECT_GT(logIndex("Listener gestoppt."), closed);
  EXPECT_FALSE(server->isListening());

  auto successor = serverOn(port);
  ASSERT_TRUE(successor->isListening());
  EXPECT_EQ(lines.back(), "ZVT TCP Listener gestartet auf 0.0.0.0:" + std::to_string(port));

  // Neither the pending intermediate status, nor the app's late answer, nor new commands reach the
  // register of the stopped server.
  app.release(FakePaymentApp::approvedQuery(1250));
  old.sendRaw("06 00 00");
  old.expectSilence(500ms);
  EXPECT_FALSE(old.isClosedByPeer());

  FakeRegister fresh(port);
  fresh.sendRaw("06 00 00");
  fresh.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  runTask(successor->stop());
}

TEST_F(Server, NewServerStartsCountingAtOne) {
  auto& reg = connect();
  reg.sendRaw("05 01 00");
  reg.expect({"80 00 00",
              "04 0F 23 27 00 04 00 00 00 00 00 00 0B 00 00 01 0C 00 00 00 0D 00 00 "
              "29 00 61 18 04 49 09 78 87 00 01 88 00 00 01",
              "06 0F 02 19 00"});
  runTask(server->stop());
  startServer();
  auto& again = connect();
  again.sendRaw("05 01 00");
  again.expect({"80 00 00",
                "04 0F 23 27 00 04 00 00 00 00 00 00 0B 00 00 01 0C 00 00 00 0D 00 00 "
                "29 00 61 18 04 49 09 78 87 00 01 88 00 00 01",
                "06 0F 02 19 00"});
}

TEST_F(Server, PortHeldByAnotherProgramIsReportedAndLeavesTheServerNotListening) {
  auto other = serverOn(port);
  EXPECT_FALSE(other->isListening());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Konnte nicht binden: ", 0), 0u) << lines[0];
  runTask(other->stop());
}

TEST_F(Server, PortOutsideTheRangeCannotBeBound) {
  auto other = serverOn(70000);
  EXPECT_FALSE(other->isListening());
  EXPECT_EQ(lines, (std::vector<std::string>{"Konnte nicht binden: Invalid port 70000"}));
}

}  // namespace
}  // namespace vz::testing
