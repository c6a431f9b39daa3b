#pragma once

#include "exposition/format.hpp"
#include "registry/snapshot.hpp"

#include <cstddef>
#include <string>

namespace telvanor::exposition {

// Appends the gathered families to `out` as io.prometheus.client.MetricFamily messages, each
// preceded by its length as a varint, in the order gathered, with the same names, help texts,
// labels and values as the text exposition. A histogram carries its classic buckets (without
// +Inf, which the count is) and, when its family keeps them, its exponential buckets; with
// histogram_layouts::native_only, a histogram that has exponential buckets is sent without
// its classic ones.
//
// Written while the registry is gathered (registry::gather with this as the sink), each
// series as it is collected, then finish(). Nothing is kept of a series once it is written,
// so a scrape needs no snapshot of them all. Throws telvanor::error for a family without
// series or name, or of the untyped kind (check_family), after the families before it.
class protobuf_writer final : public registry::gather_sink {
public:
    explicit protobuf_writer(std::string& out,
                             histogram_layouts layouts = histogram_layouts::both) noexcept;

    void family(const registry::metric_family& description, std::size_t series) override;
    void series(const registry::metric_sample& sample) override;
    // Completes the family last begun: call once the gather is over.
    void finish();

private:
    static constexpr std::size_t no_family = static_cast<std::size_t>(-1);
    // What a family's length is first given room by, per series: of the order of a ping
    // series, so that for a family of many series the estimate's length takes as many bytes
    // as the true one.
    static constexpr std::size_t typical_series_size = 512;

    std::string& out_;
    histogram_layouts layouts_;
    registry::metric_family family_; // the family being written, without its series
    std::string bound_fields_;       // its buckets' upper bounds as the wire has them
    std::size_t family_start_ = no_family;
    std::size_t length_room_ = 0; // bytes left before the family's head for its length
};

} // namespace telvanor::exposition
