// The text encoder: families with arbitrary help texts, label values (any bytes) and numbers
// -> a body. Read back by a parser of the target's own, the body must give every text and
// number back, line by line, and the label text of a series must decode and order as its
// values do. Written series by series as a gather hands them over (text_writer, into an empty
// buffer that grows as it goes), the body must be the same bytes.

#include "exposition/text_encoder.hpp"

#include "config/utf8.hpp"
#include "fuzz_support.hpp"
#include "registry/label_text.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace registry = telvanor::registry;
namespace exposition = telvanor::exposition;
using telvanor::fuzz::byte_reader;

// Ascending, as a gathered series holds them.
constexpr std::array<const char*, 4> label_names{"alpha", "b", "device", "zone"};

// Kept ascending, so the subset a bit mask picks is increasing too. In fixed notation 1e300 takes
// 301 digits, and 5e-324 is the smallest positive double.
constexpr std::array<double, 10> bound_choices{-1e300, -1, -0.5, 0,    5e-324,
                                               0.125,  1,  2.5,  1e15, 1e300};

// Bit i of which selects label_names[i]: 5 (binary 101) gives alpha and device, and bits above the
// fourth are ignored.
std::vector<registry::label> read_labels(byte_reader& in, unsigned which) {
    std::vector<registry::label> labels;
    for (std::size_t i = 0; i < label_names.size(); ++i)
        if (which & (1u << i))
            labels.push_back({label_names[i], std::string(in.bytes(40))});
    return labels;
}

// The low ten bits of the mask pick from bound_choices. With bits 3 and 6 set the bounds are 0 and
// 1; an extra of 7 is then appended, while 0.5, a NaN or an infinity is dropped. No +Inf is added
// here, though check_family expects a bucket line for it.
std::vector<double> read_bounds(byte_reader& in) {
    std::vector<double> bounds;
    auto which = in.value<std::uint16_t>();
    for (std::size_t i = 0; i < bound_choices.size(); ++i)
        if (which & (1u << i))
            bounds.push_back(bound_choices[i]);
    // One more bound of any finite value, where it keeps the bounds increasing.
    auto extra = in.value<double>();
    if (std::isfinite(extra) && (bounds.empty() || extra > bounds.back()))
        bounds.push_back(extra);
    return bounds;
}

struct made {
    registry::snapshot families;
    // The plain labels, kept beside the encoded sets so that the checks compare with the input
    // itself. Entry [f][s] belongs to families[f].metrics[s].
    std::vector<std::vector<std::vector<registry::label>>> labels; // per family, per series
};

made read_families(byte_reader& in) {
    made out;
    auto family_count = 1 + in.below(2);
    for (std::size_t f = 0; f < family_count; ++f) {
        registry::metric_family family;
        family.name = "family_" + std::to_string(f);
        family.help = in.bytes(60);
        family.type = std::array{registry::metric_type::counter, registry::metric_type::gauge,
                                 registry::metric_type::histogram}[in.below(2)];
        if (family.type == registry::metric_type::histogram)
            family.bounds = read_bounds(in);
        // One mask for the whole family: its series carry the same label names, which lets
        // check_label_sets compare them by values alone.
        unsigned which = in.byte();
        auto& family_labels = out.labels.emplace_back();
        auto series_count = 1 + in.below(3);
        for (std::size_t s = 0; s < series_count; ++s) {
            registry::metric_sample sample;
            auto labels = read_labels(in, which);
            if (!labels.empty())
                sample.labels = registry::make_label_set(labels);
            sample.value = in.value<double>();
            // Bounds are empty except in a histogram, so other types get no bucket counts. A
            // histogram may get fewer counts than bounds, and the counts need not rise from bucket
            // to bucket.
            auto counts = std::min(family.bounds.size(), in.below(12));
            for (std::size_t b = 0; b < counts; ++b)
                sample.histogram.cumulative_counts.push_back(in.value<std::uint64_t>());
            sample.histogram.count = in.value<std::uint64_t>();
            sample.histogram.sum = in.value<double>();
            family.metrics.push_back(std::move(sample));
            family_labels.push_back(std::move(labels));
        }
        out.families.push_back(std::move(family));
    }
    return out;
}

// --- reading the body back ---------------------------------------------------------------

std::string unescape(std::string_view text, bool quotes_escaped) {
    // Escapes are consumed from left to right, so two backslashes and an n give a backslash and
    // the letter n, not a newline. A quote must be escaped in a label value; in help text it
    // stands bare, and escaping it is refused.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            FUZZ_CHECK(text[i] != '\n');
            FUZZ_CHECK(!quotes_escaped || text[i] != '"');
            out.push_back(text[i]);
            continue;
        }
        FUZZ_CHECK(i + 1 < text.size());
        char next = text[++i];
        if (next == 'n')
            out.push_back('\n');
        else if (next == '\\' || (quotes_escaped && next == '"'))
            out.push_back(next);
        else
            FUZZ_CHECK(!"an escape the format does not have");
    }
    return out;
}

