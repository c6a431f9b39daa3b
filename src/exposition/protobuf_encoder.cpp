#include "exposition/protobuf_encoder.hpp"

#include "exposition/family_check.hpp"
#include "exposition/protobuf_wire.hpp"
#include "registry/label_text.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace telvanor::exposition {

using registry::histogram_data;
using registry::metric_family;
using registry::metric_sample;
using registry::metric_type;
using registry::native_bucket;

namespace {

// Field numbers of the client model's messages.
namespace field {
constexpr unsigned family_name = 1, family_help = 2, family_type = 3, family_metric = 4;
constexpr unsigned metric_label = 1, metric_gauge = 2, metric_counter = 3, metric_histogram = 7;
constexpr unsigned label_name = 1, label_value = 2;
constexpr unsigned value = 1; // of Gauge and Counter
constexpr unsigned sample_count = 1, sample_sum = 2, bucket = 3, schema = 5, zero_threshold = 6,
                   zero_count = 7, positive_span = 12, positive_delta = 13;
constexpr unsigned cumulative_count = 1, upper_bound = 2;
constexpr unsigned span_offset = 1, span_length = 2;
} // namespace field

// MetricType of the client model.
unsigned type_number(metric_type type) noexcept {
    switch (type) {
    case metric_type::counter:
        return 0;
    case metric_type::gauge:
        return 1;
    case metric_type::histogram:
        return 4;
    case metric_type::untyped:
        break;
    }
    return 3;
}

// --- labels: read from the series' label text ----------------------------------------------

constexpr std::size_t label_pair_size(std::size_t name, std::size_t value) noexcept {
    return nested_size(name) + nested_size(value);
}

// A label pair's size follows from the lengths of its name and unescaped value, which reading
// the label text gives, so the pair needs no measuring.
template <class Out> void put_labels(Out& out, const metric_sample& sample) {
    if (!sample.labels)
        return;
    registry::for_each_label(sample.labels->text(), [&](const registry::escaped_label& label) {
        out.message(field::metric_label, label_pair_size(label.name.size(), label.value_size),
                    [&](Out& pair) {
                        pair.string_field(field::label_name, label.name);
                        pair.nested_head(field::label_value, label.value_size);
                        pair.piece([&] { return label.value_size; },
                                   [&](char* p) {
                                       if (label.value_size != label.value.size())
                                           return registry::write_unescaped(p, label.value);
                                       std::memcpy(p, label.value.data(), label.value.size());
                                       return p + label.value.size();
                                   });
                    });
    });
}

// --- exponential buckets as spans and deltas ------------------------------------------------

// Up to this many empty buckets between two populated ones are sent as zero deltas rather
// than as a new span: a delta of zero takes one byte, a span at least four.
constexpr std::int32_t joined_gap = 2;

// Calls `span(offset, length)` per span and `delta(d)` per bucket, in the order of the message.
template <class Span, class Delta>
void for_each_span(const std::vector<native_bucket>& buckets, Span&& span, Delta&& delta) {
    std::size_t i = 0;
    std::int32_t previous_end = 0; // one past the last bucket of the previous span
    std::int64_t previous_count = 0;
    bool first = true;
    while (i < buckets.size()) {
        const std::int32_t start = buckets[i].index;
        std::size_t j = i + 1;
        while (j < buckets.size() && buckets[j].index - buckets[j - 1].index - 1 <= joined_gap)
            ++j;
        const std::int32_t end = buckets[j - 1].index + 1;
        span(first ? start : start - previous_end, static_cast<std::uint32_t>(end - start));
        for (std::int32_t index = start; index < end; ++index) {
            std::int64_t count = 0;
            if (buckets[i].index == index)
                count = static_cast<std::int64_t>(buckets[i++].count);
            delta(count - previous_count);
            previous_count = count;
        }
        previous_end = end;
        first = false;
    }
}

template <class Out> void put_span(Out& out, std::int32_t offset, std::uint32_t length) {
    const std::size_t size =
        tag_size + varint_size(zigzag(offset)) + tag_size + varint_size(length);
    out.message(field::positive_span, size, [&](Out& span) {
        span.varint_field(field::span_offset, zigzag(offset));
        span.varint_field(field::span_length, length);
    });
}

// The exponential buckets' fields of a Histogram message. `deltas`: the size of the packed
// deltas, as sizing measured it.
template <class Out>
void put_exponential_buckets(Out& out, const registry::native_layout& layout,
                             const histogram_data& data, std::size_t& deltas) {
    out.varint_field(field::schema, zigzag(layout.schema));
    out.double_field(field::zero_threshold, layout.zero_threshold);
    out.varint_field(field::zero_count, data.zero_count);
    // With no bucket populated, a span of no buckets still marks the histogram as native.
    if (data.native_buckets.empty()) {
        put_span(out, 0, 0);
        return;
    }
    for_each_span(
        data.native_buckets,
        [&](std::int32_t offset, std::uint32_t length) { put_span(out, offset, length); },
        [](std::int64_t) {});
    out.measured_message(field::positive_delta, deltas, [&](Out& packed) {
        for_each_span(
            data.native_buckets, [](std::int32_t, std::uint32_t) {},
            [&](std::int64_t d) { packed.var(zigzag(d)); });
    });
}

// --- classic buckets: Bucket messages of a cumulative count and an upper bound -------------

// A bucket's upper bound as its message ends: the field's tag and the double. The same for
// every series of a family, so it is made once per family and copied.
constexpr std::size_t bound_field_size = tag_size + double_size;

std::string bound_fields_of(const std::vector<double>& bounds) {
    std::string fields(bounds.size() * bound_field_size, '\0');
    wire_writer w{fields.data()};
    for (const double bound : bounds)
        w.double_field(field::upper_bound, bound);
    return fields;
}

// One count per bound: a series never has more, and none past the family's bounds is sent.
std::span<const std::uint64_t> classic_counts(const metric_family& family,
                                              const histogram_data& data) noexcept {
    return std::span(data.cumulative_counts)
        .first(std::min(data.cumulative_counts.size(), family.bounds.size()));
}

// A bucket is its tag, its length, and at most 20 bytes, so its length takes one byte.
std::size_t classic_buckets_size(std::span<const std::uint64_t> cumulative_counts) noexcept {
    std::size_t counts = 0;
    for (const std::uint64_t count : cumulative_counts)
        counts += varint_size(count);
    return cumulative_counts.size() * (tag_size + 1 + tag_size + bound_field_size) + counts;
}

// The buckets' fields of a Histogram message. The loop keeps what it reads in locals: every
// byte it stores could otherwise alias them and force them to be read again.
char* write_classic_buckets(char* p, std::span<const std::uint64_t> cumulative_counts,
                            const char* bound_fields) noexcept {
    for (const std::uint64_t count : cumulative_counts) {
        char* const bucket = p;
        wire_writer w{bucket + 3};
        w.var(count);
        p = w.p;
        bucket[0] = static_cast<char>(field::bucket << 3 | wire_type::length_delimited);
        bucket[1] = static_cast<char>(p - bucket - 2 + bound_field_size);
        bucket[2] = static_cast<char>(field::cumulative_count << 3 | wire_type::varint);
        std::memcpy(p, bound_fields, bound_field_size);
        p += bound_field_size;
        bound_fields += bound_field_size;
    }
    return p;
}

// --- one series -----------------------------------------------------------------------------

// The sizes of a series' messages of unknown length, measured when it is sized and read when
// it is written.
struct series_sizes {
    std::size_t metric = 0;    // the Metric message
    std::size_t histogram = 0; // its Histogram message
    std::size_t deltas = 0;    // the packed positive deltas
};

// What a family's series are written with.
struct family_context {
    const metric_family& family;
    const std::string& bound_fields;
    bool classic_buckets; // whether its histograms carry their classic buckets
};

// One Metric field. Run with wire_size first, which fills `sizes`, then with wire_writer,
// which reads them: both runs take the same steps, so the room made is what is written.
template <class Out>
void put_series(Out& out, const family_context& at, const metric_sample& sample,
                series_sizes& sizes) {
    const metric_family& family = at.family;
    out.measured_message(field::family_metric, sizes.metric, [&](Out& metric) {
        put_labels(metric, sample);
        if (family.type != metric_type::histogram) {
            metric.message(family.type == metric_type::counter ? field::metric_counter
                                                               : field::metric_gauge,
                           tag_size + double_size,
                           [&](Out& value) { value.double_field(field::value, sample.value); });
            return;
        }
        const histogram_data& data = sample.histogram;
        metric.measured_message(field::metric_histogram, sizes.histogram, [&](Out& histogram) {
            histogram.varint_field(field::sample_count, data.count);
            histogram.double_field(field::sample_sum, data.sum);
            if (at.classic_buckets) {
                const auto counts = classic_counts(family, data);
                histogram.piece([&] { return classic_buckets_size(counts); },
                                [&](char* p) {
                                    return write_classic_buckets(p, counts, at.bound_fields.data());
                                });
            }
            if (family.native)
                put_exponential_buckets(histogram, *family.native, data, sizes.deltas);
        });
    });
}

// The MetricFamily fields before the series: name, help (when there is one) and type.
template <class Out> void put_family_head(Out& out, const metric_family& family) {
    out.string_field(field::family_name, family.name);
    if (!family.help.empty())
        out.string_field(field::family_help, family.help);
    out.varint_field(field::family_type, type_number(family.type));
}

} // namespace

