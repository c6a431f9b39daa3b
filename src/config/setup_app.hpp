#pragma once

#include "config/config.hpp"

#include <span>
#include <string>

namespace telvanor::config {

// Start-up: parses the command line (help, version and usage errors end the process here),
// installs the log dispatcher at the level the verbosity flags select, then loads the
// configuration file. `args` is the whole command line, the program name first.
Config setup_app(std::span<const std::string> args);

} // namespace telvanor::config
