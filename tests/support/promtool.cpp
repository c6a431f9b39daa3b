/*
 * Saves a scrape body to a temporary file and has promtool read it through a shell, which merges
 * standard error into the output.
 */
#include "support/promtool.hpp"

#include "support/process.hpp"

#include <chrono>

namespace telvanor::test {

promtool_verdict promtool_check(const std::string& body) {
    temp_file saved(body, "scrape.txt");
    child_process promtool(
        {"/bin/sh", "-c", "promtool check metrics < '" + saved.path() + "' 2>&1"});
    auto status = promtool.wait_for(std::chrono::seconds(120));
    return {status.value_or(-1), promtool.out()};
}

} // namespace telvanor::test
