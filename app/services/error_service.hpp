// Where failures end that no part of the application caught: tasks nobody awaited (the zone
// handler) and the application's own callbacks run by the engine (the framework-error hook).
#pragma once

#include <exception>
#include <string>

namespace vz::app {

class ErrorService {
 public:
  // Writes the stack trace, then "Unexpected error occurred. " and the stack trace.
  static void handleZoneError(std::exception_ptr error, const std::string& stackTrace);
  // Writes "Error: " and the text of the exception.
  static void handleFrameworkError(std::exception_ptr exception);

  // C++ keeps no stack trace with an exception; the trace text is its type and its text
  // ("std::runtime_error: boom").
  static std::string stackTraceOf(std::exception_ptr error);
  // The exception's type as written in code ("std::runtime_error").
  static std::string exceptionTypeOf(std::exception_ptr error);
};

}  // namespace vz::app
