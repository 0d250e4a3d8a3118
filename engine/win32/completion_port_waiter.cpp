// The thread that waits on Asio's I/O completion port for the main thread: it takes packets off
// the port (there is no way to wait for one without taking it), keeps them in arrival order, and
// puts them back when the main thread is about to run the loop.
#include "engine/win32/completion_port_waiter.hpp"

#include "engine/crash_record.hpp"

#include <asio/detail/win_iocp_io_context.hpp>
#include <asio/error.hpp>
#include <asio/version.hpp>

namespace vz::win32 {
namespace {

// Asio's own completion key for a packet whose result (error and byte count) travels in its
// OVERLAPPED; a packet that failed at the port is put back in that form, the only one that keeps
// its error. The value is private to Asio: check it again when Asio changes.
static_assert(ASIO_VERSION >= 101800 && ASIO_VERSION < 103000,
              "check win_iocp_io_context's overlapped_contains_result");
constexpr ULONG_PTR kAsioResultInOverlapped = 2;
// Our own key (Asio uses 0, 1 and 2): the main thread asks for the packets back.
constexpr ULONG_PTR kTakeBackKey = 0x7661'7665;

// Asio keeps its port handle private. An explicit instantiation may name a private member, which
// gives this one accessor without touching Asio.
template <auto Member>
struct CompletionPortWaiterPortAccess {
  friend HANDLE completionPortWaiterHandleOf(asio::detail::win_iocp_io_context& context) {
    return (context.*Member).handle;
  }
};
template struct CompletionPortWaiterPortAccess<&asio::detail::win_iocp_io_context::iocp_>;
HANDLE completionPortWaiterHandleOf(asio::detail::win_iocp_io_context& context);

// The port refuses a packet when the system is short of resources, which passes: a packet that got
// lost would leave its operation waiting for ever. A port that is gone takes nothing any more.
void completionPortWaiterPost(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
  while (!::PostQueuedCompletionStatus(port, bytes, key, overlapped)) {
    if (::GetLastError() == ERROR_INVALID_HANDLE) return;
    ::Sleep(1);
  }
}

}  // namespace

HANDLE CompletionPortWaiter::portOf(asio::io_context& io) {
  return completionPortWaiterHandleOf(asio::use_service<asio::detail::win_iocp_io_context>(io));
}

CompletionPortWaiter::CompletionPortWaiter(asio::io_context& io, HWND notify, UINT message)
    : port_(portOf(io)),
      notify_(notify),
      message_(message),
      handedBack_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  thread_ = std::thread([this] {
    reserveCrashFilterStack();
    run();
  });
}

CompletionPortWaiter::~CompletionPortWaiter() {
  takeBack();
  {
    std::lock_guard lock(mutex_);
    state_ = State::Exiting;
  }
  wake_.notify_one();
  thread_.join();
  ::CloseHandle(handedBack_);
}

void CompletionPortWaiter::arm() {
  if (armed_) return;
  armed_ = true;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Waiting;
  }
  wake_.notify_one();
}

void CompletionPortWaiter::takeBack() {
  if (!armed_) return;
  armed_ = false;
  // The request queues behind every packet the waiter has not seen yet; the waiter answers it
  // once all of them, and whatever came after, are back in the port in their order.
  completionPortWaiterPost(port_, 0, kTakeBackKey, nullptr);
  ::WaitForSingleObject(handedBack_, INFINITE);
}

void CompletionPortWaiter::run() {
  std::vector<Packet> taken;
  bool notified = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return state_ != State::Idle; });
      if (state_ == State::Exiting) return;
    }
    Packet packet{};
    packet.ok = ::GetQueuedCompletionStatus(port_, &packet.bytes, &packet.key, &packet.overlapped,
                                            INFINITE) != FALSE;
    packet.error = packet.ok ? 0 : ::GetLastError();
    if (!packet.ok && packet.overlapped == nullptr) {
      // The port is gone (the loop is being destroyed): nothing will run any more.
      std::lock_guard lock(mutex_);
      state_ = State::Exiting;
      ::SetEvent(handedBack_);
      return;
    }
    if (packet.key == kTakeBackKey && packet.overlapped == nullptr) {
      // Packets that arrived after the request are taken too, so that everything goes back in
      // the order it came (a packet put back queues behind those already in the port).
      drainInto(taken);
      putBack(taken);
      notified = false;
      {
        std::lock_guard lock(mutex_);
        if (state_ == State::Waiting) state_ = State::Idle;
      }
      ::SetEvent(handedBack_);
      continue;
    }
    taken.push_back(packet);
    // A message that could not be posted (a full queue) is tried again with the next packet.
    if (!notified) notified = ::PostMessageW(notify_, message_, 0, 0) != FALSE;
  }
}

void CompletionPortWaiter::drainInto(std::vector<Packet>& packets) {
  for (;;) {
    Packet packet{};
    packet.ok = ::GetQueuedCompletionStatus(port_, &packet.bytes, &packet.key, &packet.overlapped,
                                            0) != FALSE;
    packet.error = packet.ok ? 0 : ::GetLastError();
    if (!packet.ok && packet.overlapped == nullptr) return;  // empty
    packets.push_back(packet);
  }
}

void CompletionPortWaiter::putBack(std::vector<Packet>& packets) {
  for (const Packet& packet : packets) {
    if (!packet.ok && packet.overlapped != nullptr) {
      // An operation that failed: its error goes into its OVERLAPPED, as Asio itself stores it.
      packet.overlapped->Internal = reinterpret_cast<ULONG_PTR>(&asio::error::get_system_category());
      packet.overlapped->Offset = packet.error;
      packet.overlapped->OffsetHigh = packet.bytes;
      completionPortWaiterPost(port_, 0, kAsioResultInOverlapped, packet.overlapped);
    } else {
      completionPortWaiterPost(port_, packet.bytes, packet.key, packet.overlapped);
    }
  }
  packets.clear();
}

}  // namespace vz::win32
