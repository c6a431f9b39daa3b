#pragma once

#include <string>

namespace telvanor::test {

// What `promtool check metrics` makes of a scrape body.
struct promtool_verdict {
    int status; // 0 clean, 3 lint findings, 1 unparsable; -1 when promtool did not run
    std::string output;
};

promtool_verdict promtool_check(const std::string& body);

} // namespace telvanor::test
