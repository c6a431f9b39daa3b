#pragma once

#include "registry/snapshot.hpp"

#include <cstddef>
#include <string>

namespace telvanor::exposition {

// The most that encode_text can append for `families`. Room of this size made in `out`
// beforehand means encoding never reallocates, so the caller decides where the text lives.
std::size_t encoded_text_bound(const registry::snapshot& families);

// Appends the families to `out` in the text exposition format, in the order given (a
// gathered snapshot is already ordered). Throws telvanor::error for a family without series
// or name, or of the untyped kind; `out` may then hold the families before it.
void encode_text(const registry::snapshot& families, std::string& out);

} // namespace telvanor::exposition
