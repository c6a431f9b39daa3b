#pragma once

#include "registry/snapshot.hpp"

#include <string>
#include <string_view>

namespace telvanor::registry {

// The content type of what encode_text writes.
inline constexpr std::string_view text_format_type = "text/plain; version=0.0.4";

// Appends the families to `out` in the text exposition format, in the order given (a
// gathered snapshot is already ordered). Throws telvanor::error for a family without series
// or name, or of the untyped kind; `out` may then hold the families before it.
void encode_text(const snapshot& families, std::string& out);

} // namespace telvanor::registry
