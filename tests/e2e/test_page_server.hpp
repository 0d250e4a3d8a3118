// The test pages over https on the loopback addresses, served from inside the test process on
// GLib's main loop (libsoup's server with the local certificate): https://localhost:<port>/ and
// https://127.0.0.1:<port>/ are two origins of the same server.
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vz::e2e {

class TestPageServer {
 public:
  // Serves `root`; `certificates` holds server.crt and server.key (scripts/lib/local-ca).
  TestPageServer(std::filesystem::path root, const std::filesystem::path& certificates);
  ~TestPageServer();
  TestPageServer(const TestPageServer&) = delete;
  TestPageServer& operator=(const TestPageServer&) = delete;

  int port() const { return port_; }
  // Every path asked for since the server started, in order, whether it exists or not.
  static const std::vector<std::string>& requestedPaths();

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer self);

  std::filesystem::path root_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

}  // namespace vz::e2e