protobuf_writer::protobuf_writer(std::string& out, histogram_layouts layouts) noexcept
    : out_(out), layouts_(layouts) {}

void protobuf_writer::family(const metric_family& description, std::size_t series) {
    finish();
    check_family(description, series);
    // What writing the series needs, without the series a snapshot's family holds.
    family_.name = description.name;
    family_.help = description.help;
    family_.type = description.type;
    family_.bounds = description.bounds;
    bound_fields_ = bound_fields_of(description.bounds);
    family_.native = description.native;
    family_start_ = out_.size();
    // The family's length comes first but is known only once its series are written. It is
    // given the room that an estimate from the series count needs, and the series are moved
    // over in the rare case that the length takes another number of bytes.
    wire_size head;
    put_family_head(head, description);
    length_room_ = varint_size(head.size + series * typical_series_size);
    out_.resize(family_start_ + length_room_ + head.size);
    wire_writer w{out_.data() + family_start_ + length_room_};
    put_family_head(w, description);
}

// Each series is sized and written at once, while its buckets and labels are at hand.
void protobuf_writer::series(const metric_sample& sample) {
    const family_context at{family_, bound_fields_,
                            !family_.native || layouts_ == histogram_layouts::both};
    series_sizes sizes;
    wire_size size;
    put_series(size, at, sample, sizes);
    const std::size_t start = out_.size();
    out_.resize(start + size.size);
    wire_writer w{out_.data() + start};
    put_series(w, at, sample, sizes);
    assert(w.p == out_.data() + out_.size());
}

void protobuf_writer::finish() {
    if (family_start_ == no_family)
        return;
    const std::size_t room = length_room_;
    const std::size_t length = out_.size() - family_start_ - room;
    const std::size_t needed = varint_size(length);
    if (needed != room) {
        if (needed > room)
            out_.resize(out_.size() + needed - room);
        char* const begun = out_.data() + family_start_;
        std::memmove(begun + needed, begun + room, length);
        out_.resize(family_start_ + needed + length);
    }
    wire_writer w{out_.data() + family_start_};
    w.var(length);
    family_start_ = no_family;
}

} // namespace telvanor::exposition
