// The question an ESC/POS printer is asked at the start of its turn, before the job's bytes: is
// there paper, is the cover shut. A printer that does not answer, or answers something else, gets
// the job as before; the shop can turn the question off ("printerStatusCheck": false) for
// printers that would print the request as text.
#pragma once

#include "app/services/printer_service/printer_status.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz::app {

// How long the printer has to answer both requests, together.
inline constexpr auto kPrinterStatusWait = std::chrono::milliseconds(300);

// Writes the request and collects at most the given number of reply bytes within the given time;
// none when the request could not be written.
using PrinterQuery = std::function<asio::awaitable<std::optional<std::vector<std::uint8_t>>>(
    std::vector<std::uint8_t> request, std::size_t replyBytes, std::chrono::milliseconds limit)>;

// What the printer said; unknown when the question is turned off, fails or goes unanswered. A
// low roll is logged here. `printerName` names the printer in log lines.
asio::awaitable<PrinterCondition> askPaperAndCover(PrinterQuery query, std::string printerName);

}  // namespace vz::app
