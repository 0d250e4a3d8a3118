// The module's entry point, called by the engine once the host registered its components.
#include "app/main.hpp"
#include "engine/module.hpp"

VZ_MODULE_ENTRY void vavederezo_app_main(int, const char* const*) {
  // The host's arguments are handed over but not read.
  vz::app::startApplication();
}
