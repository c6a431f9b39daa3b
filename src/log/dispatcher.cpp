/*
 * Turns records into timestamped lines and writes them to one process-wide descriptor. Until
 * install_dispatcher has run, dispatch returns without output. After that, each call formats its
 * line on the calling thread, writes it under a shared lock and, if the write fails, sends a
 * report to standard error.
 */
#include "log/dispatcher.hpp"

#include "error/error.hpp"

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <mutex>
#include <unistd.h>

namespace telvanor::log {

namespace {

struct dispatcher {
    int fd = -1;
    // Serialises whole lines, so records from different threads never interleave.
    std::mutex output_lock;
};

dispatcher& the_dispatcher() {
    static dispatcher* d = new dispatcher; // never destroyed: records may come during exit
    return *d;
}

std::atomic<bool> installed{false};

// Writes all of `bytes`; returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes straight to standard error rather than through dispatch, so a failing output cannot cause
// further records; a failure here is ignored.
void report_failed_write(std::string_view line, level l, std::string_view target,
                         std::string_view message, int code) {
    std::string_view shown = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    std::string report = fmt::format(
        "Error performing logging.\n\tattempted to log: {}\n\trecord: Record {{ level: {}, "
        "target: \"{}\", message: \"{}\" }}\n\tlogging error: {}",
        shown, level_name(l), target, message, os_error(code).message());
    (void)write_all(STDERR_FILENO, report);
}

} // namespace

std::string_view level_name(level l) noexcept {
    switch (l) {
    case level::error:
        return "ERROR";
    case level::warn:
        return "WARN";
    case level::info:
        return "INFO";
    case level::debug:
        return "DEBUG";
    case level::trace:
        return "TRACE";
    case level::off:
        break;
    }
    return "OFF";
}

std::string format_line(const std::tm& local_time, level l, std::string_view message) {
    std::array<char, 32> stamp{};
    std::size_t n = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local_time);
    std::string line;
    // The brackets, space and newline take 6 characters and the longest level name 5, so 12 covers
    // them: a 19-character stamp, INFO and "hello" need 34 of the 36 reserved.
    line.reserve(n + message.size() + 12);
    line += '[';
    line.append(stamp.data(), n);
    line += "][";
    line += level_name(l);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

bool install_dispatcher(level max, int fd) {
    bool expected = false;
    // The exchange lets one caller through even when several threads install at once.
    if (!installed.compare_exchange_strong(expected, true))
        return false;
    tzset(); // localtime_r alone need not read the time zone
    the_dispatcher().fd = fd;
    // max_level starts at off, so emit drops records from error to trace until this store.
    max_level.store(max, std::memory_order_release);
    return true;
}

void dispatch(level l, std::string_view target, std::string_view message) {
    if (!installed.load(std::memory_order_acquire))
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = format_line(local, l, message);

    dispatcher& d = the_dispatcher();
    int failure;
    {
        // The line is already built, so the lock is held only for the write.
        std::lock_guard lock(d.output_lock);
        failure = write_all(d.fd, line);
    }
    if (failure != 0)
        report_failed_write(line, l, target, message, failure);
}

} // namespace telvanor::log
