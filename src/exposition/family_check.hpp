#pragma once

#include "registry/snapshot.hpp"

#include <cstddef>
#include <string_view>

namespace telvanor::exposition {

// The word the text exposition names a family's type by: counter, gauge, histogram, untyped.
std::string_view type_word(registry::metric_type type) noexcept;

// What every exposition requires of a family before it writes any of it. `series`: how many
// series the family has, in `metrics` or to follow. Throws telvanor::error, with the family
// described, for a family without name or series, or of the untyped kind.
void check_family(const registry::metric_family& family, std::size_t series);

} // namespace telvanor::exposition
