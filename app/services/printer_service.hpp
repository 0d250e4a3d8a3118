// The printer registry moved to app/services/printer_service/printer_service.hpp; this name stays
// for the application's presentation code, which includes it.
#pragma once

#include "app/services/printer_service/printer_service.hpp"
