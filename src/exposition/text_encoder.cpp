#include "exposition/text_encoder.hpp"

#include "exposition/family_check.hpp"
#include "exposition/number_format.hpp"
#include "registry/label_text.hpp"

#include <algorithm>
#include <cstring>

namespace telvanor::exposition {

using registry::append_escaped_help;
using registry::histogram_data;
using registry::metric_family;
using registry::metric_sample;
using registry::metric_type;
using registry::snapshot;

namespace {

std::string_view labels_text(const metric_sample& sample) {
    return sample.labels ? std::string_view(sample.labels->text()) : std::string_view();
}

// Everything of a sample line before the value: name, suffix, labels and the space.
void append_line_head(std::string& out, std::string_view name, std::string_view suffix,
                      std::string_view labels) {
    out.append(name);
    out.append(suffix);
    if (!labels.empty()) {
        out.push_back('{');
        out.append(labels);
        out.push_back('}');
    }
    out.push_back(' ');
}

void append_single_values(std::string& out, const metric_family& family) {
    for (const metric_sample& sample : family.metrics) {
        append_line_head(out, family.name, "", labels_text(sample));
        append_number(out, sample.value);
        out.push_back('\n');
    }
}

// Writes into room already made in the buffer; the caller sizes the room.
struct cursor {
    char* p;
    void put(std::string_view s) noexcept {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void put(char c) noexcept { *p++ = c; }
};

// The end of every bucket line before its count, `bound"} `, rendered once per family; the
// last one is the +Inf bucket's.
std::vector<std::string> bound_tails(const metric_family& family) {
    std::vector<std::string> tails;
    tails.reserve(family.bounds.size() + 1);
    for (double bound : family.bounds) {
        std::string& tail = tails.emplace_back();
        append_number(tail, bound);
        tail.append("\"} ");
    }
    tails.emplace_back("+Inf\"} ");
    return tails;
}

std::size_t longest(const std::vector<std::string>& texts) {
    std::size_t most = 0;
    for (const std::string& text : texts)
        most = std::max(most, text.size());
    return most;
}

// The most that one histogram series with `bounds` bounds can take.
std::size_t series_room(std::string_view name, std::size_t bounds, std::size_t labels_size,
                        std::size_t longest_tail) {
    const std::size_t bucket_line =
        name.size() + 8 + labels_size + 5 + longest_tail + max_count_length + 1;
    const std::size_t total_line = name.size() + 6 + labels_size + 3 + max_number_length + 1;
    return (bounds + 1) * bucket_line + 2 * total_line;
}

// The bucket lines of a family differ only in the label part and the value, so each line is
// put together from pieces rendered once: `name_bucket{labels,le="` per series and
// `bound"} ` per bound. A series is written through a raw cursor into room made for its
// longest possible form, then the buffer is cut back to what was written. The caller's room
// (encoded_text_bound, or text_writer's) makes each of these a cut within one allocation.
struct histogram_pieces {
    std::vector<std::string> tails; // bound_tails of the family
    std::size_t longest_tail = 0;
    std::string bucket_head; // of the series being written
};

histogram_pieces pieces_of(const metric_family& family) {
    histogram_pieces pieces;
    pieces.tails = bound_tails(family);
    pieces.longest_tail = longest(pieces.tails);
    return pieces;
}

std::size_t histogram_series_room(const metric_family& family, const histogram_pieces& pieces,
                                  const metric_sample& sample) {
    const std::size_t bounds =
        std::min(sample.histogram.cumulative_counts.size(), family.bounds.size());
    return series_room(family.name, bounds, labels_text(sample).size(), pieces.longest_tail);
}

void append_histogram_series(std::string& out, const metric_family& family,
                             histogram_pieces& pieces, const metric_sample& sample) {
    const std::string_view name = family.name;
    const std::vector<std::string>& tails = pieces.tails;
    const histogram_data& data = sample.histogram;
    const std::string_view labels = labels_text(sample);
    std::string& bucket_head = pieces.bucket_head;
    bucket_head.assign(name);
    bucket_head.append("_bucket{");
    bucket_head.append(labels);
    bucket_head.append(labels.empty() ? "le=\"" : ",le=\"");

    const std::size_t bounds = std::min(data.cumulative_counts.size(), family.bounds.size());
    const std::size_t start = out.size();
    out.resize(start + series_room(name, bounds, labels.size(), pieces.longest_tail));
    cursor c{out.data() + start};
    for (std::size_t i = 0; i < bounds; ++i) {
        c.put(bucket_head);
        c.put(tails[i]);
        c.p = write_count(c.p, data.cumulative_counts[i]);
        c.put('\n');
    }
    c.put(bucket_head);
    c.put(tails.back());
    c.p = write_count(c.p, data.count);
    c.put('\n');

    const auto total_head = [&](std::string_view suffix) {
        c.put(name);
        c.put(suffix);
        if (!labels.empty()) {
            c.put('{');
            c.put(labels);
            c.put('}');
        }
        c.put(' ');
    };
    total_head("_sum");
    c.p = write_number(c.p, data.sum);
    c.put('\n');
    total_head("_count");
    c.p = write_count(c.p, data.count);
    c.put('\n');
    out.resize(static_cast<std::size_t>(c.p - out.data()));
}

void append_histograms(std::string& out, const metric_family& family) {
    histogram_pieces pieces = pieces_of(family);
    for (const metric_sample& sample : family.metrics)
        append_histogram_series(out, family, pieces, sample);
}

std::size_t single_value_room(const metric_family& family, const metric_sample& sample) {
    return family.name.size() + labels_text(sample).size() + 3 + max_number_length + 1;
}

// The HELP and TYPE lines, all escaped at worst.
std::size_t family_head_room(const metric_family& family) {
    return 7 + family.name.size() + 1 + 2 * family.help.size() + 1 + 7 + family.name.size() + 1 +
           9 + 1;
}

void append_family_head(std::string& out, const metric_family& family) {
    if (!family.help.empty()) {
        out.append("# HELP ");
        out.append(family.name);
        out.push_back(' ');
        append_escaped_help(out, family.help);
        out.push_back('\n');
    }
    out.append("# TYPE ");
    out.append(family.name);
    out.push_back(' ');
    out.append(type_word(family.type));
    out.push_back('\n');
}

} // namespace

std::size_t encoded_text_bound(const snapshot& families) {
    std::size_t total = 0;
    for (const metric_family& family : families) {
        total += 7 + family.name.size() + 1 + 2 * family.help.size() + 1; // HELP, all escaped
        total += 7 + family.name.size() + 1 + 9 + 1;                      // TYPE
        if (family.type == metric_type::histogram) {
            const std::size_t longest_tail = longest(bound_tails(family));
            for (const metric_sample& sample : family.metrics)
                total += series_room(family.name, family.bounds.size(), labels_text(sample).size(),
                                     longest_tail);
        } else {
            for (const metric_sample& sample : family.metrics)
                total +=
                    family.name.size() + labels_text(sample).size() + 3 + max_number_length + 1;
        }
    }
    return total;
}

void encode_text(const snapshot& families, std::string& out) {
    for (const metric_family& family : families) {
        check_family(family, family.metrics.size());
        append_family_head(out, family);
        if (family.type == metric_type::histogram) {
            append_histograms(out, family);
        } else {
            append_single_values(out, family);
        }
    }
}

struct text_writer::family_state {
    metric_family family; // without its series
    histogram_pieces pieces;
    std::size_t series_left = 0;
};

text_writer::text_writer(std::string& out, make_room room) : out_(out), room_(room) {}

text_writer::~text_writer() = default;

void text_writer::family(const metric_family& description, std::size_t series) {
    check_family(description, series);
    if (!state_)
        state_ = std::make_unique<family_state>();
    state_->family.name = description.name;
    state_->family.help = description.help;
    state_->family.type = description.type;
    state_->family.bounds = description.bounds;
    state_->pieces =
        description.type == metric_type::histogram ? pieces_of(description) : histogram_pieces{};
    state_->series_left = series;
    ensure_room(family_head_room(description), 1);
    append_family_head(out_, description);
}

void text_writer::series(const metric_sample& sample) {
    family_state& at = *state_;
    const bool histogram = at.family.type == metric_type::histogram;
    const std::size_t room = histogram ? histogram_series_room(at.family, at.pieces, sample)
                                       : single_value_room(at.family, sample);
    ensure_room(room, at.series_left);
    if (histogram) {
        append_histogram_series(out_, at.family, at.pieces, sample);
    } else {
        append_line_head(out_, at.family.name, "", labels_text(sample));
        append_number(out_, sample.value);
        out_.push_back('\n');
    }
    if (at.series_left > 0)
        --at.series_left;
}

void text_writer::ensure_room(std::size_t room, std::size_t times) {
    if (out_.capacity() - out_.size() >= room)
        return;
    // The series still to come take about as much as this one: room for all of them, and a
    // quarter more for longer labels and the families after them, is made at once, so that the
    // body is not copied as it grows.
    const std::size_t wanted = room * std::max<std::size_t>(times, 1);
    room_(out_, out_.size() + wanted + wanted / 4 + slack);
}

} // namespace telvanor::exposition
