// The listener's life: connections come and go, a stopped server stays silent towards a register
// that keeps its connection, a new server binds the same port, a port it cannot bind, and a traffic
// log that cannot be written does not hold up the answers.
#include "tests/zvt/zvt_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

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


// A traffic log whose writes the disk holds up (a drive spinning up, a full journal): here a pipe
// that is full and that nobody reads until the register has had its answer.
class HeldTrafficLog : public ZvtServerTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(logFolder.trafficLog().parent_path());
    ASSERT_EQ(::mkfifo(logFolder.trafficLog().c_str(), 0600), 0);
    reader_ = ::open(logFolder.trafficLog().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
    ZvtServerTest::SetUp();
  }
  void TearDown() override {
    // Whatever the test left in the pipe is read away, so that the server's stop can close its log.
    std::atomic<bool> stopped = false;
    std::thread drain([&] {
      char block[4096];
      while (!stopped) {
        if (::read(reader_, block, sizeof block) <= 0) std::this_thread::sleep_for(1ms);
      }
    });
    ZvtServerTest::TearDown();
    stopped = true;
    drain.join();
    ::close(reader_);
  }

  // Fills the pipe to its last byte: the next line the log writes waits.
  void fillPipe() {
    const int writer = ::open(logFolder.trafficLog().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string block(4096, '.');
    while (::write(writer, block.data(), block.size()) > 0) {
    }
    while (::write(writer, ".", 1) == 1) {
    }
    ::close(writer);
  }

  // Reads the pipe, turning the loop meanwhile, until `text` came through; all that was read.
  std::string readUntil(const std::string& text) {
    waitUntil([&] {
      char block[4096];
      for (ssize_t n; (n = ::read(reader_, block, sizeof block)) > 0;) read_.append(block, std::size_t(n));
      return read_.find(text) != std::string::npos;
    });
    return read_;
  }

  int reader_ = -1;
  std::string read_;
};

TEST_F(HeldTrafficLog, TheRegisterIsAnsweredWhileTheLogCannotBeWrittenAndTheLinesFollowInOrder) {
  auto& reg = connect();
  fillPipe();
  reg.sendRaw("06 02 00");
  reg.expect({"80 00 00"});

  const std::string log = readUntil("OUT Queue Outbound [80 00 00]");
  const auto in = log.find("] IN from client [06 02 00]");
  const auto out = log.find("] OUT Queue Outbound [80 00 00]");
  ASSERT_NE(in, std::string::npos) << log.substr(log.find_first_not_of('.'));
  ASSERT_NE(out, std::string::npos);
  EXPECT_LT(in, out);
}

}  // namespace
}  // namespace vz::testing
