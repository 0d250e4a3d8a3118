// The OPI writers against any values a terminal or the page could hand them. Promise checked:
// whatever the values, every document we write is well-formed XML (checked by expat itself), and
// a value XML can carry reads back unchanged.
#include "app/services/opi/opi_codec.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/fuzz_xml.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace opi = vz::app::opi;

// Our documents are UTF-8 text until framed: read them as such, whatever they declare.
void fuzzCheckWellFormed(const std::string& document) {
  FUZZ_CHECK_SHOWING(vz::fuzz::wellFormedXml(document, "UTF-8"), document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is cut at NUL bytes into the values: workstation, RequestID, time stamp, request
  // type, POPID, namespace, prefix, an output target; then 8 bytes of the total.
  std::vector<std::string> fields(8);
  std::size_t at = 0;
  for (std::size_t field = 0; field < fields.size() && at < size; ++field) {
    while (at < size && data[at] != 0) fields[field] += static_cast<char>(data[at++]);
    ++at;
  }
  double total = 0;
  if (size >= 8) std::memcpy(&total, data + size - 8, sizeof total);

  const auto& [workstation, requestId, stamp, type, popId, ns, prefix, target] =
      std::tie(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]);
  for (const auto style : {opi::DocumentStyle::spec, opi::DocumentStyle::ixretail}) {
    fuzzCheckWellFormed(opi::writeServiceRequest(type, workstation, requestId, stamp, style));
    fuzzCheckWellFormed(opi::writeCardPayment(workstation, requestId, stamp, total, style));
    fuzzCheckWellFormed(opi::writeAbortRequest(workstation, requestId, stamp, style));
  }
  const std::string wrapped = opi::writeDeviceSuccessResponse(workstation, requestId, type);
  fuzzCheckWellFormed(wrapped);

  opi::Document request;
  request.deviceRequest = opi::DeviceRequestForm::topLevel;
  request.workstationId = workstation;
  request.requestId = requestId;
  request.deviceRequestType = type;
  if (!popId.empty()) request.popId = popId;
  request.namespaceUri = ns;
  request.prefix = prefix;
  request.encoding = (size % 2 == 0) ? opi::Encoding::utf8 : opi::Encoding::iso88591;
  request.outputs.push_back(opi::DeviceOutput{target, {}});
  request.asksForInput = size % 3 == 0;
  const opi::DeviceAnswer answer = opi::answerTo(request);
  fuzzCheckWellFormed(answer.document);

  // A value XML can carry comes back as it was.
  if (opi::xmlCarries(requestId) && !requestId.empty()) {
    std::vector<std::uint8_t> frame;
    try {
      frame = opi::frameOf(wrapped);
    } catch (const std::invalid_argument&) {
      return 0;  // outside ISO-8859-1: never sent
    }
    const opi::Document back = opi::readDocument(std::span<const std::uint8_t>(frame).subspan(4));
    FUZZ_CHECK_SHOWING(back.requestId == requestId, wrapped);
  }
  return 0;
}
