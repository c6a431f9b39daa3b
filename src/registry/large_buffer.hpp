#pragma once

#include <cstddef>
#include <string>

namespace telvanor::registry {

// Makes room for `capacity` characters in `out`. Room of a scrape's size (megabytes to
// hundreds of them) is a mapping of its own, backed by huge pages where the system allows
// them: touching fresh memory one 4 KiB page at a time costs more than writing the text
// into it, and a mapping of its own goes back to the system as soon as the body is freed.
void reserve_large(std::string& out, std::size_t capacity);

} // namespace telvanor::registry
