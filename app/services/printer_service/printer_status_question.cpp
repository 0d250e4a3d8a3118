/*
 * Asks a printer about paper and cover through the caller's query function and decodes the reply.
 * A disabled check, an exception or a missing reply yields unknown, which refusesJobs lets
 * through.
 */
#include "app/services/printer_service/printer_status_question.hpp"

#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"

namespace vz::app {

asio::awaitable<PrinterCondition> askPaperAndCover(PrinterQuery query, std::string printerName) {
  if (!InstallationSettings::current().printerStatusCheck()) co_return PrinterCondition::unknown;
  std::optional<std::vector<std::uint8_t>> reply;
  // Named before the wait: GCC 12 mishandles temporaries inside a co_await expression.
  std::vector<std::uint8_t> question(kPrinterStatusQuestion.begin(), kPrinterStatusQuestion.end());
  try {
    reply = co_await query(std::move(question), kPrinterStatusAnswerSize, kPrinterStatusWait);
  } catch (...) {
    debugLog("Printer " + printerName + ": no status question possible: " + errorText(std::current_exception()));
    co_return PrinterCondition::unknown;
  }
  if (!reply) co_return PrinterCondition::unknown;
  // A reply of one byte still counts: 0x72 passes isStatusByte (0x72 & 0x93 is 0x12) and has the
  // paper-out bits 0x60 set, so it reads as paperOut.
  const PrinterCondition condition = readPrinterStatus(*reply);
  if (condition == PrinterCondition::paperNearEnd) {
    debugLog("Printer " + printerName + ": paper near end; printing");
  } else if (refusesJobs(condition)) {
    debugLog("Printer " + printerName + ": " + printerConditionText(condition) + "; the job is not sent");
  }
  co_return condition;
}

}  // namespace vz::app
