#include "app/services/printer_service/device_printer.hpp"

#include "channels/sunmi_printer.hpp"

namespace vz::app {

asio::awaitable<bool> DevicePrinter::sunmiImageJob(Bytes file) {
  auto status = co_await SunmiPrinter::getStatus();
  if (status != "READY") throw SunmiNotReadyError(status);
  co_await SunmiPrinter::initPrinter();
  co_await SunmiPrinter::enterTransactionBuffer();
  co_await SunmiPrinter::printImage(std::move(file));
  co_await SunmiPrinter::cutPaper();
  co_await SunmiPrinter::exitTransactionBuffer();
  co_return true;
}

}  // namespace vz::app
