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

// Parses the arguments after the program name; `invoked_as` is argv[0].
std::variant<arguments, early_exit> parse_command_line(std::string_view invoked_as,
                                                       std::span<const std::string> args);

std::string help_text(std::string_view invoked_as);

// 0 -> error, 1 -> warn, 2 -> info, 3 -> debug, 4 or more -> trace.
log::level level_for_verbosity(unsigned count) noexcept;

} // namespace telvanor::config
