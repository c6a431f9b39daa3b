#include "support/protobuf_snapshot.hpp"

#include "exposition/protobuf_encoder.hpp"

namespace telvanor::test {

void encode_protobuf(const registry::snapshot& families, std::string& out,
                     exposition::histogram_layouts layouts) {
    exposition::protobuf_writer writer(out, layouts);
    for (const registry::metric_family& family : families) {
        writer.family(family, family.metrics.size());
        for (const registry::metric_sample& sample : family.metrics)
            writer.series(sample);
    }
    writer.finish();
}

} // namespace telvanor::test
