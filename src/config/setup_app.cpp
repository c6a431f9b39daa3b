/*
 * Runs the start-up sequence: parse the arguments, install logging, load the configuration. Help,
 * version and usage errors leave through end_process before logging is set up.
 */
#include "config/setup_app.hpp"

#include "config/command_line.hpp"
#include "config/config_loader.hpp"
#include "config/terminal_width.hpp"
#include "error/error.hpp"
#include "log/dispatcher.hpp"

#include <cstdio>
#include <unistd.h>

namespace telvanor::config {

namespace {

[[noreturn]] void end_process(const config::early_exit& exit) {
    std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
    std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
    // _exit doesn't flush stdio buffers, so without these calls output could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // The worker threads are running: leave without running static destructors under them.
    ::_exit(exit.status);
}

} // namespace

Config setup_app(std::span<const std::string> args) {
    std::string_view invoked_as =
        args.empty() ? config::program_name : std::string_view(args.front());
    // subspan(1) on an empty span is undefined, hence the check. The width is taken from stdout
    // because the help text goes there.
    auto parsed = config::parse_command_line(invoked_as, args.empty() ? args : args.subspan(1),
                                             config::terminal_width(STDOUT_FILENO));
    if (auto* exit = std::get_if<config::early_exit>(&parsed))
        end_process(*exit);
    // end_process doesn't return, so parsed holds arguments here and std::get can't throw.
    const auto& arguments = std::get<config::arguments>(parsed);

    // A failed installation isn't fatal: start-up goes on after a message on stderr.
    if (log::install_dispatcher(config::level_for_verbosity(arguments.verbosity), STDOUT_FILENO))
        log::info("telvanor::config", "logging set up properly");
    else
        std::fputs("error setting up logging!\n", stderr);

    if (!arguments.config)
        throw error("no configuration file was given, which the command-line parser should have "
                    "caught");
    return load_config(*arguments.config);
}

} // namespace telvanor::config