// Compares bits, so that -0 and 0 differ and a lost last digit shows. Any NaN matches any other,
// as the text "NaN" carries neither sign nor payload.
bool same_number(double read, double expected) {
    if (std::isnan(expected))
        return std::isnan(read);
    return std::bit_cast<std::uint64_t>(read) == std::bit_cast<std::uint64_t>(expected);
}

double read_number(std::string_view text) {
    if (text == "NaN")
        return std::nan("");
    if (text == "inf")
        return INFINITY;
    if (text == "-inf")
        return -INFINITY;
    // Fixed notation only: a sign, digits and at most one point.
    FUZZ_CHECK(!text.empty());
    // strtod alone would also take exponents, hexadecimal and words such as "infinity", so the
    // characters are restricted first.
    FUZZ_CHECK(text.find_first_not_of("-0123456789.") == std::string_view::npos);
    std::string copy(text);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use: "1.2.3" is read as 1.2 with ".3" left
    // over, and fails here.
    FUZZ_CHECK(end == copy.c_str() + copy.size());
    return v;
}

// Reads `name{labels} value` (the braces only with labels) into the labels and the value.
struct sample_line {
    std::vector<registry::label> labels;
    std::string value;
};

sample_line read_sample_line(std::string_view line, std::string_view name) {
    // This tests a prefix, but a longer name fails further on: "family_0_sum 3" read as family_0
    // leaves "_sum 3", which starts with neither a brace nor a space.
    FUZZ_CHECK(line.starts_with(name));
    line.remove_prefix(name.size());
    sample_line out;
    if (line.starts_with("{")) {
        line.remove_prefix(1);
        while (true) {
            auto eq = line.find("=\"");
            FUZZ_CHECK(eq != std::string_view::npos);
            std::string label_name(line.substr(0, eq));
            FUZZ_CHECK(registry::is_valid_label_name(label_name));
            line.remove_prefix(eq + 2);
            std::size_t end = 0;
            // A backslash and the character after it are stepped over together, so an escaped
            // quote does not end the value. If the line ends in a backslash, end lands one past
            // the size and the next check rejects it.
            while (end < line.size() && line[end] != '"')
                end += line[end] == '\\' ? 2 : 1;
            FUZZ_CHECK(end < line.size());
            out.labels.push_back({label_name, unescape(line.substr(0, end), true)});
            line.remove_prefix(end + 1);
            if (line.starts_with(",")) {
                line.remove_prefix(1);
                continue;
            }
            FUZZ_CHECK(line.starts_with("}"));
            line.remove_prefix(1);
            break;
        }
    }
    FUZZ_CHECK(line.starts_with(" "));
    out.value = line.substr(1);
    FUZZ_CHECK(out.value.find(' ') == std::string::npos);
    return out;
}

