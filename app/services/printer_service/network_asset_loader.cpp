#include "app/services/printer_service/network_asset_loader.hpp"

#include <stdexcept>

namespace vz::app {

asio::awaitable<std::vector<std::uint8_t>> NetworkAssetLoader::load(std::string url) {
  // Joins the engine's HTTP client when it lands.
  throw std::runtime_error("Cannot load " + url + ": no HTTP client yet");
  co_return std::vector<std::uint8_t>{};
}

}  // namespace vz::app
