#pragma once

#include "registry/snapshot.hpp"

#include <cstddef>
#include <string>

namespace telvanor::exposition {

// The exact number of bytes encode_protobuf appends for `families`. Throws as
// encode_protobuf does.
std::size_t encoded_protobuf_size(const registry::snapshot& families);

// At least the number of bytes encode_protobuf appends for `families`, for sizing a buffer: it
// reads the lengths of the labels and of the bucket lists but no count, so that a scrape does
// not go over every series' buckets once more only to size its body.
std::size_t protobuf_size_bound(const registry::snapshot& families);

// Appends the families to `out` as io.prometheus.client.MetricFamily messages, each preceded
// by its length as a varint, in the order given, with the same names, help texts, labels
// and values as the text exposition. A histogram carries its classic buckets (without +Inf,
// which the count is) and, when its family keeps them, its exponential buckets. Throws
// telvanor::error for a family without series or name, or of the untyped kind, before
// appending anything.
void encode_protobuf(const registry::snapshot& families, std::string& out);

} // namespace telvanor::exposition
