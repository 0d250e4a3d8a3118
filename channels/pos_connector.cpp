/*
 * Turns typed connector requests into named-argument maps, sends them over one platform channel
 * and reads the loosely typed answers back into C++ values. Each operation goes through the same
 * helper, and the class itself keeps no link state, so for TCP the caller must hold the number
 * that connecting returned and pass it to later sends, queries and the close. An answer of an
 * unexpected type reads as failure or no value, except in discovery, which throws. Exceptions from
 * the channel call pass through to the awaiting caller.
 */
#include "channels/pos_connector.hpp"

#include <stdexcept>

namespace vz {
namespace {

// The method name is kept as a bare pointer while the coroutine is suspended, so pass only strings
// that outlive the call, such as the channel constants.
asio::awaitable<Value> call(const char* method, Value arguments = nullptr) {
  co_return co_await MethodChannel(pos_connector_channel::kName).invoke(method, std::move(arguments));
}

// The type check must come first: null, a number or a text then counts as false instead of failing
// in the conversion.
bool isTrue(const Value& answer) { return answer.is_boolean() && answer.get<bool>(); }

// An empty binary answer gives an empty vector, meaning the request went out but no bytes came
// back; a non-binary answer such as false gives none. Callers must keep the two apart.
std::optional<std::vector<std::uint8_t>> replyBytesOf(const Value& answer) {
  if (!answer.is_binary()) return std::nullopt;
  const auto& bytes = answer.get_binary();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

asio::awaitable<std::optional<std::int64_t>> PosConnector::connectTcp(std::string address, int port,
                                                                      std::chrono::milliseconds timeout) const {
  Value arguments{{"address", std::move(address)}, {"port", port}, {"timeoutMs", timeout.count()}};
  Value answer = co_await call(pos_connector_channel::kConnectTcp, std::move(arguments));
  // Only an integer above zero is a connection number: 7 is returned as 7, while 0, -1, null or a
  // boolean gives none.
  if (answer.is_number_integer() && answer.get<std::int64_t>() > 0) co_return answer.get<std::int64_t>();
  co_return std::nullopt;
}

asio::awaitable<bool> PosConnector::sendTcp(std::int64_t connection, std::vector<std::uint8_t> data) const {
  Value arguments{{"connection", connection}, {"data", Value::binary(std::move(data))}};
  co_return isTrue(co_await call(pos_connector_channel::kSendTcp, std::move(arguments)));
}

asio::awaitable<void> PosConnector::closeTcp(std::int64_t connection) const {
  // Named before the wait: GCC 12 mishandles braced temporaries inside a co_await expression.
  Value arguments{{"connection", connection}};
  // The answer is dropped, so a caller learns of a failed close only through an exception.
  co_await call(pos_connector_channel::kCloseTcp, std::move(arguments));
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> PosConnector::queryTcp(std::int64_t connection,
                                                                                std::vector<std::uint8_t> request,
                                                                                std::size_t replyBytes,
                                                                                std::chrono::milliseconds timeout) const {
  Value arguments{{"connection", connection},
                  {"data", Value::binary(std::move(request))},
                  {"replyBytes", replyBytes},
                  {"timeoutMs", timeout.count()}};
  co_return replyBytesOf(co_await call(pos_connector_channel::kQueryTcp, std::move(arguments)));
}

asio::awaitable<std::vector<BluetoothDevice>> PosConnector::discoverBluetooth(bool ble) const {
  Value arguments{{"ble", ble}};
  Value answer = co_await call(pos_connector_channel::kDiscoverBluetooth, std::move(arguments));
  // Throwing here keeps an empty result unambiguous: the scan answered and listed no devices.
  if (!answer.is_array()) throw std::runtime_error("The Bluetooth discovery answer is not a list");
  std::vector<BluetoothDevice> devices;
  for (const Value& device : answer) {
    // Each key is tested for presence before it is read, since indexing a constant object needs an
    // existing key. One bad entry rejects the whole list, including devices already collected.
    if (!device.is_object() || !device.contains("name") || !device["name"].is_string() ||
        !device.contains("address") || !device["address"].is_string()) {
      throw std::runtime_error("The Bluetooth discovery answer holds a malformed device");
    }
    devices.push_back({device["name"].get<std::string>(), device["address"].get<std::string>()});
  }
  co_return devices;
}

asio::awaitable<bool> PosConnector::connectBluetooth(BluetoothDevice device) const {
  Value arguments{{"name", std::move(device.name)}, {"address", std::move(device.address)}};
  co_return isTrue(co_await call(pos_connector_channel::kConnectBluetooth, std::move(arguments)));
}

asio::awaitable<bool> PosConnector::isBluetoothConnected() const {
  co_return isTrue(co_await call(pos_connector_channel::kIsBluetoothConnected));
}

asio::awaitable<bool> PosConnector::sendBluetooth(std::vector<std::uint8_t> data) const {
  Value arguments{{"data", Value::binary(std::move(data))}};
  co_return isTrue(co_await call(pos_connector_channel::kSendBluetooth, std::move(arguments)));
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> PosConnector::queryBluetooth(
    std::vector<std::uint8_t> request, std::size_t replyBytes, std::chrono::milliseconds timeout) const {
  Value arguments{{"data", Value::binary(std::move(request))}, {"replyBytes", replyBytes}, {"timeoutMs", timeout.count()}};
  co_return replyBytesOf(co_await call(pos_connector_channel::kQueryBluetooth, std::move(arguments)));
}

}  // namespace vz
