// libcups, opened the first time the spooler is used rather than when the program starts: linked
// in, it and what it needs (Avahi, GnuTLS, Kerberos) cost every start a few ms before main() and
// their memory, though many terminals print over the network or Bluetooth only.
#pragma once

#include <cups/cups.h>

namespace vz::cups {

// The functions the spooler calls, under libcups's own names.
#define VZ_CUPS_FUNCTIONS(X)                                                                      \
  X(cupsSetServer) X(cupsServer) X(cupsEncryption) X(ippPort) X(httpConnect2) X(httpSetTimeout)   \
  X(httpClose) X(cupsLastError) X(cupsLastErrorString) X(ippErrorString) X(cupsGetDests2)         \
  X(cupsGetNamedDest) X(cupsFreeDests) X(cupsCreateJob) X(cupsStartDocument)                      \
  X(cupsWriteRequestData) X(cupsFinishDocument) X(cupsCancelJob2)

struct Library {
#define VZ_CUPS_POINTER(name) decltype(&::name) name;
  VZ_CUPS_FUNCTIONS(VZ_CUPS_POINTER)
#undef VZ_CUPS_POINTER
};

// Opens libcups once; throws std::runtime_error (with the loader's reason) if it cannot, and
// tries again on the next call.
const Library& library();

}  // namespace vz::cups
