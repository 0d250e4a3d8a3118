// A stand-in for the S-POS payment app on the channel "s_pos", for the headless runner and tests
// only: never linked into the vavederezo host, so no shop can take a simulated payment.
#pragma once

#include <optional>
#include <string>

namespace vz::tools {

enum class SPosAppMode { approve, decline, empty };

// "approve", "decline", "empty"; none for anything else.
std::optional<SPosAppMode> parseSPosAppMode(const std::string& text);

// Registers the simulated app on "s_pos" (replacing whatever answered it).
//   "CONNECT"        {"resultCode": 0, "errorMessage": null}; empty: no answer at all
//   "START_PAYMENT"  approve: result code 0 with the thirteen fields, the request's amounts and
//                    the two receipts as the app's XML text;
//                    decline: result code 5, "Karte abgelehnt", the fields of a declined payment
//                    and only a customer receipt;
//                    empty: no answer at all (the app returned nothing)
// Other methods fail with MissingImplementation, as the app does.
void installSPosAppSimulator(SPosAppMode mode);

}  // namespace vz::tools
