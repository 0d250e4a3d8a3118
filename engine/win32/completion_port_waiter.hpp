// Wakes the main thread's message loop when the engine's loop has work, so that the thread sleeps
// in one wait for window messages and nothing else: a thread of its own waits on Asio's I/O
// completion port while the main thread waits for messages, and posts one message when a packet
// arrives. The main thread runs the handlers itself, between messages or inside a modal loop of
// Windows.
#pragma once

#include <windows.h>

#include <asio/io_context.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vz::win32 {

class CompletionPortWaiter {
 public:
  // `notify` gets `message` (posted, once per hand-over) when the loop has work.
  CompletionPortWaiter(asio::io_context& io, HWND notify, UINT message);
  ~CompletionPortWaiter();
  CompletionPortWaiter(const CompletionPortWaiter&) = delete;
  CompletionPortWaiter& operator=(const CompletionPortWaiter&) = delete;

  // Main thread, before it runs handlers: the waiter leaves the port and every packet it took is
  // back in the port, in the order the packets arrived. Returns once that is done.
  void takeBack();
  // Main thread, when it has run the loop empty: the waiter waits on the port again.
  void arm();

  // The I/O completion port of `io`.
  static HANDLE portOf(asio::io_context& io);

 private:
  // A completion packet as GetQueuedCompletionStatus hands it out.
  struct Packet {
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
    bool ok;
    DWORD error;
  };
  enum class State { Idle, Waiting, Exiting };

  void run();
  void drainInto(std::vector<Packet>& packets);
  void putBack(std::vector<Packet>& packets);

  HANDLE port_;
  HWND notify_;
  UINT message_;
  HANDLE handedBack_;
  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::Idle;
  bool armed_ = false;  // main thread's view: the waiter sits on the port
  std::thread thread_;
};

}  // namespace vz::win32
