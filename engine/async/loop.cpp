#include "engine/async/loop.hpp"

namespace vz {

asio::io_context& loop() {
  // One thread runs it; telling Asio so drops its internal locking.
  static asio::io_context io(1);
  return io;
}

}  // namespace vz
