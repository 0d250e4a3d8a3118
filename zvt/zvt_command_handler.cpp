/*
 * Turns each register command into the answers a terminal gives. handle acknowledges and answers
 * at once or through schedule_, while payments, refunds and reversals share _startPaymentLikeFlow,
 * which starts a coroutine that waits for the payment service and then reports status information,
 * completion and receipt. Flags, counters, the last payment and the stored receipt sit in the
 * shared client state, where status enquiries, receipt repeats and reversals read them back. For a
 * command that is carried out, the acknowledgement precedes any status information or completion.
 */
#include "zvt/zvt_command_handler.hpp"

#include "engine/async/spawn.hpp"
#include "zvt/zvt_connection.hpp"
#include "zvt/zvt_status_information_builder.hpp"

namespace vz::zvt {
namespace {

constexpr int kStatusWaitingForCard = 0x0F;
constexpr int kStatusPleaseWait = 0x0A;

// For the callbacks only, which take major units: 1250 becomes 12.5. Everything sent or stored
// keeps the integer minor units.
double majorUnits(const AmountInfo& amount) { return static_cast<double>(amount.minorUnits) / 100.0; }

}  // namespace

ZvtCommandHandler::ZvtCommandHandler(LogCallback log, AmountCallback onPayment,
                                     AmountCallback onRefund, ReversalCallback onReversal,
                                     Scheduler scheduler, ZvtConnection& responder,
                                     std::shared_ptr<ZvtClientState> clientState,
                                     ZvtEventBus& eventBus, VivaPaymentService& paymentService)
    : log_(std::move(log)),
      onPayment_(std::move(onPayment)),
      onRefund_(std::move(onRefund)),
      onReversal_(std::move(onReversal)),
      schedule_(std::move(scheduler)),
      responder_(responder),
      state_(std::move(clientState)),
      eventBus_(eventBus),
      paymentService_(paymentService) {}

void ZvtCommandHandler::handle(std::uint8_t classByte, std::uint8_t instructionByte, ByteSpan apdu,
                               std::optional<AmountInfo> amount) {
  // Class byte high, instruction byte low: 06 and 01 give 0x0601.
  const int code = classByte << 8 | instructionByte;
  switch (code) {
    case 0x0501:
      log_("Aktion: Statusabfrage.");
      _handleStatusEnquiry();
      break;
    case 0x0600:
      log_("Aktion: Registration angefragt.");
      responder_.sendPositiveCompletion();
      schedule_(kRegistrationCompletionDelay, [this] {
        responder_.sendCompletionApdu({.statusByte = 0,
                                       .terminalId = ZvtStatusInformationBuilder::kTerminalIdentifier,
                                       .serviceByte = 0x3C});
      });
      break;
    case 0x0601:
      log_("Aktion: Zahlung – " + _amountDescription(amount));
      state_->lastAmount = amount;
      // The acknowledgement is sent inside the flow, so it waits for this delay too. The amount is
      // captured by value because the parameter is gone when the task runs.
      schedule_(kPaymentStartDelay, [this, amount] {
        _startPaymentLikeFlow(amount, "Payment");
        // Tells of the request, not its outcome: the call comes whether or not the app later
        // approves, and also when the refund or reversal callbacks do the same below.
        if (amount && onPayment_) onPayment_(majorUnits(*amount));
      });
      break;
    case 0x0602:
      log_("Aktion: Log-Off.");
      responder_.sendPositiveCompletion();
      break;
    case 0x060C:
    case 0x0631:
      log_("Aktion: Refund – " + _amountDescription(amount));
      state_->lastAmount = amount;
      _startPaymentLikeFlow(amount, "Refund");
      if (amount && onRefund_) onRefund_(majorUnits(*amount));
      break;
    case 0x0610:
      log_("Aktion: Umsatzübersicht anfordern.");
      // The completion delay is the first argument and the status delay the second, the reverse of
      // the order in which they are sent.
      _startSimpleFlow(kSimpleCompletionDelay, kSendTotalsStatusDelay);
      break;
    case 0x0620:
      log_("Aktion: Belegwiederholung.");
      responder_.sendPositiveCompletion();
      schedule_(kRepeatReceiptDelay, [this] { _repeatReceipt(); });
      break;
    case 0x0630:
      _reversal(apdu, amount);
      break;
    case 0x0650:
      log_("Aktion: Tagesabschluss.");
      _startSimpleFlow(kEndOfDayCompletionDelay, kSimpleStatusDelay);
      break;
    case 0x06A0:
      log_("Aktion: Test-Zahlung.");
      _startPaymentLikeFlow(kTestPaymentAmount, "Payment");
      break;
    case 0x06B0:
      log_("Aktion: Abort.");
      // Delayed answers go first, so none follows the acknowledgement. Clearing the flags is what
      // makes a payment still waiting for the app discard an approval when it arrives.
      responder_.cancelScheduledTasks();
      state_->resetTransaction();
      responder_.sendPositiveCompletion();
      break;
    default: {
      const auto name = ZvtProtocol::commandName(classByte, instructionByte);
      log_("Aktion: " + std::string(name.value_or("Unbekannt")) +
           " – nicht implementiert, sende Fehler.");
      responder_.sendNotSupported();
      break;
    }
  }
  // Emitted for every code, unsupported ones included, and before any of the scheduled answers has
  // gone out.
  eventBus_.emit(ZvtCommandEvent{static_cast<std::uint16_t>(code)});
}

void ZvtCommandHandler::_reversal(ByteSpan apdu, std::optional<AmountInfo> amount) {
  // A reversal may come without an amount; it then takes the last one, so after a payment of 12,50
  // it reverses 1250 minor units.
  if (!amount) amount = state_->lastAmount;
  state_->lastAmount = amount;
  const auto receiptNumber = ZvtProtocol::parseReceiptNumber(apdu);
  log_(std::string("Aktion: Reversal – ") +
       (receiptNumber ? "Belegnr. " + std::to_string(*receiptNumber) : std::string("ohne Belegnr.")));
  auto reference = _referenceForReversal(receiptNumber);
  _startPaymentLikeFlow(state_->lastAmount, "Reversal", std::move(reference));
  // The callback gets 0 when the register quoted no receipt number.
  if (amount && onReversal_) onReversal_(majorUnits(*amount), receiptNumber.value_or(0));
}

void ZvtCommandHandler::_repeatReceipt() {
  // Lines exist only after an approved operation, and the next flow clears them when it starts. A
  // repeat after a failed payment therefore takes the error path below.
  if (!state_->receiptLines.empty()) {
    log_("Sende gespeicherten Demo-Beleg (" + std::to_string(state_->receiptLines.size()) +
         " Zeilen).");
    responder_.sendReceipt(state_->receiptLines);
    responder_.sendCompletionApdu({.statusByte = 0});
    state_->receiptSent = true;
    return;
  }
  log_("Kein gespeicherter Beleg verfügbar.");
  responder_.sendStatusInformation({.status = kResultSystemError});
  responder_.sendCompletionApdu();
}

void ZvtCommandHandler::_startPaymentLikeFlow(std::optional<AmountInfo> amount,
                                              const std::string& operation,
                                              std::optional<std::string> originalReferenceNumber) {
  if (!amount) {
    log_("Kein Betrag erkannt – sende \"Nicht unterstützt\".");
    responder_.sendNotSupported();
    return;
  }
  // Must come before this flow schedules anything, or it would cancel its own intermediate status.
  // It removes delayed answers an earlier command left behind.
  responder_.cancelScheduledTasks();
  state_->resetTransaction();
  state_->receiptLines.clear();
  state_->inProgress = true;
  // Both numbers are used up even if the payment later fails.
  const int traceNumber = state_->nextTraceNumberInt();
  const int receiptNumber = state_->nextReceiptNumber();
  responder_.sendPositiveCompletion();
  schedule_(kIntermediateStatusDelay, [this] { responder_.sendIntermediateStatus(kStatusWaitingForCard); });
  // The connection (and this handler with it) stays alive until the app has answered; until then
  // the flow is part of the connection's dialogue, whatever way it ends.
  ++paymentFlowsRunning_;
  // The lambda captures nothing and takes all it needs as parameters: those are copied into the
  // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
  // suspension.
  spawn([](std::shared_ptr<ZvtConnection> keepAlive, ZvtCommandHandler* self, AmountInfo amount,
           std::string operation, std::optional<std::string> reference, int receipt,
           int trace) -> asio::awaitable<void> {
    // The destructor lowers the count on every way out, including an exception or the destruction
    // of a suspended coroutine. Locals are destroyed before parameters, so keepAlive still holds
    // the connection at that point.
    struct Finished {
      ZvtCommandHandler* handler;
      ~Finished() { --handler->paymentFlowsRunning_; }
    } finished{self};
    co_await self->_runPaymentFlow(amount, std::move(operation), std::move(reference), receipt, trace);
    (void)keepAlive;
  }(responder_.shared_from_this(), this, *amount, operation, std::move(originalReferenceNumber),
        receiptNumber, traceNumber));
}

asio::awaitable<void> ZvtCommandHandler::_runPaymentFlow(
    AmountInfo amount, std::string operation, std::optional<std::string> originalReferenceNumber,
    int receiptNumber, int traceNumber) {
  std::optional<PaymentResponse> answer;
  std::string failureText;
  // The default for failures without a code. A VivaPaymentFailure replaces it, for instance with
  // 0x8E when the user cancelled; any other exception keeps 0x8F. An empty answer marks the
  // failure after the try block.
  int resultCode = kResultSystemError;
  try {
    answer = co_await paymentService_.startPayment(amount, operation, std::move(originalReferenceNumber),
                                                   receiptNumber, traceNumber);
  } catch (const VivaPaymentFailure& failure) {
    resultCode = failure.code();
    failureText = failure.what();
  } catch (const std::exception& failure) {
    failureText = failure.what();
  }

  if (!answer) {
    log_("Zahlung fehlgeschlagen: " + failureText);
    state_->approved = false;
    state_->receiptSent = false;
    responder_.sendStatusInformation({.status = resultCode});
    responder_.sendCompletionApdu();
    state_->inProgress = false;
    co_return;
  }

  // Both flags are down after an abort. The approval is then neither reported nor stored, so the
  // register gets no result for a transaction it has ended.
  if (!state_->inProgress && !state_->approved) {
    log_("Zahlungsergebnis verworfen (Transaktion abgebrochen).");
    co_return;
  }
  state_->lastAmount = answer->amount;
  state_->approved = true;
  const auto reported = responder_.sendStatusInformation(
      {.detailed = true, .amount = answer->amount, .payment = answer});
  // The register keeps the receipt number of this report and quotes it in a reversal.
  answer->receiptNumber = reported.value_or(answer->receiptNumber);
  // Stored only after the number is settled, since _referenceForReversal compares against it: if 7
  // was reported, a reversal quoting 7 finds this payment's reference.
  state_->lastPayment = answer;
  responder_.sendCompletionApdu({.statusByte = 0});
  _rememberReceipt(operation, answer->amount, *answer);
  // The task reads receiptLines when it fires, so the receipt is stored before it is scheduled.
  // Until then receiptSent stays false, and a status enquiry repeats the payment result.
  schedule_(kReceiptDelay, [this] {
    responder_.sendReceipt(state_->receiptLines);
    responder_.sendCompletionApdu({.statusByte = 0});
    state_->receiptSent = true;
  });
  state_->inProgress = false;
}

// The caller must pass a status delay shorter than the completion delay, as the two tasks are
// independent and only their times set the order.
void ZvtCommandHandler::_startSimpleFlow(Duration completionDelay, Duration statusDelay) {
  responder_.sendPositiveCompletion();
  schedule_(statusDelay, [this] { responder_.sendStatusInformation(); });
  schedule_(completionDelay, [this] { responder_.sendCompletionApdu(); });
}

void ZvtCommandHandler::_handleStatusEnquiry() {
  responder_.sendPositiveCompletion();
  // Three cases: a payment still waiting for the app answers "please wait"; one approved whose
  // receipt is still due repeats its amount and payment; otherwise the terminal reports itself
  // idle, with neither.
  if (state_->inProgress && !state_->approved) {
    responder_.sendIntermediateStatus(kStatusPleaseWait);
    responder_.sendStatusInformation({.status = kStatusPleaseWait});
    responder_.sendCompletionApdu();
    return;
  }
  if (state_->approved && !state_->receiptSent) {
    responder_.sendStatusInformation(
        {.detailed = true, .amount = state_->lastAmount, .payment = state_->lastPayment});
    responder_.sendCompletionApdu();
    return;
  }
  responder_.sendStatusInformation({.detailed = true});
  responder_.sendCompletionApdu({.statusByte = 0});
}

// Replaces the stored receipt as a whole. Reference and RRN get a line only when the answer has
// them and they are not empty.
void ZvtCommandHandler::_rememberReceipt(const std::string& operation, const AmountInfo& amount,
                                         const PaymentResponse& answer) {
  std::vector<std::string> lines{"*** DEMO RECEIPT ***", "Operation: " + operation,
                                 "Amount: " + ZvtProtocol::formatAmount(amount), "Status: APPROVED"};
  if (answer.referenceNumber && !answer.referenceNumber->empty()) {
    lines.push_back("Ref: " + *answer.referenceNumber);
  }
  if (answer.rrn && !answer.rrn->empty()) lines.push_back("RRN: " + *answer.rrn);
  lines.insert(lines.end(), {"Die Zahlung wurde", "unterstützt durch", "OstrelVavederezo."});
  state_->receiptLines = std::move(lines);
}

// Finds the app's reference for the operation to cancel. Only the last approved one is known: if
// its receipt number is 12, a reversal quoting 12 or no number gets its reference, while one
// quoting 11 goes ahead without.
std::optional<std::string> ZvtCommandHandler::_referenceForReversal(std::optional<int> receiptNumber) {
  const auto& last = state_->lastPayment;
  if (!last || !last->referenceNumber || last->referenceNumber->empty()) return std::nullopt;
  if (!receiptNumber || *receiptNumber == last->receiptNumber) return last->referenceNumber;
  log_("Reversal-Belegnr. " + std::to_string(*receiptNumber) +
       " passt nicht zur letzten Viva-Referenz (lokale Belegnr. " +
       std::to_string(last->receiptNumber) + "); starte Reversal ohne Referenz.");
  return std::nullopt;
}

std::string ZvtCommandHandler::_amountDescription(const std::optional<AmountInfo>& amount) {
  if (!amount) return "Betrag unbekannt";
  return "Betrag: " + ZvtProtocol::formatAmount(*amount);
}

}  // namespace vz::zvt
