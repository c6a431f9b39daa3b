/*
 * Loads the configuration file in two stages, reading and then decoding, and wraps a failure of
 * either in context that tells which stage failed. decode_config offers the second stage alone,
 * for text already in memory.
 */
#include "config/config_loader.hpp"

#include "config/config_decoder.hpp"
#include "config/utf8.hpp"
#include "error/error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace telvanor::config {

namespace {

std::string read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw os_error(errno);
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may overwrite errno, so the code is saved first.
            int code = errno;
            ::close(fd);
            throw os_error(code);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked within the read stage, so bad UTF-8 is reported as a read failure and doesn't reach
    // the decoder.
    if (!is_valid_utf8(text))
        throw error("stream did not contain valid UTF-8");
    return text;
}

} // namespace

Config decode_config(std::string_view text) {
    return decode_config_document(text);
}

Config load_config(const std::string& path) {
    std::string text;
    try {
        text = read_whole_file(path);
    } catch (...) {
        // The context added last is the outermost message.
        throw current_error()
            .context("Couldn't read config file")
            .context("Couldn't read config file!");
    }
    try {
        return decode_config(text);
    } catch (...) {
        throw current_error()
            .context("Couldn't parse config file")
            .context("Couldn't read config file!");
    }
}

} // namespace telvanor::config
