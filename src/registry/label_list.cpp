#include "registry/label_list.hpp"

#include "registry/label_text.hpp"

#include <algorithm>

namespace telvanor::registry {

namespace {

// Stands before every byte, so that a value that is a prefix of another comes first.
constexpr int end_of_value = -1;

// The byte that the escape ending in `c` stands for, as bytes compare: unsigned.
int unescaped_byte(char c) noexcept {
    return static_cast<unsigned char>(unescaped(c));
}

// What the value byte starting at text[i] stands for: a byte, or the end of the value at its
// closing quote (a quote inside a value is escaped).
int value_byte_at(std::string_view text, std::size_t i) noexcept {
    switch (text[i]) {
    case '"':
        return end_of_value;
    case '\\':
        return unescaped_byte(text[i + 1]);
    default:
        return static_cast<unsigned char>(text[i]);
    }
}

} // namespace

void label_list::iterator::read() {
    if (rest_.empty()) {
        done_ = true;
        return;
    }
    escaped_label label;
    rest_.remove_prefix(read_label(rest_, label));
    current_.name.assign(label.name);
    current_.value.clear();
    append_unescaped(current_.value, label.value);
}

bool values_less(std::string_view a, std::string_view b) noexcept {
    // Alike up to their first difference, both texts are at the same place of the same label,
    // for the names and the text between values are alike: the difference is in a value, or
    // one value ends where the other goes on. Escapes are the only backslashes, so an odd run
    // of them just before the difference puts it in an escape's second byte.
    const auto [in_a, in_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (in_a == a.end() || in_b == b.end()) {
        return in_a == a.end() && in_b != b.end();
    }
    const auto i = static_cast<std::size_t>(in_a - a.begin());
    std::size_t backslashes = 0;
    while (backslashes < i && a[i - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    if (backslashes % 2 == 1) {
        return unescaped_byte(a[i]) < unescaped_byte(b[i]);
    }
    return value_byte_at(a, i) < value_byte_at(b, i);
}

int compare_values(std::string_view text, std::span<const std::string_view> values) noexcept {
    std::size_t i = 0;
    for (const std::string_view value : values) {
        i = text.find('"', i) + 1; // past `name="`: names hold no quote
        for (std::size_t j = 0;; ++j) {
            const int have = value_byte_at(text, i);
            const int want = j < value.size() ? static_cast<unsigned char>(value[j]) : end_of_value;
            if (have != want) {
                return have < want ? -1 : 1;
            }
            if (have == end_of_value) {
                break;
            }
            i += text[i] == '\\' ? 2 : 1;
        }
        ++i; // the closing quote
    }
    return 0;
}

} // namespace telvanor::registry
