/*
 * Runs a program on a pseudo-terminal and captures what it prints. The child wires up its
 * descriptors and executes the program, while the parent closes its own copy of the terminal end,
 * so that reading fails once the last holder has closed it. Output is drained before the child is
 * waited for, because a full terminal buffer would block its writes.
 */
#include "support/terminal_run.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace telvanor::test {

terminal_output run_on_terminal(const std::vector<std::string>& argv, unsigned short columns,
                                std::chrono::milliseconds limit) {
    termios mode{};
    ::cfmakeraw(&mode);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int controller = -1;
    int terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, &mode, &size) != 0)
        throw std::runtime_error("openpty failed");
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(controller);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer after the last argument; if it fails, the child exits with
        // 127.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(terminal);

    terminal_output result;
    // One deadline covers both reading and waiting, so time spent on output shortens the wait for
    // exit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{controller, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = ::read(controller, buffer, sizeof buffer);
        if (n > 0)
            result.out.append(buffer, static_cast<std::size_t>(n));
        else if (!(n < 0 && errno == EINTR))
            break; // EIO once the program has closed its end
    }
    ::close(controller);

    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, which lets the loop check the
    // deadline.
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code, so its status stays empty too.
    if (WIFEXITED(raw))
        result.status = WEXITSTATUS(raw);
    return result;
}

} // namespace telvanor::test
