#include "captured_log.hpp"

#include "log/dispatcher.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace telvanor::ping::test {

namespace {

// Never destroyed: the exit handler that removes the file runs after static destructors
// registered before it, and still needs the name.
const std::string& log_path() {
    static const std::string& path = *[] {
        auto* pattern = new std::string(
            (std::filesystem::temp_directory_path() / "telvanor-ping-log-XXXXXX").string());
        int fd = ::mkstemp(pattern->data());
        if (fd < 0 || !log::install_dispatcher(log::level::trace, fd))
            ADD_FAILURE() << "cannot capture the log";
        std::atexit([] { std::filesystem::remove(log_path()); });
        return pattern;
    }();
    return path;
}

} // namespace

std::string captured_log() {
    std::ifstream in(log_path());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace telvanor::ping::test
