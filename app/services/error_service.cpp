/*
 * Turns an `exception_ptr` into log lines and into the type and trace texts that crash reports
 * carry.
 */
#include "app/services/error_service.hpp"

#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VZ_HAVE_CXXABI 1
#endif

namespace vz::app {
namespace {

// `__cxa_demangle` allocates with malloc, hence `std::free` as the deleter. With it
// "St13runtime_error" reads "std::runtime_error"; where it is unavailable or fails, the raw name
// is returned.
std::string typeName(const std::type_info& type) {
#ifdef VZ_HAVE_CXXABI
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && readable) return readable.get();
#endif
  return type.name();
}

}  // namespace

void ErrorService::handleZoneError(std::exception_ptr, const std::string& stackTrace) {
  debugLog(stackTrace);
  debugLog("Unexpected error occurred. " + stackTrace);
}

void ErrorService::handleFrameworkError(std::exception_ptr exception) {
  debugLog("Error: " + errorText(exception));
}

std::string ErrorService::stackTraceOf(std::exception_ptr error) {
  if (!error) return "";
  try {
    // An `exception_ptr` can only be examined by rethrowing it. `typeid` on the caught reference
    // gives the thrown class, not `std::exception`; a thrown int or string ends in the catch-all.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return typeName(typeid(e)) + ": " + e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Same steps as `stackTraceOf` without the message, so a null error again gives an empty text.
std::string ErrorService::exceptionTypeOf(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return typeName(typeid(e));
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace vz::app
