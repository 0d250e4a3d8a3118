#include "components/pos_connector/pos_connector_component.hpp"

#include "components/method_arguments.hpp"
#include "components/pos_connector/tcp_printer_connections.hpp"
#include "engine/channels.hpp"

namespace vz::components {
namespace {

// Ports and time limits a page could otherwise set to anything.
constexpr int kMaxTimeoutMs = 60000;

std::chrono::milliseconds timeoutArgument(const Value& arguments, const std::string& method) {
  int timeoutMs = integerArgument(arguments, method, "timeoutMs");
  if (timeoutMs < 1 || timeoutMs > kMaxTimeoutMs) {
    throw PlatformException("bad_arguments", method + " needs \"timeoutMs\" from 1 to 60000");
  }
  return std::chrono::milliseconds(timeoutMs);
}

std::size_t replyBytesArgument(const Value& arguments, const std::string& method) {
  int replyBytes = integerArgument(arguments, method, "replyBytes");
  if (replyBytes < 0) throw PlatformException("bad_arguments", method + " needs \"replyBytes\" of 0 or more");
  return static_cast<std::size_t>(replyBytes);
}

// The reply as bytes, or false when the question could not be asked.
Value queryAnswer(const std::optional<std::vector<std::uint8_t>>& reply) {
  if (!reply) return false;
  return Value::binary(*reply);
}

class UnavailableBluetoothLink : public BluetoothLink {
 public:
  explicit UnavailableBluetoothLink(std::string reason) : reason_(std::move(reason)) {}
  asio::awaitable<std::vector<BluetoothDevice>> discover(bool) override {
    throw PlatformException(pos_connector_channel::kBluetoothUnavailable, reason_);
    co_return std::vector<BluetoothDevice>{};
  }
  asio::awaitable<bool> connect(BluetoothDevice) override { co_return false; }
  bool isConnected() const override { return false; }
  asio::awaitable<bool> send(std::vector<std::uint8_t>) override { co_return false; }
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> query(std::vector<std::uint8_t>, std::size_t,
                                                                std::chrono::milliseconds) override {
    co_return std::nullopt;
  }

 private:
  std::string reason_;
};

asio::awaitable<Value> answer(std::shared_ptr<TcpPrinterConnections> tcp, std::shared_ptr<BluetoothLink> bluetooth,
                              std::string method, Value arguments) {
  namespace c = pos_connector_channel;
  if (method == c::kConnectTcp) {
    std::string address = textArgument(arguments, method, "address");
    int port = integerArgument(arguments, method, "port");
    if (port < 1 || port > 65535) throw PlatformException("bad_arguments", "connectTcp needs a port from 1 to 65535");
    auto timeout = timeoutArgument(arguments, method);
    auto number = co_await tcp->connect(address, port, timeout);
    if (!number) co_return false;
    co_return *number;
  }
  if (method == c::kSendTcp) {
    int connection = integerArgument(arguments, method, "connection");
    std::vector<std::uint8_t> data = bytesArgument(arguments, method, "data");
    co_return co_await tcp->send(connection, std::move(data));
  }
  if (method == c::kQueryTcp) {
    int connection = integerArgument(arguments, method, "connection");
    std::vector<std::uint8_t> data = bytesArgument(arguments, method, "data");
    auto replyBytes = replyBytesArgument(arguments, method);
    auto timeout = timeoutArgument(arguments, method);
    co_return queryAnswer(co_await tcp->query(connection, std::move(data), replyBytes, timeout));
  }
  if (method == c::kCloseTcp) {
    tcp->close(integerArgument(arguments, method, "connection"));
    co_return nullptr;
  }
  if (method == c::kDiscoverBluetooth) {
    bool ble = boolArgument(arguments, method, "ble");
    Value list = Value::array();
    for (auto& device : co_await bluetooth->discover(ble)) {
      list.push_back(Value{{"name", std::move(device.name)}, {"address", std::move(device.address)}});
    }
    co_return list;
  }
  if (method == c::kConnectBluetooth) {
    BluetoothDevice device{textArgument(arguments, method, "name"), textArgument(arguments, method, "address")};
    co_return co_await bluetooth->connect(std::move(device));
  }
  if (method == c::kIsBluetoothConnected) co_return bluetooth->isConnected();
  if (method == c::kSendBluetooth) {
    std::vector<std::uint8_t> data = bytesArgument(arguments, method, "data");
    co_return co_await bluetooth->send(std::move(data));
  }
  if (method == c::kQueryBluetooth) {
    std::vector<std::uint8_t> data = bytesArgument(arguments, method, "data");
    auto replyBytes = replyBytesArgument(arguments, method);
    auto timeout = timeoutArgument(arguments, method);
    co_return queryAnswer(co_await bluetooth->query(std::move(data), replyBytes, timeout));
  }
  throw MissingImplementation(method, c::kName);
}

}  // namespace

std::shared_ptr<BluetoothLink> unavailableBluetoothLink(std::string reason) {
  return std::make_shared<UnavailableBluetoothLink>(std::move(reason));
}

// `bluetooth` must not be null, as it is used unchecked; a platform without Bluetooth passes
// unavailableBluetoothLink. The handler's captures keep both objects alive between calls.
void PosConnectorComponent::registerComponent(std::shared_ptr<BluetoothLink> bluetooth) {
  // The connections live as long as the channel's handler: each job's connection is its own.
  auto tcp = std::make_shared<TcpPrinterConnections>();
  channels().setMethodHandler(pos_connector_channel::kName,
                              [tcp, bluetooth](const std::string& method, const Value& arguments) {
                                return answer(tcp, bluetooth, method, arguments);
                              });
}

}  // namespace vz::components
