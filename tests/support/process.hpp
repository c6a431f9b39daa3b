#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace telvanor::test {

// A child process with its standard output and error captured through pipes. Only this
// process's own children are ever signalled, by PID.
class child_process {
public:
    // Starts `argv[0]` (a path) with the given arguments. `before_exec` runs in the child
    // between fork and exec (for example to lower a resource limit or drop a capability).
    explicit child_process(std::vector<std::string> argv, void (*before_exec)() = nullptr);
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process(); // kills and reaps the child if it still runs

    pid_t pid() const noexcept { return pid_; }

    // Waits up to `limit` for the child to end; returns its exit status, or 128 + signal,
    // or nothing when it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

    // Sends SIGKILL (or `signal`) and reaps the child; returns what wait_for would.
    int stop(int signal = 9);

    // Everything read from the child so far (reads whatever is pending without blocking).
    const std::string& out();
    const std::string& err();

    // Waits until standard output holds `text` (or the child ends, or `limit` passes).
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
    bool wait_for_error(const std::string& text, std::chrono::milliseconds limit);

private:
    void drain();
    bool wait_for_text(const std::string& (child_process::*stream)(), const std::string& text,
                       std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

// The daemon binary under test.
std::string daemon_path();

// A file with the given content in a fresh temporary directory; removed on destruction.
class temp_file {
public:
    explicit temp_file(const std::string& content, const std::string& name = "telvanor.toml");
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file();
    const std::string& path() const noexcept { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_tcp_port();

// Whether a TCP connection to 127.0.0.1:`port` is accepted right now.
bool port_accepts(unsigned short port);

} // namespace telvanor::test
