/*
 * Works out how many processors this process may use: the size of its affinity mask, lowered to
 * the tightest CPU quota met on the way from its cgroup up to the root. A level whose quota can't
 * be read or parsed sets no limit. Nothing is cached, so each call reads the system anew.
 */
#include "runtime/worker_count.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>

namespace telvanor::runtime {

namespace {

std::optional<unsigned long long> parse_number(std::string_view text) {
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits followed by anything else are refused, not read as far as they go.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

unsigned affinity_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// The cgroup v2 path of this process: the "0::/path" line of /proc/self/cgroup.
std::optional<std::string> own_cgroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("0::"))
            return line.substr(3);
    return std::nullopt;
}

std::optional<unsigned> cgroup_quota() {
    auto group = own_cgroup();
    if (!group)
        return std::nullopt;
    // Walk up: a parent's quota limits its children as well.
    std::optional<unsigned> tightest;
    std::string path = *group;
    // For "/a/b" this tries /a/b, /a and then /; the test for the root follows the read, so the
    // root gets its turn too.
    while (true) {
        std::ifstream in("/sys/fs/cgroup" + path + "/cpu.max");
        std::string line;
        if (in && std::getline(in, line))
            if (auto quota = cpu_quota_from_cpu_max(line))
                tightest = tightest ? std::min(*tightest, *quota) : *quota;
        if (path.empty() || path == "/")
            break;
        auto slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return tightest;
}

} // namespace

std::optional<unsigned> cpu_quota_from_cpu_max(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    auto quota = parse_number(line.substr(0, space));
    // The word "max" is no number, so an unlimited quota ends as no quota.
    auto period = parse_number(line.substr(space + 1));
    if (!quota || !period || *period == 0)
        return std::nullopt;
    // 150000 over 100000 gives 249999 / 100000 = 2.
    return static_cast<unsigned>(std::max(1ull, (*quota + *period - 1) / *period));
}

unsigned available_parallelism() {
    unsigned count = affinity_count();
    if (auto quota = cgroup_quota())
        count = std::min(count, *quota);
    // hardware_concurrency() may return 0 when it can't tell.
    return std::max(1u, count);
}

} // namespace telvanor::runtime
