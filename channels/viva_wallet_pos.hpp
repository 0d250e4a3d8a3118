// The Viva Wallet POS app, driven over the platform channel "viva_wallet_pos/methods": sales, ISV
// sales, cancellations and aborts, and the records its callback answers are read into.
#pragma once

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace vz {

// The order matters: the legacy payment handlers send the index to the page.
enum class TransactionStatus { fail = 0, success = 1, userCanceled = 2 };
std::string toString(TransactionStatus status);  // "TransactionStatus.success"

struct BaseResponse {
  TransactionStatus status = TransactionStatus::fail;
  std::string message;  // never null: empty when the answer has none
};

struct TransactionResponse : BaseResponse {
  double amount = 0;  // major units
  std::optional<std::string> rrn;
  std::optional<std::string> cardType;
  std::optional<std::string> referenceNumber;
  std::optional<std::string> accountNumber;
  std::optional<std::string> authorisationCode;
  std::optional<std::string> tid;
  std::optional<std::string> aid;
  // The instant the app gave ("2024-03-03T14:05:09+01:00"); none when absent or unparsable.
  std::optional<std::chrono::system_clock::time_point> transactionDate;
  std::optional<std::string> transactionId;
  std::optional<int> currency;

  // Reads the app's answer (see ParamUtils::parseUri); never fails.
  static TransactionResponse create(const std::string& callbackScheme, const std::string& answer);
};

struct AbortResponse : BaseResponse {
  static AbortResponse create(const std::string& callbackScheme, const std::string& answer);
};

class VivaWalletPos {
 public:
  // The shared instance, created on first use and kept for the life of the process.
  static VivaWalletPos& instance();

  // Each operation fails when the channel call fails (the app's PlatformException, or
  // MissingImplementation on a platform without the app).
  asio::awaitable<TransactionResponse> sale(std::string clientTransactionId, double amount);
  asio::awaitable<TransactionResponse> isvSale(std::string clientTransactionId,
                                               std::string isvClientId, std::string isvClientSecret,
                                               double amount, double isvAmount, double tipAmount);
  // An empty answer to a cancellation reads as cancelled by the user.
  asio::awaitable<TransactionResponse> cancel(std::optional<std::string> referenceNumber,
                                              double amount);
  asio::awaitable<AbortResponse> abort();

  const std::string& callbackScheme() const { return callbackScheme_; }
  // Tests start each case with an empty cached scheme.
  void resetForTests() { callbackScheme_.clear(); }

 private:
  // Fetches the callback scheme first while none is cached; a null answer is empty text. Answers
  // that are not texts fail with std::runtime_error ("type failure").
  asio::awaitable<std::string> _invokePosMethod(std::string method, Value arguments);

  MethodChannel channel_{channel_names::kVivaWalletPos};
  std::string callbackScheme_;
};

}  // namespace vz
