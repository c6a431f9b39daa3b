#pragma once

#include "log/log.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace telvanor::config {

inline constexpr std::string_view program_name = "telvanor";
inline constexpr std::string_view program_version = TELVANOR_VERSION;

struct arguments {
    std::optional<std::string> config;
    unsigned verbosity = 0; // occurrences of -v/--verbose, in any form and position
};

// Help, version and usage errors end the process: what to print and the exit status.
struct early_exit {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses the arguments after the program name; `invoked_as` is argv[0]. `help_width` is the
// width of the terminal the help screen goes to, if it goes to one.
std::variant<arguments, early_exit>
parse_command_line(std::string_view invoked_as, std::span<const std::string> args,
                   std::optional<std::size_t> help_width = std::nullopt);

// Without a width, lines are never wrapped (output to a pipe or a file). With one, wider lines
// are broken at spaces, and a help text continues in its aligned column.
std::string help_text(std::string_view invoked_as, std::optional<std::size_t> width = std::nullopt);

// 0 -> error, 1 -> warn, 2 -> info, 3 -> debug, 4 or more -> trace.
log::level level_for_verbosity(unsigned count) noexcept;

} // namespace telvanor::config
