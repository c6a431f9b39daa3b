#pragma once

#include "config/config.hpp"

#include <string>
#include <string_view>

namespace telvanor::config {

// Reads and decodes the configuration file. Errors: "Couldn't read config file!" over either
// "Couldn't read config file" (the system error, or invalid UTF-8) or "Couldn't parse config
// file" (the decoder's description).
Config load_config(const std::string& path);

// Decodes a TOML document into the record. Throws a one-link error that describes the first
// fault, with " for key `path`" and " at line N column M" where they are known, e.g.
// "missing field `listener`" or "invalid type: integer `5`, expected socket address for key
// `listener` at line 1 column 12".
Config decode_config(std::string_view text);

} // namespace telvanor::config
