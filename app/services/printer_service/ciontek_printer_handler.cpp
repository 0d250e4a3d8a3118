/*
 * Passes the image bytes to the device channel and answers true once that call returns.
 */
#include "app/services/printer_service/ciontek_printer_handler.hpp"

#include "channels/ciontek.hpp"

namespace vz::app {

asio::awaitable<bool> CiontekPrinterHandler::printImage(Bytes bytes) {
  co_await Ciontek::instance().printImage(std::move(bytes));
  co_return true;
}

}  // namespace vz::app
