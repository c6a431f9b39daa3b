#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace telvanor::test {

struct terminal_output {
    std::optional<int> status; // nothing if the program had to be killed
    std::string out;           // what it wrote to its standard output
};

// Runs `argv` (argv[0] a path) with standard output on a pseudo-terminal `columns` wide, in
// raw mode so that newlines arrive as written; standard input and error go to /dev/null. Waits
// up to `limit`, then kills it.
terminal_output run_on_terminal(const std::vector<std::string>& argv, unsigned short columns,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace telvanor::test
