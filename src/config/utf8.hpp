#pragma once

#include <string_view>

namespace telvanor::config {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

} // namespace telvanor::config
