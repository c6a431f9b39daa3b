#pragma once

// The protobuf exposition of a snapshot gathered beforehand, for the benchmarks that measure
// encoding apart from gathering.

#include "exposition/protobuf_encoder.hpp"
#include "registry/snapshot.hpp"

#include <cstddef>
#include <string>

namespace telvanor::bench {

// Appends the families to `out` as a scrape writes them while gathering.
inline void encode_protobuf(const registry::snapshot& families, std::string& out) {
    exposition::protobuf_writer writer(out);
    for (const registry::metric_family& family : families) {
        writer.family(family, family.metrics.size());
        for (const registry::metric_sample& sample : family.metrics)
            writer.series(sample);
    }
    writer.finish();
}

// The size of that body. It costs an encoding: room sized by it is sized before what is
// measured, as a scrape's kept buffer has its room from the scrape before.
inline std::size_t encoded_protobuf_size(const registry::snapshot& families) {
    std::string body;
    encode_protobuf(families, body);
    return body.size();
}

} // namespace telvanor::bench
