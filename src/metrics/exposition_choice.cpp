#include "metrics/exposition_choice.hpp"

#include "http/header_weight.hpp"

#include <algorithm>
#include <optional>

namespace telvanor::metrics {

using http::full_weight;
using http::same_name;
using http::weight_of;

namespace {

bool is_tchar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A parameter value as sent, a token or a quoted string, against the plain text it must say.
bool value_says(std::string_view raw, std::string_view expected) noexcept {
    if (raw.empty() || raw.front() != '"')
        return raw == expected;
    std::size_t at = 0;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\')
            ++i;
        if (at == expected.size() || raw[i] != expected[at++])
            return false;
    }
    return at == expected.size();
}

// One element of the list: a media range, its weight and whether its media-type parameters
// name length-delimited MetricFamily messages.
struct media_range {
    std::string_view type;
    std::string_view subtype;
    int weight = full_weight;
    bool names_metric_families = false;
    bool delimited = false;
};

// Reads the Accept list left to right; any step that finds what the grammar does not allow
// marks the whole field as not understood.
class reader {
public:
    explicit reader(std::string_view text) noexcept : rest_(text) {}

    bool failed() const noexcept { return failed_; }

    // The next element, or nothing at the end of the list or on failure.
    std::optional<media_range> next() noexcept {
        while (true) {
            skip_space();
            if (rest_.empty())
                return std::nullopt;
            if (rest_.front() != ',')
                break;
            rest_.remove_prefix(1); // empty elements are allowed
        }
        media_range range;
        range.type = token();
        if (range.type.empty() || !take('/'))
            return fail();
        range.subtype = token();
        if (range.subtype.empty())
            return fail();
        bool weighed = false;
        while (true) {
            skip_space();
            if (rest_.empty() || rest_.front() == ',')
                break;
            if (!take(';'))
                return fail();
            skip_space();
            if (rest_.empty() || rest_.front() == ',')
                break;
            const std::string_view name = token();
            if (name.empty() || !take('='))
                return fail();
            const std::string_view value = parameter_value();
            if (value.empty())
                return fail();
            if (weighed)
                continue; // parameters after the weight extend the element; none matter here
            if (same_name(name, "q")) {
                const auto weight = weight_of(value);
                if (!weight)
                    return fail();
                range.weight = *weight;
                weighed = true;
            } else if (same_name(name, "proto")) {
                range.names_metric_families =
                    value_says(value, "io.prometheus.client.MetricFamily");
            } else if (same_name(name, "encoding")) {
                range.delimited = value_says(value, "delimited");
            }
        }
        return range;
    }

private:
    std::nullopt_t fail() noexcept {
        failed_ = true;
        rest_ = {};
        return std::nullopt;
    }

    void skip_space() noexcept {
        while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t'))
            rest_.remove_prefix(1);
    }

    bool take(char c) noexcept {
        if (rest_.empty() || rest_.front() != c)
            return false;
        rest_.remove_prefix(1);
        return true;
    }

    std::string_view token() noexcept {
        std::size_t n = 0;
        while (n < rest_.size() && is_tchar(rest_[n]))
            ++n;
        const std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }

    // A token, or a quoted string with its quotes; empty when neither is there whole.
    std::string_view parameter_value() noexcept {
        if (rest_.empty() || rest_.front() != '"')
            return token();
        for (std::size_t i = 1; i < rest_.size(); ++i) {
            const char c = rest_[i];
            if (c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') {
                const std::string_view out = rest_.substr(0, i + 1);
                rest_.remove_prefix(i + 1);
                return out;
            }
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                break;
        }
        return {};
    }

    std::string_view rest_;
    bool failed_ = false;
};

bool is(std::string_view type, std::string_view subtype, const media_range& range) noexcept {
    return same_name(range.type, type) && same_name(range.subtype, subtype);
}

// How specifically a range names a text form: 3 for a text exposition type, 2 for text/*, 1
// for */*, 0 when it names none.
int text_specificity(const media_range& range) noexcept {
    if (is("text", "plain", range) || is("application", "openmetrics-text", range))
        return 3;
    if (is("text", "*", range))
        return 2;
    if (is("*", "*", range))
        return 1;
    return 0;
}

} // namespace

exposition::format choose_exposition(std::string_view accept) noexcept {
    int protobuf_weight = 0;
    int text_weight = 0;
    int text_level = 0;
    reader list(accept);
    while (const auto range = list.next()) {
        if (is("application", "vnd.google.protobuf", *range)) {
            if (range->names_metric_families && range->delimited)
                protobuf_weight = std::max(protobuf_weight, range->weight);
        } else if (const int level = text_specificity(*range); level > text_level) {
            text_level = level;
            text_weight = range->weight;
        } else if (level != 0 && level == text_level) {
            text_weight = std::max(text_weight, range->weight);
        }
    }
    if (list.failed())
        return exposition::format::text;
    return protobuf_weight > 0 && protobuf_weight > text_weight ? exposition::format::protobuf
                                                                : exposition::format::text;
}

} // namespace telvanor::metrics
