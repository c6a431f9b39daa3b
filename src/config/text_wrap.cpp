#include "config/text_wrap.hpp"

namespace telvanor::config {

namespace {

// The first position at or after `from` that holds no space (or the line's size).
std::size_t text_start(std::string_view line, std::size_t from) {
    auto found = line.find_first_not_of(' ', from);
    return found == std::string_view::npos ? line.size() : found;
}

} // namespace

std::string wrap_line(std::string_view line, std::size_t width, std::size_t indent) {
    std::string out;
    std::string rest(line);
    while (rest.size() > width) {
        std::size_t first_word = text_start(rest, indent);
        auto after_first_word = rest.find(' ', first_word);
        if (after_first_word == std::string::npos)
            break;
        // The last space that keeps the line within the width, else the first one after the
        // first word (which then overflows on its own).
        std::size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut < after_first_word)
            cut = after_first_word;
        std::size_t head_end = rest.find_last_not_of(' ', cut) + 1;
        std::size_t next = text_start(rest, cut);
        if (next == rest.size())
            break;
        out.append(rest, 0, head_end);
        out += '\n';
        rest = std::string(indent, ' ') + rest.substr(next);
    }
    out += rest;
    return out;
}

} // namespace telvanor::config
