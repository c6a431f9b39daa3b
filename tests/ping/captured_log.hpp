#pragma once

#include <string>

namespace telvanor::ping::test {

// Routes this test program's log records, at every level, into a file, from the first call on
// (the dispatcher is installed once per process). Returns everything logged so far.
std::string captured_log();

} // namespace telvanor::ping::test
