/*
 * Parses comma-separated header elements in place: the reading helpers take a string_view by
 * reference and advance it past what they consume, so one cursor moves through the whole field.
 * list_reader::next cuts out a name, runs read_parameter until the element ends, and picks out the
 * weight through weight_of. The parameters it returns go back through the same read_parameter when
 * parameter_says looks one up. Names, parameters and values are views into the caller's text, so
 * that text must outlive them.
 */
#include "http/header_list.hpp"

#include <algorithm>

namespace telvanor::http {

namespace {

void skip_space(std::string_view& rest) noexcept {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
}

bool take(std::string_view& rest, char c) noexcept {
    if (rest.empty() || rest.front() != c)
        return false;
    rest.remove_prefix(1);
    return true;
}

bool at_element_end(std::string_view rest) noexcept {
    return rest.empty() || rest.front() == ',';
}

std::string_view token(std::string_view& rest) noexcept {
    const auto end = std::find_if_not(rest.begin(), rest.end(), is_token_char);
    const std::string_view out(rest.data(), static_cast<std::size_t>(end - rest.begin()));
    rest.remove_prefix(out.size());
    return out;
}

// A token, or a quoted string with its quotes; empty when neither is there whole.
std::string_view parameter_value(std::string_view& rest) noexcept {
    if (rest.empty() || rest.front() != '"')
        return token(rest);
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        // Steps over the escaped character, so in `"a\"b"` the middle quote does not close the
        // string; a backslash at the very end runs the loop out and yields empty.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '"') {
            const std::string_view out = rest.substr(0, i + 1);
            rest.remove_prefix(i + 1);
            return out;
        }
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            break;
    }
    return {};
}

struct parameter {
    std::string_view name;
    std::string_view value; // as sent
};

enum class step { parameter, element_end, malformed };

// Reads `;name=value` with the blanks before and after the semicolon, or finds the element's
// end (a trailing semicolon included).
step read_parameter(std::string_view& rest, parameter& read) noexcept {
    skip_space(rest);
    if (at_element_end(rest))
        return step::element_end;
    if (!take(rest, ';'))
        return step::malformed;
    skip_space(rest);
    if (at_element_end(rest))
        return step::element_end;
    read.name = token(rest);
    if (read.name.empty() || !take(rest, '='))
        return step::malformed;
    read.value = parameter_value(rest);
    // Even an empty quoted string arrives here as two quote characters, so an empty value can only
    // mean a failed parse.
    return read.value.empty() ? step::malformed : step::parameter;
}

// A parameter value as sent, a token or a quoted string, against the plain text it must say.
bool value_says(std::string_view raw, std::string_view expected) noexcept {
    if (raw.empty() || raw.front() != '"')
        return raw == expected;
    std::size_t at = 0;
    // Starts after the opening quote and stops before the closing one. A backslash is stepped over
    // and the character after it compared, so `"a\"b"` says `a"b`.
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\')
            ++i;
        if (at == expected.size() || raw[i] != expected[at++])
            return false;
    }
    return at == expected.size();
}

} // namespace

std::optional<int> weight_of(std::string_view q) noexcept {
    if (q.empty() || (q[0] != '0' && q[0] != '1'))
        return std::nullopt;
    const int whole = q[0] - '0';
    q.remove_prefix(1);
    int thousandths = 0;
    if (!q.empty()) {
        if (q[0] != '.' || q.size() > 4)
            return std::nullopt;
        // Each digit weighs a tenth of the one before: `0.25` gives 2 * 100 + 5 * 10 = 250.
        int scale = 100;
        for (char c : q.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            thousandths += (c - '0') * scale;
            scale /= 10;
        }
    }
    const int weight = whole * full_weight + thousandths;
    // `1.5` gets this far as 1500 and is refused here, while `1.000` is exactly 1000.
    return weight > full_weight ? std::nullopt : std::optional<int>(weight);
}

// Only `name` is folded, and only its ASCII letters, so an upper-case letter in `lowercase` never
// matches.
bool same_name(std::string_view name, std::string_view lowercase) noexcept {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return name.size() == lowercase.size() &&
           std::equal(name.begin(), name.end(), lowercase.begin(),
                      [&](char x, char y) { return lower(x) == y; });
}

bool is_token_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<list_element> list_reader::next() noexcept {
    while (true) {
        skip_space(rest_);
        if (rest_.empty())
            return std::nullopt;
        if (take(rest_, ','))
            continue; // an empty element
        const char* const start = rest_.data();
        list_element element;
        bool parsed = !token(rest_).empty();
        if (parsed && take(rest_, '/'))
            parsed = !token(rest_).empty();
        element.name = std::string_view(start, static_cast<std::size_t>(rest_.data() - start));
        const char* const parameters = rest_.data();
        const char* parameters_end = nullptr; // where the weight begins
        parameter read;
        step next = parsed ? step::parameter : step::malformed;
        while (next == step::parameter) {
            // Taken before read_parameter skips blanks, so `text/html;level=1 ;q=0.5` yields the
            // parameters `;level=1` without the blank, and the weight 500.
            const char* const before = rest_.data();
            next = read_parameter(rest_, read);
            // Parameters after the weight extend the element; none of them matters here.
            if (next != step::parameter || parameters_end != nullptr || !same_name(read.name, "q"))
                continue;
            parameters_end = before;
            const auto weight = weight_of(read.value);
            if (!weight)
                next = step::malformed;
            // The 0 never reaches a caller: a refused weight has already set the step to
            // malformed, which drops the element.
            element.weight = weight.value_or(0);
        }
        if (next == step::element_end) {
            element.parameters = std::string_view(
                parameters, static_cast<std::size_t>(
                                (parameters_end ? parameters_end : rest_.data()) - parameters));
            return element;
        }
        malformed_ = true;
        // Stops at the comma, which the next turn takes as an empty element. With no comma left,
        // find gives npos and min limits the cut to what remains; remove_prefix beyond the end is
        // undefined.
        rest_.remove_prefix(std::min(rest_.size(), rest_.find(',')));
    }
}

bool parameter_says(std::string_view parameters, std::string_view name,
                    std::string_view expected) noexcept {
    bool says = false;
    parameter read;
    // Runs on after a match, as a later parameter of the same name replaces the earlier result,
    // even with false.
    while (read_parameter(parameters, read) == step::parameter)
        if (same_name(read.name, name))
            says = value_says(read.value, expected);
    return says;
}

} // namespace telvanor::http
