#include "exposition/protobuf_encoder.hpp"

#include "error/error.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <span>
#include <string_view>
#include <vector>

namespace telvanor::exposition {

using registry::histogram_data;
using registry::metric_family;
using registry::metric_sample;
using registry::metric_type;
using registry::native_bucket;
using registry::snapshot;

namespace {

// Field numbers of the client model's messages, and the wire types used with them.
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

enum wire : unsigned { varint = 0, fixed64 = 1, length_delimited = 2 };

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

// `series`: how many series the family has, in `metrics` or to follow.
void check(const metric_family& family, std::size_t series) {
    const auto dump = [&] {
        return fmt::format("{{name: \"{}\", help: \"{}\", metrics: {}}}", family.name, family.help,
                           series);
    };
    if (family.name.empty())
        throw error(fmt::format("MetricFamily has no name: {}", dump()));
    if (series == 0)
        throw error(fmt::format("MetricFamily has no metrics: {}", dump()));
    if (family.type == metric_type::untyped)
        throw error(fmt::format("MetricFamily of untyped kind cannot be encoded: {}", dump()));
}

// Seven bits a byte: (9 * bits + 64) / 64 is ceil(bits / 7) for 1 to 64 bits, without a
// division.
constexpr std::size_t varint_size(std::uint64_t v) noexcept {
    const auto bits = static_cast<std::size_t>(64 - std::countl_zero(v | 1));
    return (9 * bits + 64) / 64;
}

constexpr std::uint64_t zigzag(std::int64_t v) noexcept {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

constexpr std::size_t tag_size = 1; // every field number here is below 16

// A field that holds `n` bytes of a string or message: its tag, its length and the bytes.
constexpr std::size_t nested_size(std::size_t n) noexcept {
    return tag_size + varint_size(n) + n;
}

// Writes into room sized beforehand.
struct writer {
    char* p;

    void byte(unsigned b) noexcept { *p++ = static_cast<char>(b); }
    void var(std::uint64_t v) noexcept {
        while (v >= 0x80) {
            byte(static_cast<unsigned>(v) | 0x80);
            v >>= 7;
        }
        byte(static_cast<unsigned>(v));
    }
    void tag(unsigned number, wire type) noexcept { byte(number << 3 | type); }
    void bytes(std::string_view s) noexcept {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void varint_field(unsigned number, std::uint64_t v) noexcept {
        tag(number, wire::varint);
        var(v);
    }
    void double_field(unsigned number, double v) noexcept {
        tag(number, wire::fixed64);
        // The wire takes the IEEE 754 bits little-endian, as the machine holds them here.
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(p, &v, 8);
        p += 8;
    }
    void nested_head(unsigned number, std::size_t size) noexcept {
        tag(number, wire::length_delimited);
        var(size);
    }
    void string_field(unsigned number, std::string_view s) noexcept {
        nested_head(number, s.size());
        bytes(s);
    }
};

// --- labels: read from the series' label text, `a="x",b="y"` with values escaped ----------

// Calls `each(name, escaped_value, unescaped_length)` per label.
template <class Each> void for_each_label(std::string_view text, Each&& each) {
    while (!text.empty()) {
        // Names are a few bytes long: a plain loop finds their end sooner than a call would.
        std::size_t eq = 0;
        while (text[eq] != '=')
            ++eq;
        const std::string_view name = text.substr(0, eq);
        std::size_t i = eq + 2; // past `="`
        std::size_t escapes = 0;
        while (text[i] != '"') {
            if (text[i] == '\\') {
                ++escapes;
                ++i;
            }
            ++i;
        }
        const std::string_view value = text.substr(eq + 2, i - eq - 2);
        each(name, value, value.size() - escapes);
        text.remove_prefix(std::min(text.size(), i + 2)); // past `",`
    }
}

void write_unescaped(writer& w, std::string_view escaped) noexcept {
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\')
            c = escaped[++i] == 'n' ? '\n' : escaped[i];
        w.byte(static_cast<unsigned char>(c));
    }
}

constexpr std::size_t label_pair_size(std::size_t name, std::size_t value) noexcept {
    return nested_size(name) + nested_size(value);
}

std::size_t labels_size(const metric_sample& sample) {
    std::size_t size = 0;
    if (sample.labels)
        for_each_label(sample.labels->text(),
                       [&](std::string_view name, std::string_view, std::size_t value_length) {
                           size += nested_size(label_pair_size(name.size(), value_length));
                       });
    return size;
}

void write_labels(writer& w, const metric_sample& sample) {
    if (!sample.labels)
        return;
    for_each_label(sample.labels->text(), [&](std::string_view name, std::string_view value,
                                              std::size_t value_length) {
        w.nested_head(field::metric_label, label_pair_size(name.size(), value_length));
        w.string_field(field::label_name, name);
        w.nested_head(field::label_value, value_length);
        if (value_length == value.size())
            w.bytes(value);
        else
            write_unescaped(w, value);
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

constexpr std::size_t span_size(std::int32_t offset, std::uint32_t length) noexcept {
    return tag_size + varint_size(zigzag(offset)) + tag_size + varint_size(length);
}

// --- classic buckets: Bucket messages of a cumulative count and an upper bound -------------

// A bucket's upper bound as its message ends: the field's tag and the double. The same for
// every series of a family, so it is made once per family and copied.
constexpr std::size_t bound_field_size = tag_size + 8;

std::string bound_fields_of(const std::vector<double>& bounds) {
    std::string fields(bounds.size() * bound_field_size, '\0');
    writer w{fields.data()};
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
        writer w{bucket + 3};
        w.var(count);
        p = w.p;
        bucket[0] = static_cast<char>(field::bucket << 3 | wire::length_delimited);
        bucket[1] = static_cast<char>(p - bucket - 2 + bound_field_size);
        bucket[2] = static_cast<char>(field::cumulative_count << 3 | wire::varint);
        std::memcpy(p, bound_fields, bound_field_size);
        p += bound_field_size;
        bound_fields += bound_field_size;
    }
    return p;
}

// --- sizes of a series, computed once and used twice: for the family's length and while
// writing the series --------------------------------------------------------------------------

struct series_sizes {
    std::size_t metric = 0;    // the Metric message
    std::size_t histogram = 0; // its Histogram message
    std::size_t deltas = 0;    // the packed positive deltas
};

series_sizes sizes_of(const metric_family& family, const metric_sample& sample) {
    series_sizes s;
    if (family.type != metric_type::histogram) {
        s.metric = labels_size(sample) + nested_size(tag_size + 8);
        return s;
    }
    const histogram_data& data = sample.histogram;
    std::size_t h = tag_size + varint_size(data.count) + tag_size + 8;
    h += classic_buckets_size(classic_counts(family, data));
    if (family.native) {
        h += tag_size + varint_size(zigzag(family.native->schema));
        h += tag_size + 8;
        h += tag_size + varint_size(data.zero_count);
        if (data.native_buckets.empty()) {
            h += nested_size(span_size(0, 0));
        } else {
            for_each_span(
                data.native_buckets,
                [&](std::int32_t offset, std::uint32_t length) {
                    h += nested_size(span_size(offset, length));
                },
                [&](std::int64_t d) { s.deltas += varint_size(zigzag(d)); });
            h += nested_size(s.deltas);
        }
    }
    s.histogram = h;
    s.metric = labels_size(sample) + nested_size(h);
    return s;
}

void write_series(writer& w, const metric_family& family, const metric_sample& sample,
                  const series_sizes& s, const std::string& bound_fields) {
    w.nested_head(field::family_metric, s.metric);
    write_labels(w, sample);
    if (family.type != metric_type::histogram) {
        w.nested_head(family.type == metric_type::counter ? field::metric_counter
                                                          : field::metric_gauge,
                      tag_size + 8);
        w.double_field(field::value, sample.value);
        return;
    }
    const histogram_data& data = sample.histogram;
    w.nested_head(field::metric_histogram, s.histogram);
    w.varint_field(field::sample_count, data.count);
    w.double_field(field::sample_sum, data.sum);
    w.p = write_classic_buckets(w.p, classic_counts(family, data), bound_fields.data());
    if (!family.native)
        return;
    w.varint_field(field::schema, zigzag(family.native->schema));
    w.double_field(field::zero_threshold, family.native->zero_threshold);
    w.varint_field(field::zero_count, data.zero_count);
    // With no bucket populated, a span of no buckets still marks the histogram as native.
    const auto write_span = [&](std::int32_t offset, std::uint32_t length) {
        w.nested_head(field::positive_span, span_size(offset, length));
        w.varint_field(field::span_offset, zigzag(offset));
        w.varint_field(field::span_length, length);
    };
    if (data.native_buckets.empty()) {
        write_span(0, 0);
        return;
    }
    for_each_span(data.native_buckets, write_span, [](std::int64_t) {});
    w.nested_head(field::positive_delta, s.deltas);
    for_each_span(
        data.native_buckets, [](std::int32_t, std::uint32_t) {},
        [&](std::int64_t d) { w.var(zigzag(d)); });
}

// The MetricFamily fields before the series: name, help (when there is one) and type.
std::size_t family_head_size(const metric_family& family) noexcept {
    std::size_t size =
        nested_size(family.name.size()) + tag_size + varint_size(type_number(family.type));
    if (!family.help.empty())
        size += nested_size(family.help.size());
    return size;
}

void write_family_head(writer& w, const metric_family& family) noexcept {
    w.string_field(field::family_name, family.name);
    if (!family.help.empty())
        w.string_field(field::family_help, family.help);
    w.varint_field(field::family_type, type_number(family.type));
}

} // namespace

std::size_t encoded_protobuf_size(const snapshot& families) {
    std::size_t total = 0;
    for (const metric_family& family : families) {
        check(family, family.metrics.size());
        std::size_t size = family_head_size(family);
        for (const metric_sample& sample : family.metrics)
            size += nested_size(sizes_of(family, sample).metric);
        total += varint_size(size) + size;
    }
    return total;
}

protobuf_writer::protobuf_writer(std::string& out) noexcept : out_(out) {}

void protobuf_writer::family(const metric_family& description, std::size_t series) {
    finish();
    check(description, series);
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
    const std::size_t head = family_head_size(description);
    length_room_ = varint_size(head + series * typical_series_size);
    out_.resize(family_start_ + length_room_ + head);
    writer w{out_.data() + family_start_ + length_room_};
    write_family_head(w, description);
}

// Each series is sized and written at once, while its buckets and labels are at hand.
void protobuf_writer::series(const metric_sample& sample) {
    const series_sizes sizes = sizes_of(family_, sample);
    const std::size_t at = out_.size();
    out_.resize(at + nested_size(sizes.metric));
    writer w{out_.data() + at};
    write_series(w, family_, sample, sizes, bound_fields_);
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
    writer w{out_.data() + family_start_};
    w.var(length);
    family_start_ = no_family;
}

void encode_protobuf(const snapshot& families, std::string& out) {
    for (const metric_family& family : families)
        check(family, family.metrics.size());
    protobuf_writer w(out);
    for (const metric_family& family : families) {
        w.family(family, family.metrics.size());
        for (const metric_sample& sample : family.metrics)
            w.series(sample);
    }
    w.finish();
}

} // namespace telvanor::exposition
