// The POS printer connector as the module sees it: the contract of the platform channel
// "vavederezo/pos_connector" and its typed wrapper. The connector holds at most one TCP connection
// and one Bluetooth link at a time; a new connect replaces the earlier one of its kind.
//
// Method "connectTcp", arguments {"address": text, "port": integer, "timeoutMs": integer}
//   opens a TCP connection to the address (an IP address or a host name) and port, giving up after
//   timeoutMs. Answers true when the connection is open, false when it could not be opened in time.
// Method "sendTcp", arguments {"data": bytes}
//   writes the bytes over the open connection, flushes and closes it. Answers true when every byte
//   was written, false when no connection is open or writing failed. Each job needs its own connect.
// Method "queryTcp", arguments {"connection": integer, "data": bytes, "replyBytes": integer,
//   "timeoutMs": integer}
//   writes the bytes (a real-time request, such as a status question) over the open connection,
//   which stays open, and collects the printer's reply until replyBytes bytes have come or
//   timeoutMs has passed since the call. Answers the bytes received (at most replyBytes, possibly
//   none), or false when no such connection is open or writing failed.
// Method "discoverBluetooth", arguments {"ble": bool}
//   scans for Bluetooth devices and answers, once the scan is over, the list of the devices seen as
//   {"name": text, "address": text} in the order they were seen (devices without a name are left
//   out). Fails with PlatformException "BluetoothUnavailable" when there is no Bluetooth adapter or
//   no system bus.
// Method "connectBluetooth", arguments {"name": text, "address": text}
//   opens a serial (RFCOMM) link to the device. Answers true when the link is open.
// Method "isBluetoothConnected", no arguments: answers whether the link is open.
// Method "sendBluetooth", arguments {"data": bytes}
//   writes the bytes over the open link. Answers true when every byte was written.
// Method "queryBluetooth", arguments {"data": bytes, "replyBytes": integer, "timeoutMs": integer}
//   as "queryTcp", over the open link.
// Any method fails with PlatformException "bad_arguments" when an argument is missing or has the
// wrong type.
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

namespace pos_connector_channel {
inline constexpr const char* kName = "vavederezo/pos_connector";
inline constexpr const char* kConnectTcp = "connectTcp";
inline constexpr const char* kSendTcp = "sendTcp";
inline constexpr const char* kCloseTcp = "closeTcp";
inline constexpr const char* kDiscoverBluetooth = "discoverBluetooth";
inline constexpr const char* kConnectBluetooth = "connectBluetooth";
inline constexpr const char* kIsBluetoothConnected = "isBluetoothConnected";
inline constexpr const char* kSendBluetooth = "sendBluetooth";
inline constexpr const char* kQueryTcp = "queryTcp";
inline constexpr const char* kQueryBluetooth = "queryBluetooth";
inline constexpr const char* kBluetoothUnavailable = "BluetoothUnavailable";
}  // namespace pos_connector_channel

// A Bluetooth device as discovery reports it.
struct BluetoothDevice {
  std::string name;
  std::string address;
  bool operator==(const BluetoothDevice&) const = default;
};

class PosConnector {
 public:
  // The connection's number when it is open.
  asio::awaitable<std::optional<std::int64_t>> connectTcp(std::string address, int port,
                                                         std::chrono::milliseconds timeout) const;
  asio::awaitable<bool> sendTcp(std::int64_t connection, std::vector<std::uint8_t> data) const;
  asio::awaitable<void> closeTcp(std::int64_t connection) const;
  // The printer's reply to `request`, collected for at most `timeout`; none when the connection or
  // link is not open or the request could not be written.
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> queryTcp(std::int64_t connection,
                                                                   std::vector<std::uint8_t> request,
                                                                   std::size_t replyBytes,
                                                                   std::chrono::milliseconds timeout) const;
  asio::awaitable<std::vector<BluetoothDevice>> discoverBluetooth(bool ble) const;
  asio::awaitable<bool> connectBluetooth(BluetoothDevice device) const;
  asio::awaitable<bool> isBluetoothConnected() const;
  asio::awaitable<bool> sendBluetooth(std::vector<std::uint8_t> data) const;
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> queryBluetooth(std::vector<std::uint8_t> request,
                                                                         std::size_t replyBytes,
                                                                         std::chrono::milliseconds timeout) const;
};

}  // namespace vz
