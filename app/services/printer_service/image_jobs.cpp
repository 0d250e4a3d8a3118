#include "app/services/printer_service/image_jobs.hpp"

#include "app/services/printer_service/capability_profile.hpp"
#include "engine/async/loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>

namespace vz::app {
namespace {

// Runs on the decoding thread: sees only its own copies of the file and the profile.
asio::awaitable<Bytes> buildImageJobOffLoop(std::vector<std::uint8_t> file, CapabilityProfile profile) {
  EscPosGenerator generator(std::move(profile));
  co_return generator.imageJob(decodeImage(file));
}

}  // namespace

ImageJobs::~ImageJobs() { decoding_.join(); }

asio::awaitable<Bytes> ImageJobs::build(std::vector<std::uint8_t> file) {
  auto self = shared_from_this();
  CapabilityProfile profile = CapabilityProfile::loadDefault();
  // The loop has nothing of its own to do meanwhile; it must not count as idle and stop.
  auto busy = asio::make_work_guard(loop());
  co_return co_await asio::co_spawn(decoding_, buildImageJobOffLoop(std::move(file), std::move(profile)),
                                    asio::use_awaitable);
}

Bytes ImageJobs::escPosImageJob(std::span<const std::uint8_t> file) {
  EscPosGenerator generator(CapabilityProfile::loadDefault());
  return generator.imageJob(decodeImage(file));
}

}  // namespace vz::app
