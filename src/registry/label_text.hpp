#pragma once

#include "registry/snapshot.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::registry {

// The label text codec: a series' labels as the text `a="x",b="y"`, names as they are and
// values escaped, which the text exposition writes as it stands and every other reader
// decodes. Help texts take the same escapes but the quote's.

// Help text escaping: backslash and newline.
void append_escaped_help(std::string& out, std::string_view help);

// Label value escaping: backslash, newline and double quote.
void append_escaped_label_value(std::string& out, std::string_view value);

// The label set of these labels, in the order given, with its text rendered.
std::shared_ptr<const label_set> make_label_set(const std::vector<label>& labels);
// The same for labels given as names and values (as many as names), read in place.
std::shared_ptr<const label_set> make_label_set(std::span<const std::string> names,
                                                std::span<const std::string_view> values);

// The byte that the escape ending in `c` stands for.
constexpr char unescaped(char c) noexcept {
    return c == 'n' ? '\n' : c;
}

// One label of a label text as it stands there: its name, and its value still escaped.
struct escaped_label {
    std::string_view name;
    std::string_view value;
    std::size_t value_size = 0; // once unescaped
};

// Reads the label that `text` (a label text, or what is left of one) starts with; returns the
// length of `text` it takes, the comma after it included. Names are a few bytes long: a
// plain loop finds their end sooner than a call would.
inline std::size_t read_label(std::string_view text, escaped_label& label) noexcept {
    std::size_t equals = 0;
    while (text[equals] != '=')
        ++equals;
    const std::size_t start = equals + 2; // past `="`
    std::size_t end = start;
    std::size_t escapes = 0;
    while (text[end] != '"') {
        if (text[end] == '\\') {
            ++escapes;
            ++end;
        }
        ++end;
    }
    label.name = std::string_view(text.data(), equals);
    label.value = std::string_view(text.data() + start, end - start);
    label.value_size = label.value.size() - escapes;
    return end + 2 < text.size() ? end + 2 : text.size(); // past `",`
}

// Calls `each(const escaped_label&)` for every label of `text`, in order.
template <class Each> void for_each_label(std::string_view text, Each&& each) {
    escaped_label label;
    while (!text.empty()) {
        text.remove_prefix(read_label(text, label));
        each(label);
    }
}

// Writes the bytes an escaped value stands for at `out`, which has room for them; returns
// their end.
char* write_unescaped(char* out, std::string_view escaped) noexcept;
void append_unescaped(std::string& out, std::string_view escaped);

// Metric names: [a-zA-Z_:][a-zA-Z0-9_:]*. Label names: [a-zA-Z_][a-zA-Z0-9_]*, not "__..."
bool is_valid_metric_name(std::string_view name) noexcept;
bool is_valid_label_name(std::string_view name) noexcept;

} // namespace telvanor::registry