// The final newline demanded by the constructor means that find succeeds as long as text remains,
// so end + 1 stays in range. The class holds a view: the body must outlive it and stay unchanged.
class body_lines {
public:
    explicit body_lines(std::string_view body) : rest_(body) { FUZZ_CHECK(body.ends_with('\n')); }
    std::string_view next() {
        FUZZ_CHECK(!rest_.empty());
        auto end = rest_.find('\n');
        auto line = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        FUZZ_CHECK(!line.empty());
        return line;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

void check_series_line(body_lines& lines, const std::string& name,
                       const std::vector<registry::label>& labels, double value) {
    auto line = read_sample_line(lines.next(), name);
    FUZZ_CHECK(line.labels == labels);
    FUZZ_CHECK(same_number(read_number(line.value), value));
}

// Takes from lines just what the family should have, so a missing or surplus line upsets a later
// check or is left over at the end. Empty help means no HELP line at all.
void check_family(body_lines& lines, const registry::metric_family& family,
                  const std::vector<std::vector<registry::label>>& labels) {
    if (!family.help.empty()) {
        auto line = lines.next();
        std::string head = "# HELP " + family.name + " ";
        FUZZ_CHECK(line.starts_with(head));
        FUZZ_CHECK(unescape(line.substr(head.size()), false) == family.help);
    }
    std::string type = family.type == registry::metric_type::counter ? "counter"
                       : family.type == registry::metric_type::gauge ? "gauge"
                                                                     : "histogram";
    FUZZ_CHECK(lines.next() == "# TYPE " + family.name + " " + type);
    for (std::size_t s = 0; s < family.metrics.size(); ++s) {
        const auto& sample = family.metrics[s];
        if (family.type != registry::metric_type::histogram) {
            check_series_line(lines, family.name, labels[s], sample.value);
            continue;
        }
        const auto& data = sample.histogram;
        // With three bounds but two counts, the loop expects two finite buckets and then, in its
        // extra last round, +Inf; the third bound gets no line.
        auto bounds = std::min(data.cumulative_counts.size(), family.bounds.size());
        for (std::size_t b = 0; b <= bounds; ++b) {
            auto line = read_sample_line(lines.next(), family.name + "_bucket");
            FUZZ_CHECK(!line.labels.empty());
            FUZZ_CHECK(line.labels.back().name == "le");
            auto le = line.labels.back().value;
            line.labels.pop_back();
            FUZZ_CHECK(line.labels == labels[s]);
            if (b == bounds) {
                FUZZ_CHECK(le == "+Inf");
                // Counts compare as doubles: 9007199254740993 (2^53 + 1) is expected as
                // 9007199254740992, and its exact digits pass too, because strtod rounds them
                // alike.
                FUZZ_CHECK(same_number(read_number(line.value), double(data.count)));
            } else {
                FUZZ_CHECK(same_number(read_number(le), family.bounds[b]));
                FUZZ_CHECK(same_number(read_number(line.value), double(data.cumulative_counts[b])));
            }
        }
        check_series_line(lines, family.name + "_sum", labels[s], data.sum);
        check_series_line(lines, family.name + "_count", labels[s], double(data.count));
    }
}

// The label text of a series decodes to its labels and orders as the values do.
void check_label_sets(const registry::metric_family& family,
                      const std::vector<std::vector<registry::label>>& labels) {
    for (std::size_t s = 0; s < family.metrics.size(); ++s) {
        if (!family.metrics[s].labels)
            continue;
        FUZZ_CHECK(family.metrics[s].labels->labels.decoded() == labels[s]);
        if (s == 0)
            continue;
        auto values = [](const std::vector<registry::label>& set) {
            std::vector<std::string> out;
            for (const auto& l : set)
                out.push_back(l.value);
            return out;
        };
        // The order must follow the raw values, not their escaped form: a newline (0x0A) sorts
        // below "A" (0x41), but its escape starts with a backslash (0x5C), which sorts above.
        // Neighbours may also be equal, and then neither is less.
        auto a = values(labels[s - 1]), b = values(labels[s]);
        const auto& ta = family.metrics[s - 1].labels->text();
        const auto& tb = family.metrics[s].labels->text();
        FUZZ_CHECK(registry::values_less(ta, tb) == (a < b));
        std::vector<std::string_view> b_views(b.begin(), b.end());
        int order = registry::compare_values(ta, b_views);
        FUZZ_CHECK((order < 0) == (a < b) && (order == 0) == (a == b));
    }
}

// The names are ASCII, so help and label values are what could bring in other bytes. The caller
// uses the result one way: valid input must give a valid body, while invalid input demands nothing
// of the body's encoding.
bool all_utf8(const made& input) {
    for (std::size_t f = 0; f < input.families.size(); ++f) {
        if (!telvanor::config::is_valid_utf8(input.families[f].help))
            return false;
        for (const auto& series : input.labels[f])
            for (const auto& l : series)
                if (!telvanor::config::is_valid_utf8(l.value))
                    return false;
    }
    return true;
}

} // namespace

int fuzz_text_encoder(const std::uint8_t* data, std::size_t size) {
    byte_reader in(data, size);
    auto input = read_families(in);
    std::string body;
    exposition::encode_text(input.families, body);

    body_lines lines(body);
    for (std::size_t f = 0; f < input.families.size(); ++f) {
        check_family(lines, input.families[f], input.labels[f]);
        check_label_sets(input.families[f], input.labels[f]);
    }
    // The checks above looked at just the lines they asked for; this one catches surplus lines at
    // the end.
    FUZZ_CHECK(lines.done());
    if (all_utf8(input))
        FUZZ_CHECK(telvanor::config::is_valid_utf8(body));

    std::string written;
    exposition::text_writer writer(
        written, [](std::string& out, std::size_t capacity) { out.reserve(capacity); });
    for (const auto& family : input.families) {
        // The family has to be opened before its series are written, and the writer is told here
        // how many will follow.
        writer.family(family, family.metrics.size());
        for (const auto& sample : family.metrics)
            writer.series(sample);
    }
    FUZZ_CHECK(written == body);
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_text_encoder(data, size);
}
#endif
