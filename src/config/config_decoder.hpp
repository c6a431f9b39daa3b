#pragma once

#include "config/config.hpp"

#include <string_view>

namespace telvanor::config {

// Decodes the TOML text into the record. Throws a one-link error that describes the first
// fault, with " for key `path`" and " at line N column M" where they are known.
Config decode_config_document(std::string_view text);

} // namespace telvanor::config
