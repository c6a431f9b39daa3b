/*
 * Turns a TOML configuration file into a Config, or throws an error that says what is wrong and,
 * where known, at which key and position. load_config reads the whole file, checks its encoding
 * and hands the text to decode_config, which parses it and runs one decoder for each known
 * top-level key that is present. The decoders build a key path and throw through shared helpers,
 * so their messages have one form. Other top-level keys are not looked at. On the way out,
 * load_config wraps the error in context that tells a read failure from a parse failure.
 */
#include "config/config_loader.hpp"

#include "config/address_syntax.hpp"
#include "config/utf8.hpp"
#include "error/error.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <toml++/toml.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace telvanor::config {

namespace {

// How a found value is named in a type fault: "integer `5`", "string \"x\"", "map", ...
std::string describe(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::integer:
        return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean:
        return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::string:
        return fmt::format("string {:?}", node.as_string()->get());
    case toml::node_type::array:
        return "sequence";
    case toml::node_type::table:
        return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
        return "datetime";
    case toml::node_type::none:
        break;
    }
    return "unit value";
}

bool is_bare_key(std::string_view key) {
    return !key.empty() &&
           key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                 "0123456789_-") == std::string_view::npos;
}

std::string key_path(std::initializer_list<std::string_view> keys) {
    std::string path;
    for (std::string_view key : keys) {
        if (!path.empty())
            path += '.';
        path += is_bare_key(key) ? std::string(key) : fmt::format("{:?}", key);
    }
    return path;
}

// Being noreturn, it can end a function such as decode_resolution without a return value after it.
[[noreturn]] void fail_at(std::string_view what, const std::string& path,
                          const toml::source_region& at) {
    throw error(fmt::format("{} for key `{}` at line {} column {}", what, path, at.begin.line,
                            at.begin.column));
}

[[noreturn]] void wrong_type(const toml::node& found, std::string_view expected,
                             const std::string& path) {
    fail_at(fmt::format("invalid type: {}, expected {}", describe(found), expected), path,
            found.source());
}

boost::asio::ip::tcp::endpoint decode_listener(const toml::node& node) {
    const std::string path = key_path({"listener"});
    if (!node.is_string())
        wrong_type(node, "socket address", path);
    auto endpoint = parse_socket_address(node.as_string()->get());
    if (!endpoint)
        fail_at("invalid IP address syntax", path, node.source());
    return *endpoint;
}

rtt_resolution decode_resolution(const toml::node& node) {
    const std::string path = key_path({"rtt_resolution"});
    constexpr std::string_view accepted = "\"ms\" or \"us\"";
    if (!node.is_string())
        wrong_type(node, accepted, path);
    const std::string& text = node.as_string()->get();
    if (text == "ms")
        return rtt_resolution::milliseconds;
    if (text == "us")
        return rtt_resolution::microseconds;
    fail_at(fmt::format("invalid value: {}, expected {}", describe(node), accepted), path,
            node.source());
}

label_map decode_labels(const toml::node& node, std::string_view host_key) {
    if (!node.is_table())
        wrong_type(node, "a map", key_path({"hosts", host_key}));
    label_map labels;
    for (const auto& [name, value] : *node.as_table()) {
        if (!value.is_string())
            wrong_type(value, "a string", key_path({"hosts", host_key, name.str()}));
        labels.emplace(name.str(), value.as_string()->get());
    }
    return labels;
}

std::unordered_map<boost::asio::ip::address, label_map> decode_hosts(const toml::node& node) {
    if (!node.is_table())
        wrong_type(node, "a map", key_path({"hosts"}));
    // Two spellings of one IPv6 address are one host: the entry written last in the file wins.
    std::unordered_map<boost::asio::ip::address, label_map> hosts;
    // toml++ walks a table in key order, not file order, so the position of the entry kept so far
    // is needed to tell which was written last.
    std::unordered_map<boost::asio::ip::address, toml::source_position> written_at;
    for (const auto& [key, value] : *node.as_table()) {
        auto address = parse_ip_address(key.str());
        if (!address)
            fail_at("invalid IP address syntax", key_path({"hosts", key.str()}), key.source());
        // Decoded before the duplicate test, so a fault in an entry that is about to be dropped is
        // still reported.
        label_map labels = decode_labels(value, key.str());
        auto [seen, fresh] = written_at.try_emplace(*address, key.source().begin);
        if (!fresh && key.source().begin < seen->second)
            continue;
        seen->second = key.source().begin;
        hosts.insert_or_assign(*address, std::move(labels));
    }
    return hosts;
}

toml::table parse_document(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw error(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                                e.source().begin.column));
    }
}

std::string read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw os_error(errno);
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            int code = errno;
            ::close(fd);
            throw os_error(code);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole text, since a multi-byte character can straddle two reads of the
    // buffer.
    if (!is_valid_utf8(text))
        throw error("stream did not contain valid UTF-8");
    return text;
}

} // namespace

Config decode_config(std::string_view text) {
    toml::table root = parse_document(text);
    const toml::node* listener = root.get("listener");
    const toml::node* hosts = root.get("hosts");
    const toml::node* resolution = root.get("rtt_resolution");

    // Faults inside present fields are found in document order, missing fields after them.
    Config config;
    // The decoders are collected first and run after sorting. The node pointers lead into root and
    // the closures refer to locals, so neither may outlive this call.
    std::vector<std::pair<const toml::node*, std::function<void()>>> present;
    if (listener)
        present.emplace_back(listener, [&] { config.listener = decode_listener(*listener); });
    if (hosts)
        present.emplace_back(hosts, [&] { config.hosts = decode_hosts(*hosts); });
    if (resolution)
        present.emplace_back(resolution,
                             [&] { config.resolution = decode_resolution(*resolution); });
    std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin < b.first->source().begin;
    });
    for (const auto& [node, decode] : present)
        decode();
    // A bad rtt_resolution is thus reported ahead of an absent listener. An absent rtt_resolution
    // is no fault and keeps the default from Config.
    if (!listener)
        throw error("missing field `listener`");
    if (!hosts)
        throw error("missing field `hosts`");
    return config;
}

Config load_config(const std::string& path) {
    std::string text;
    // Reading and decoding have separate try blocks because their middle message differs. The
    // context added last is the outermost, and it is the same for both.
    try {
        text = read_whole_file(path);
    } catch (...) {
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
