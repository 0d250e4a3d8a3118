// The local HTTP and HTTPS test server (http_test_server.py) for one test suite: its own
// certificate authority, both ports, and the requests it received, read back from its log.
#pragma once

#include "engine/value.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_certificates.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vz::testing {

// Runs a Python server as a child process and talks to it through files in one folder:
// certificates and the log path go in, the chosen ports and the logged requests come back.
// Construction blocks until the ports are known, so the URLs can be used as soon as the object
// exists. The request methods reread the log on each call and keep no copy, and destroying the
// object stops the child through ChildProcess.
class HttpTestServer {
 public:
  explicit HttpTestServer(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    certificates_ = makeTestCertificates(dir_ / "tls");
    auto portFile = dir_ / "ports";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", std::string(build_paths::testSupportDir) + "/http_test_server.py", "--port-file",
                                 portFile.string(), "--cert", certificates_.serverCertificate.string(),
                                 "--key", certificates_.serverKey.string(), "--log", logFile().string()},
        dir_ / "server-output.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The port file's existence is the start signal, so the folder must not hold one beforehand.
    // Checking the child as well ends the wait early when it exits, instead of using up the 20
    // seconds.
    while (!std::filesystem::exists(portFile)) {
      if (!process_->isRunning() || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the test server did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(portFile) >> httpPort_ >> httpsPort_;
  }

  std::string httpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
  }
  std::string httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
  }
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  const std::filesystem::path& caFile() const { return certificates_.caCertificate; }

  // Every request received so far: {"method", "path", "headers": [[name, value]...], "body": hex digits}.
  std::vector<Value> requests() const {
    std::vector<Value> out;
    std::ifstream in(logFile());
    std::string line;
    // A log that does not exist yet cannot be opened, so the loop reads nothing and the result is
    // empty.
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(Value::parse(line));
    }
    return out;
  }
  void forgetRequests() const { std::filesystem::remove(logFile()); }

 private:
  std::filesystem::path logFile() const { return dir_ / "requests.jsonl"; }

  std::filesystem::path dir_;
  TestCertificates certificates_;
  // Held by pointer because the child can start only once the certificates its arguments name have
  // been made.
  std::unique_ptr<ChildProcess> process_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
};

// The body of a logged request as bytes.
inline std::string loggedBody(const Value& request) {
  std::string hex = request["body"], out;
  // Two digits make one byte: "4869" gives 0x48 and 0x69, "Hi". An odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A header of a logged request, or empty when absent.
inline std::string loggedHeader(const Value& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    std::string key = pair[0];
    // The sizes are compared first because this form of std::equal reads as many characters from
    // name as key has. Case is ignored, and the first match wins when a header is repeated.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return pair[1];
    }
  }
  return "";
}

}  // namespace vz::testing
