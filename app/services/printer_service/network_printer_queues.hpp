// The line of jobs in front of each network printer, by address, kept while any job holds it: jobs
// to one printer take turns, jobs to different printers run side by side.
#pragma once

#include "app/services/printer_service/printer_job_queue.hpp"

#include <map>
#include <memory>
#include <string>

namespace vz::app {

class NetworkPrinterQueues {
 public:
  std::shared_ptr<PrinterJobQueue> queueFor(const std::string& address) {
    std::erase_if(queues_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = queues_[address];
    auto queue = slot.lock();
    if (!queue) {
      queue = std::make_shared<PrinterJobQueue>();
      slot = queue;
    }
    return queue;
  }

 private:
  std::map<std::string, std::weak_ptr<PrinterJobQueue>> queues_;
};

}  // namespace vz::app
