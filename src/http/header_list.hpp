#pragma once

#include <optional>
#include <string_view>

namespace telvanor::http {

// The grammar of the list headers a client weighs its wishes in (Accept, Accept-Encoding):
// elements separated by commas, empty ones allowed, each a name (a media range
// `type/subtype`, or a content coding) followed by parameters `;name=value`, whose value is a
// token or a quoted string, and among them the weight `q`. Blanks may stand around the
// commas and the semicolons, never around `=` or `/`.

// Weights in thousandths: q=1 is 1000, q=0.5 is 500.
inline constexpr int full_weight = 1000;

// A q value: "0", "0.5", "0.125", "1", "1.000"; at most three decimals, never above 1.
// Nothing for anything else.
std::optional<int> weight_of(std::string_view q) noexcept;

// Whether `name` is `lowercase` in any case: tokens in these headers compare case-insensitively.
bool same_name(std::string_view name, std::string_view lowercase) noexcept;

// A character a token may hold (HTTP's tchar): names of headers, codings, media types and
// parameters are tokens.
bool is_token_char(char c) noexcept;

struct list_element {
    std::string_view name;       // a token, or a media range: two tokens joined by '/'
    std::string_view parameters; // those before the weight, as sent: `;a=b ;c="d"`
    int weight = full_weight;    // q, full when not given
};

// Reads a list header's elements left to right. An element that does not follow the grammar
// (a weight that weight_of refuses among them) is skipped, with the rest of the field up to
// its next comma, and marks the field malformed.
class list_reader {
public:
    explicit list_reader(std::string_view field) noexcept : rest_(field) {}

    // The next element that parses; nothing at the end of the field.
    std::optional<list_element> next() noexcept;

    // Whether any element read so far did not parse.
    bool malformed() const noexcept { return malformed_; }

private:
    std::string_view rest_;
    bool malformed_ = false;
};

// Whether the parameters of an element (list_element::parameters) give `name` (lower case)
// the value `expected`, as a token or as a quoted string; of several named so, the last one.
bool parameter_says(std::string_view parameters, std::string_view name,
                    std::string_view expected) noexcept;

} // namespace telvanor::http
