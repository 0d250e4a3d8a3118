#include "engine/linux/curl_library.hpp"

#include "engine/linux/shared_library.hpp"

namespace vz::curl {
namespace {

Library openCurlLibrary() {
  SharedLibrary shared("libcurl.so.4");
  Library lib{};
#define VZ_CURL_RESOLVE(name) shared.resolve(lib.name, "curl_" #name);
  VZ_CURL_FUNCTIONS(VZ_CURL_RESOLVE)
#undef VZ_CURL_RESOLVE
  lib.global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

const Library& library() {
  // A throwing initialiser leaves the static unset: the next call tries again.
  static const Library lib = openCurlLibrary();
  return lib;
}

}  // namespace vz::curl
