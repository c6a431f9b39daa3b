/*
 * Interprets the command line and builds the texts for help, version and usage errors.
 * parse_command_line walks the arguments once and returns either the collected arguments or an
 * early_exit; it prints nothing itself and leaves ending the process to the caller. help_text lays
 * out its lines through append_entry and append_line, so wrapping happens in one place.
 * level_for_verbosity maps the counted flags to a log level.
 */
#include "config/command_line.hpp"

#include "config/text_wrap.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace telvanor::config {

namespace {

constexpr std::string_view description =
    "Pings configured hosts in a configurable intervals and labels, and exposes metrics for "
    "prometheus.";
constexpr std::string_view authors = "The telvanor developers";

// Every help text starts in this column, the further lines of a text too.
constexpr std::size_t help_column = 21;

// Reduces argv[0] to its last path component: "/usr/bin/telvanor" gives "telvanor". An empty path
// or one ending in '/' falls back to program_name. The result may point into path, which must
// outlive it.
std::string_view file_name(std::string_view path) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.empty() ? program_name : name;
}

std::string usage_line(std::string_view invoked_as) {
    return fmt::format("{} [FLAGS] <config>", file_name(invoked_as));
}

// Appends `line` and a newline, wrapped to `width` if there is one.
void append_line(std::string& out, std::string_view line, std::optional<std::size_t> width,
                 std::size_t indent) {
    out += width ? wrap_line(line, *width, indent) : std::string(line);
    out += '\n';
}

void append_entry(std::string& out, std::string_view name, std::string_view help,
                  std::optional<std::size_t> width) {
    std::string line = fmt::format("    {}", name);
    // Pads the name up to the help column: "    -h, --help" is 14 characters and gets 7 spaces. A
    // name that reaches the column still gets one space, and the comparison keeps the unsigned
    // subtraction from wrapping.
    line.append(help_column > line.size() ? help_column - line.size() : 1, ' ');
    for (char c : help) {
        if (c == '\n') {
            // A newline in the help text flushes the current line, and the next one starts with
            // blank padding in place of the name.
            append_line(out, line, width, help_column);
            line.assign(help_column, ' ');
        } else {
            line += c;
        }
    }
    append_line(out, line, width, help_column);
}

early_exit usage_error(std::string_view invoked_as, std::string_view fault) {
    return early_exit{
        1,
        {},
        fmt::format("error: {}\n\nUSAGE:\n    {}\n\nFor more information try --help\n", fault,
                    usage_line(invoked_as))};
}

early_exit unexpected(std::string_view invoked_as, std::string_view argument) {
    return usage_error(invoked_as,
                       fmt::format("Found argument '{}' which wasn't expected, or isn't valid in "
                                   "this context",
                                   argument));
}

} // namespace

std::string help_text(std::string_view invoked_as, std::optional<std::size_t> width) {
    std::string out;
    append_line(out, fmt::format("{} {}", program_name, program_version), width, 0);
    append_line(out, authors, width, 0);
    append_line(out, description, width, 0);
    out += "\nUSAGE:\n";
    append_line(out, fmt::format("    {}", usage_line(invoked_as)), width, 4);
    out += "\nFLAGS:\n";
    append_entry(out, "-h, --help", "Prints help information", width);
    append_entry(out, "-v, --verbose",
                 "Be verbose (you can add this up to 4 times for more logs).\n"
                 "    By default, only errors are logged, so no output is a good thing.",
                 width);
    append_entry(out, "-V, --version", "Prints version information", width);
    out += "\nARGS:\n";
    append_entry(out, "<config>", "Set config file", width);
    return out;
}

std::variant<arguments, early_exit> parse_command_line(std::string_view invoked_as,
                                                       std::span<const std::string> args,
                                                       std::optional<std::size_t> help_width) {
    arguments parsed;
    bool only_positionals = false;
    // Accepts one positional; a second is reported as unexpected.
    auto take_positional = [&](const std::string& value) -> std::optional<early_exit> {
        if (parsed.config)
            return unexpected(invoked_as, value);
        parsed.config = value;
        return std::nullopt;
    };

    // Arguments are handled left to right, and the first help, version or fault ends the parse:
    // "-h --bogus" yields the help text, "--bogus -h" a usage error.
    for (const std::string& arg : args) {
        std::optional<early_exit> fault;
        // only_positionals is tested first, so after "--" even "-v" or a second "--" is taken as
        // the config path. A lone "-" and an empty string also count as positionals.
        if (only_positionals || arg == "-" || !arg.starts_with('-')) {
            fault = take_positional(arg);
        } else if (arg == "--") {
            only_positionals = true;
        } else if (arg.starts_with("--")) {
            std::string_view name = std::string_view(arg).substr(2);
            if (name == "help")
                return early_exit{0, help_text(invoked_as, help_width), {}};
            if (name == "version")
                return early_exit{0, fmt::format("{} {}\n", program_name, program_version), {}};
            if (name == "verbose")
                ++parsed.verbosity;
            else
                fault = unexpected(invoked_as, arg);
        } else {
            // Short flags may be bundled: "-vvv" adds 3, and "-vx" is reported as "-x".
            for (char flag : std::string_view(arg).substr(1)) {
                if (flag == 'h')
                    return early_exit{0, help_text(invoked_as, help_width), {}};
                if (flag == 'V')
                    return early_exit{0, fmt::format("{} {}\n", program_name, program_version), {}};
                if (flag != 'v') {
                    fault = unexpected(invoked_as, fmt::format("-{}", flag));
                    break;
                }
                ++parsed.verbosity;
            }
        }
        if (fault)
            return *fault;
    }
    // Tested only after the loop, so help and version work without a config.
    if (!parsed.config)
        return usage_error(invoked_as,
                           "The following required arguments were not provided:\n    <config>");
    return parsed;
}

log::level level_for_verbosity(unsigned count) noexcept {
    constexpr log::level levels[] = {log::level::error, log::level::warn, log::level::info,
                                     log::level::debug, log::level::trace};
    // The clamp keeps the index inside the table: a count of 7 becomes 4, which is trace.
    return levels[std::min<std::size_t>(count, std::size(levels) - 1)];
}

} // namespace telvanor::config
