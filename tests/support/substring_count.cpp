/*
 * Counts substring matches by repeated searching.
 */
#include "support/substring_count.hpp"

namespace telvanor::test {

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // Advancing by one finds overlaps: `aa` in `aaa` counts 2.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace telvanor::test
