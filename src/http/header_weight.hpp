#pragma once

#include <optional>
#include <string_view>

namespace telvanor::http {

// Pieces shared by the readers of weighted header lists (Accept, Accept-Encoding).

// Weights in thousandths: q=1 is 1000, q=0.5 is 500.
inline constexpr int full_weight = 1000;

// A q value: "0", "0.5", "0.125", "1", "1.000"; at most three decimals, never above 1.
// Nothing for anything else.
std::optional<int> weight_of(std::string_view q) noexcept;

// Whether `name` is `lowercase` in any case: tokens in these headers compare case-insensitively.
bool same_name(std::string_view name, std::string_view lowercase) noexcept;

} // namespace telvanor::http
