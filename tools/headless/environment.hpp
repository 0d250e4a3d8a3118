// Setting the runner's own environment (an option that stands for an environment variable).
#pragma once

#include <string>

namespace vz::headless {

void setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace vz::headless
