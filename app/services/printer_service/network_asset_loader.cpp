/*
 * Downloads one receipt image per call with a single HTTP request. The address is parsed first,
 * and its origin serves both for the scheme check and as the part of the address that later
 * failure texts quote. A failure leaves as an exception, so a returned body comes from an answer
 * with status 200.
 */
#include "app/services/printer_service/network_asset_loader.hpp"

#include "engine/http_client.hpp"
#include "engine/url.hpp"

#include <stdexcept>

namespace vz::app {
namespace {

// One path for the whole process, empty until trustAuthorityForTests sets it; load reads it anew
// for each request.
std::filesystem::path& testAuthority() {
  static std::filesystem::path file;
  return file;
}

}  // namespace

void NetworkAssetLoader::trustAuthorityForTests(std::filesystem::path caFile) { testAuthority() = std::move(caFile); }

asio::awaitable<std::vector<std::uint8_t>> NetworkAssetLoader::load(std::string url) {
  auto parsed = Url::parse(url);
  auto origin = parsed ? parsed->origin() : std::nullopt;
  if (!origin || (origin->scheme != "http" && origin->scheme != "https")) {
    // The address itself stays out of the text: its path or query may carry a token.
    throw std::invalid_argument("Cannot load the image of a receipt line: the address is not an absolute http or https address");
  }
  HttpRequest request;
  // The address is moved away here, so the failure texts below rely on `origin`.
  request.url = std::move(url);
  request.timeLimit = kTimeLimit;
  request.maxResponseBytes = kSizeLimit;
  request.trustedCaFileForTests = testAuthority().string();
  HttpResponse answer;
  try {
    answer = co_await sendHttpRequest(std::move(request));
  } catch (const HttpError& e) {
    // Only HttpError is reworded with the server's name; other exceptions pass through unchanged.
    throw std::runtime_error("Cannot load the image of a receipt line from " + origin->text() + ": " + e.what());
  }
  if (answer.status != 200) {
    throw std::runtime_error("Cannot load the image of a receipt line from " + origin->text() + ": HTTP status " +
                             std::to_string(answer.status));
  }
  co_return std::vector<std::uint8_t>(answer.body.begin(), answer.body.end());
}

}  // namespace vz::app
