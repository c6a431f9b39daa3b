#pragma once

#include "registry/snapshot.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace telvanor::registry {

// The content type of what encode_text writes.
inline constexpr std::string_view text_format_type = "text/plain; version=0.0.4";

// The most that encode_text can append for `families`. Room of this size made in `out`
// beforehand means encoding never reallocates, so the caller decides where the text lives.
std::size_t encoded_text_bound(const snapshot& families);

// Appends the families to `out` in the text exposition format, in the order given (a
// gathered snapshot is already ordered). Throws telvanor::error for a family without series
// or name, or of the untyped kind; `out` may then hold the families before it.
void encode_text(const snapshot& families, std::string& out);

} // namespace telvanor::registry
