// The ESC/POS job for an image file, built on a decoding thread of its own so that a large or
// hostile file never stalls the loop. One object for the process; every ESC/POS printer builds its
// image jobs here, one file at a time.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vz::app {

class ImageJobs : public std::enable_shared_from_this<ImageJobs> {
 public:
  ImageJobs() = default;
  ~ImageJobs();
  ImageJobs(const ImageJobs&) = delete;
  ImageJobs& operator=(const ImageJobs&) = delete;

  // Feed, the image (when the file is one), feed, cut: the profile is read on the loop, the file
  // decoded on the decoding thread. Fails with a clear message for an image that cannot be printed.
  asio::awaitable<Bytes> build(std::vector<std::uint8_t> file);

  // The same job, built where it is called.
  static Bytes escPosImageJob(std::span<const std::uint8_t> file);

 private:
  asio::thread_pool decoding_{1};
};

}  // namespace vz::app
