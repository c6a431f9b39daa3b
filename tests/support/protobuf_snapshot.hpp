#pragma once

#include "exposition/format.hpp"
#include "registry/snapshot.hpp"

#include <string>

namespace telvanor::test {

// Appends the protobuf exposition of `families` to `out` as a scrape writes it while
// gathering: each family and its series handed to exposition::protobuf_writer in turn.
void encode_protobuf(const registry::snapshot& families, std::string& out,
                     exposition::histogram_layouts layouts = exposition::histogram_layouts::both);

} // namespace telvanor::test
