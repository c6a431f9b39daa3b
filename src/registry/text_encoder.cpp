/*
 * Turns a snapshot into exposition text, appended to the caller's string. Each family is checked
 * before any of its text is written, then gets an optional help line, a type line and its samples.
 * Counters and gauges take one line per series, while histograms go through a separate path that
 * reuses rendered pieces across their many bucket lines.
 */
#include "registry/text_encoder.hpp"

#include "error/error.hpp"
#include "registry/label_text.hpp"
#include "registry/number_format.hpp"

#include <fmt/format.h>

namespace telvanor::metric {

namespace {

// There is no default case, so compilers can warn when an enumerator is added but not handled. A
// value outside the enumeration ends up as untyped.
std::string_view type_word(metric_type type) {
    switch (type) {
    case metric_type::counter:
        return "counter";
    case metric_type::gauge:
        return "gauge";
    case metric_type::histogram:
        return "histogram";
    case metric_type::untyped:
        break;
    }
    return "untyped";
}

// Doubled braces print as single ones, so a gauge family without series reads {name: "up", help:
// "", type: gauge, metrics: 0}.
std::string dump(const metric_family& family) {
    return fmt::format("{{name: \"{}\", help: \"{}\", type: {}, metrics: {}}}", family.name,
                       family.help, type_word(family.type), family.metrics.size());
}

void check(const metric_family& family) {
    if (family.name.empty()) {
        throw error(fmt::format("MetricFamily has no name: {}", dump(family)));
    }
    if (family.metrics.empty()) {
        throw error(fmt::format("MetricFamily has no metrics: {}", dump(family)));
    }
    if (family.type == metric_type::untyped) {
        throw error(
            fmt::format("MetricFamily of untyped kind cannot be encoded: {}", dump(family)));
    }
}

// `name="value",...` without braces.
void append_labels(std::string& out, const std::vector<label>& labels) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append(labels[i].name);
        out.append("=\"");
        // A bare quote in a value would end the quoted text early, hence the escaping; names are
        // written as they are.
        append_escaped_label_value(out, labels[i].value);
        out.push_back('"');
    }
}

// Everything of a sample line before the value: name, suffix, labels and the space.
void append_line_head(std::string& out, std::string_view name, std::string_view suffix,
                      const std::vector<label>& labels) {
    out.append(name);
    out.append(suffix);
    // Without labels the braces go too, leaving the name, the suffix and a space.
    if (!labels.empty()) {
        out.push_back('{');
        append_labels(out, labels);
        out.push_back('}');
    }
    out.push_back(' ');
}

void append_single_values(std::string& out, const metric_family& family) {
    for (const metric_sample& sample : family.metrics) {
        append_line_head(out, family.name, "", sample.labels);
        append_number(out, sample.value);
        out.push_back('\n');
    }
}

// The bucket lines of a family differ only in the label part and the value, so each line is
// put together from pieces rendered once: `name_bucket{labels,le="` per series and
// `bound"} ` per bound.
void append_histograms(std::string& out, const metric_family& family) {
    std::vector<std::string> bound_tails;
    bound_tails.reserve(family.bounds.size() + 1);
    for (double bound : family.bounds) {
        std::string& tail = bound_tails.emplace_back();
        append_number(tail, bound);
        tail.append("\"} ");
    }
    // Added even when there are no bounds, so back() below is valid and yields the +Inf tail.
    bound_tails.emplace_back("+Inf\"} ");

    std::string bucket_head;
    const std::size_t family_start = out.size();
    for (std::size_t s = 0; s < family.metrics.size(); ++s) {
        const metric_sample& sample = family.metrics[s];
        const histogram_data& data = sample.histogram;
        // Assigning reuses the string's capacity from the previous series. For family h with label
        // a="x" and bound 0.5, head and tail join to h_bucket{a="x",le="0.5"} and the count
        // follows.
        bucket_head.assign(family.name);
        bucket_head.append("_bucket{");
        append_labels(bucket_head, sample.labels);
        bucket_head.append(sample.labels.empty() ? "le=\"" : ",le=\"");

        // Taking the smaller size keeps the index within both vectors; if they differ, the surplus
        // bounds or counts are not written.
        const std::size_t bounds = std::min(data.cumulative_counts.size(), family.bounds.size());
        for (std::size_t i = 0; i < bounds; ++i) {
            out.append(bucket_head);
            out.append(bound_tails[i]);
            append_count(out, data.cumulative_counts[i]);
            out.push_back('\n');
        }
        // The +Inf bucket takes the total count, the same number as the _count line, so the two
        // agree.
        out.append(bucket_head);
        out.append(bound_tails.back());
        append_count(out, data.count);
        out.push_back('\n');

        append_line_head(out, family.name, "_sum", sample.labels);
        append_number(out, data.sum);
        out.push_back('\n');
        append_line_head(out, family.name, "_count", sample.labels);
        append_count(out, data.count);
        out.push_back('\n');

        // If the text was 600 bytes before the family and is 1000 after the first of three series,
        // this reserves 1000 + 400 * 2 = 1800. It is an estimate: longer series later on still
        // make the string grow.
        if (s == 0) {
            // Series of one family are alike in size: grow once instead of doubling.
            out.reserve(out.size() + (out.size() - family_start) * (family.metrics.size() - 1));
        }
    }
}

} // namespace

void encode_text(const snapshot& families, std::string& out) {
    for (const metric_family& family : families) {
        check(family);
        // An empty help text leaves out the whole line rather than writing one with nothing after
        // the name.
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
        if (family.type == metric_type::histogram) {
            append_histograms(out, family);
        } else {
            append_single_values(out, family);
        }
    }
}

} // namespace telvanor::metric
