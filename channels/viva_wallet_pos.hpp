// The Viva Wallet POS app, driven over the platform channel "viva_wallet_pos/methods": sales, ISV
// sales, cancellations and aborts, and the records its callback answers are read into.
#pragma once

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
  // Kept as the app sent it, normalised to ISO 8601 ("2024-03-03T14:05:09+01:00"), plus the instant.
  std::optional<std::chrono::system_clock::time_point> transactionDate;
  std::optional<std::string> transactionId;
  std::optional<int> currency;

  static TransactionResponse create(const std::string& callbackScheme, const std::string& answer);
};

struct AbortResponse : BaseResponse {
  static AbortResponse create(const std::string& callbackScheme, const std::string& answer);
};

class VivaWalletPos {
 public:
  // The shared instance, created on first use and kept for the life of the process.
  static VivaWalletPos& instance();

  asio::awaitable<TransactionResponse> sale(std::string clientTransactionId, double amount);
  asio::awaitable<TransactionResponse> isvSale(std::string clientTransactionId,
                                               std::string isvClientId, std::string isvClientSecret,
                                               double amount, double isvAmount, double tipAmount);
  asio::awaitable<TransactionResponse> cancel(std::optional<std::string> referenceNumber,
                                              double amount);
  asio::awaitable<AbortResponse> abort();

  const std::string& callbackScheme() const { return callbackScheme_; }
  // Tests start each case with an empty cached scheme.
  void resetForTests() { callbackScheme_.clear(); }

 private:
  asio::awaitable<std::string> _invokePosMethod(const std::string& method, Value arguments);

  MethodChannel channel_{"viva_wallet_pos/methods"};
  std::string callbackScheme_;
};

}  // namespace vz
