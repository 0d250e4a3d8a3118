#include "components/spooler/linux/cups_library.hpp"

#include "engine/linux/shared_library.hpp"

namespace vz::cups {
namespace {

Library openCupsLibrary() {
  SharedLibrary shared("libcups.so.2");
  Library lib{};
#define VZ_CUPS_RESOLVE(name) shared.resolve(lib.name, #name);
  VZ_CUPS_FUNCTIONS(VZ_CUPS_RESOLVE)
#undef VZ_CUPS_RESOLVE
  return lib;
}

}  // namespace

const Library& library() {
  // A throwing initialiser leaves the static unset: the next call tries again.
  static const Library lib = openCupsLibrary();
  return lib;
}

}  // namespace vz::cups
