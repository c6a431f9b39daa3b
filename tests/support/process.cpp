/*
 * Starts and watches child processes for tests, and supplies temporary files and loopback ports. A
 * child's output gathers in two strings, topped up from non-blocking pipes whenever the object is
 * waited on or queried. Its status is stored once it has been reaped; from then on the PID is
 * neither signalled nor waited for again, since the system may reuse it.
 */
#include "support/process.hpp"

#include "support/loopback.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace telvanor::test {

namespace {

int decode_status(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    // Follows the shell's convention: a child ended by SIGKILL gives 128 + 9 = 137.
    return 128 + WTERMSIG(raw);
}

void read_available(int fd, std::string& into) {
    if (fd < 0)
        return;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Reached at end of file, or when the non-blocking pipe has nothing pending.
        return;
    }
}

} // namespace

child_process::child_process(std::vector<std::string> argv, void (*before_exec)()) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe descriptors out of the new program; the copies dup2 makes on 1
    // and 2 lack the flag and survive.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        // Runs after the redirection, so anything it prints lands in the captured streams.
        if (before_exec)
            before_exec();
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        // execv needs the null at the end. Should it fail, the child leaves with 127 through
        // _exit, which skips the exit handlers and buffers inherited from the parent.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

child_process::~child_process() {
    if (!status_ && pid_ > 0)
        stop();
    if (out_fd_ >= 0)
        ::close(out_fd_);
    if (err_fd_ >= 0)
        ::close(err_fd_);
}

void child_process::drain() {
    read_available(out_fd_, out_);
    read_available(err_fd_, err_);
}

std::optional<int> child_process::wait_for(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // The status is polled before the deadline is checked, so a limit of zero still makes one
    // attempt.
    while (!status_) {
        int raw = 0;
        pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = decode_status(raw);
            break;
        }
        // Emptied while waiting, or a child that fills its pipe would block in write and not end.
        drain();
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Collects what the child wrote between the last read and its end.
    drain();
    return status_;
}

int child_process::stop(int signal) {
    if (!status_) {
        ::kill(pid_, signal);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = decode_status(raw);
    }
    drain();
    return *status_;
}

const std::string& child_process::out() {
    drain();
    return out_;
}

const std::string& child_process::err() {
    drain();
    return err_;
}

bool child_process::wait_for_text(const std::string& (child_process::*stream)(),
                                  const std::string& text, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while ((this->*stream)().find(text) == std::string::npos) {
        // The child may have written the text just before ending, after the search above, so the
        // stream is searched once more before giving up.
        if (wait_for(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= until)
            return (this->*stream)().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool child_process::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    return wait_for_text(&child_process::out, text, limit);
}

bool child_process::wait_for_error(const std::string& text, std::chrono::milliseconds limit) {
    return wait_for_text(&child_process::err, text, limit);
}

std::string daemon_path() {
    return TELVANOR_BINARY;
}

temp_file::temp_file(const std::string& content, const std::string& name) {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "telvanor-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone opens it by path.
    std::ofstream(path_, std::ios::binary) << content;
}

temp_file::~temp_file() {
    std::error_code ignored;
    // The overload taking an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::filesystem::remove_all(dir_, ignored);
}

unsigned short free_tcp_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reports. Closing
    // releases it, so another process can take it before the caller does.
    auto addr = loopback_address(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool port_accepts(unsigned short port) {
    // This is a real connection: the server sees a client that connects and leaves without sending
    // anything.
    int fd = connect_to_loopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace telvanor::test
