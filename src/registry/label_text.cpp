/*
 * Renders label names and values into the escaped text a series keeps, turns such text back into
 * plain bytes, and checks metric and label names. Both ways of making a label set append label
 * after label to one string, which the shared set then takes over. Names are written unescaped, so
 * they must hold no quote or the text cannot be read back.
 */
#include "registry/label_text.hpp"

namespace telvanor::registry {

namespace {

// Copies runs that need no escaping in one piece: texts rarely hold a special character.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
    // Start of the bytes not yet copied. With quotes on, a"b copies a at i = 1, adds \" and sets
    // run to 2; the tail adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' && c != '\n' && !(quotes && c == '"')) {
            continue;
        }
        out.append(text.substr(run, i - run));
        out.push_back('\\');
        out.push_back(c == '\n' ? 'n' : c); // what unescaped() reads back
        run = i + 1;
    }
    out.append(text.substr(run));
}

void append_label(std::string& text, std::string_view name, std::string_view value) {
    if (!text.empty()) {
        text.push_back(',');
    }
    text.append(name);
    text.append("=\"");
    append_escaped_label_value(text, value);
    text.push_back('"');
}

std::shared_ptr<const label_set> label_set_of(std::string text) {
    // A series keeps its text for ever: no spare room.
    text.shrink_to_fit();
    return std::make_shared<const label_set>(label_set{label_list(std::move(text))});
}

bool is_name_start(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_char(char c) noexcept {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

} // namespace

void append_escaped_help(std::string& out, std::string_view help) {
    append_escaped(out, help, false);
}

void append_escaped_label_value(std::string& out, std::string_view value) {
    append_escaped(out, value, true);
}

std::shared_ptr<const label_set> make_label_set(const std::vector<label>& labels) {
    std::string text;
    for (const label& l : labels) {
        append_label(text, l.name, l.value);
    }
    return label_set_of(std::move(text));
}

// Pairs by index, so `values` needs at least as many entries as `names`. The order given is the
// order in the text, which values_less and compare_values rely on.
std::shared_ptr<const label_set> make_label_set(std::span<const std::string> names,
                                                std::span<const std::string_view> values) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        append_label(text, names[i], values[i]);
    }
    return label_set_of(std::move(text));
}

// Needs room for at most escaped.size() bytes, as an escape shrinks from two to one. Returns the
// end, unterminated. A backslash must have a byte after it: ++i is unchecked.
char* write_unescaped(char* out, std::string_view escaped) noexcept {
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        *out++ = escaped[i] == '\\' ? unescaped(escaped[++i]) : escaped[i];
    }
    return out;
}

void append_unescaped(std::string& out, std::string_view escaped) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            continue;
        }
        out.append(escaped.substr(run, i - run));
        out.push_back(unescaped(escaped[++i]));
        // Past both bytes of the escape, so an escaped backslash does not start another.
        run = i + 1;
    }
    out.append(escaped.substr(run));
}

bool is_valid_metric_name(std::string_view name) noexcept {
    if (name.empty() || !(is_name_start(name[0]) || name[0] == ':')) {
        return false;
    }
    for (char c : name) {
        if (!is_name_char(c) && c != ':') {
            return false;
        }
    }
    return true;
}

bool is_valid_label_name(std::string_view name) noexcept {
    // _a passes, __a does not; a colon is refused anywhere, unlike in metric names.
    if (name.empty() || !is_name_start(name[0]) || name.starts_with("__")) {
        return false;
    }
    for (char c : name) {
        if (!is_name_char(c)) {
            return false;
        }
    }
    return true;
}

} // namespace telvanor::registry
