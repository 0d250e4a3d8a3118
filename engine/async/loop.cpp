#include "engine/async/loop.hpp"

namespace vz {

asio::io_context& loop() {
  // One thread runs it; telling Asio so drops its internal locking. It lives as long as the
  // process and is never destroyed: tasks still waiting when a program returns from main (tests
  // do) would otherwise be torn down against a half-destroyed loop.
  static asio::io_context* io = new asio::io_context(1);
  return *io;
}

}  // namespace vz
