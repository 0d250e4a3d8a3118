// The OPI client as the tests drive it: one limit for every request, and the CardPayment sent and
// awaited in one step ("Timeout auf Antwort für RID=2" when its answer does not come in time).
#pragma once

#include "app/services/opi/opi_client.hpp"

namespace vz::testing {

class LimitedOpiClient : public app::OpiClient {
 public:
  static constexpr std::chrono::seconds kLimit{20};

  LimitedOpiClient(std::string ip, int port, LogSink log, DeviceRequestHandler handler = nullptr,
                   Duration limit = kLimit, app::opi::DocumentStyle style = app::opi::DocumentStyle::spec)
      : OpiClient(std::move(ip), port, std::move(log), std::move(handler), style), limit_(limit) {}

  asio::awaitable<app::OpiResponse> login() { co_return co_await OpiClient::login(limit_); }
  asio::awaitable<app::OpiResponse> logoff() { co_return co_await OpiClient::logoff(limit_); }
  asio::awaitable<app::OpiResponse> cardPayment(double total) {
    const app::OpiPendingRequest request = co_await sendCardPayment(total);
    auto answer = co_await awaitResponse(request, limit_);
    if (!answer) {
      forget(request);
      throw TimeoutError("Timeout auf Antwort für RID=" + request.requestId);
    }
    co_return std::move(*answer);
  }

 private:
  Duration limit_;
};

}  // namespace vz::testing
