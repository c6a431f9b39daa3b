/*
 * Parses q values into whole thousandths with integer arithmetic, and compares tokens without
 * regard to ASCII case.
 */
#include "http/header_weight.hpp"

#include <algorithm>

namespace telvanor::http {

std::optional<int> weight_of(std::string_view q) noexcept {
    if (q.empty() || (q[0] != '0' && q[0] != '1'))
        return std::nullopt;
    const int whole = q[0] - '0';
    q.remove_prefix(1);
    int thousandths = 0;
    if (!q.empty()) {
        // The limit of four counts the dot, so at most three digits follow; a bare "1." passes
        // with no thousandths.
        if (q[0] != '.' || q.size() > 4)
            return std::nullopt;
        int scale = 100;
        for (char c : q.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            // For "0.25" this adds 2 * 100, then 5 * 10, giving 250.
            thousandths += (c - '0') * scale;
            scale /= 10;
        }
    }
    const int weight = whole * full_weight + thousandths;
    // "1.001" reaches 1001 here and is rejected.
    return weight > full_weight ? std::nullopt : std::optional<int>(weight);
}

// Only `name` is folded, so an uppercase letter in `lowercase` never matches.
bool same_name(std::string_view name, std::string_view lowercase) noexcept {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return name.size() == lowercase.size() &&
           std::equal(name.begin(), name.end(), lowercase.begin(),
                      [&](char x, char y) { return lower(x) == y; });
}

} // namespace telvanor::http
