/*
 * Runs a real Prometheus as a child process and reads it back over HTTP with curl. Construction
 * writes the rules and a configuration to temporary files and starts the server, and
 * wait_until_ready has to succeed before queries are of use. After that, query sends PromQL
 * through get, and values_by turns the parsed answer into a map that tests can compare.
 */
#include "prometheus_server.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace telvanor::test {

using namespace std::chrono_literals;

namespace {

std::string rules_evaluated_every_second(const std::string& path) {
    // The word boundary leaves longer keys alone: `interval: 30s` becomes `interval: 1s`, while
    // `evaluation_interval: 30s` stays, as an underscore is a word character.
    return std::regex_replace(file_text(path), std::regex(R"(\binterval: \w+)"), "interval: 1s");
}

} // namespace

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Members are initialised in declaration order and build on each other: config_ names the path of
// rules_, and the command line of process_ takes port_ and config_.
prometheus_server::prometheus_server(unsigned short daemon_port, const std::string& rules_path,
                                     const std::vector<std::string>& features)
    : port_(free_tcp_port()), rules_(rules_evaluated_every_second(rules_path), "rules.yml"),
      config_("global:\n"
              "  scrape_interval: 1s\n"
              "  evaluation_interval: 1s\n"
              "rule_files:\n"
              "  - '" +
                  rules_.path() +
                  "'\n"
                  "scrape_configs:\n"
                  "  - job_name: telvanor\n"
                  "    static_configs:\n"
                  "      - targets: ['127.0.0.1:" +
                  std::to_string(daemon_port) + "']\n",
              "prometheus.yml"),
      process_(arguments(features)) {}

bool prometheus_server::wait_until_ready(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_.wait_for(0ms))
            return false;
        if (get("/-/ready").find("Ready") != std::string::npos)
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::string
prometheus_server::get(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& query) const {
    // With -G the encoded pairs go into the URL's query string. Without -f curl exits 0 on an HTTP
    // error too, so Prometheus's JSON error body still reaches query.
    std::vector<std::string> args{"/usr/bin/curl", "-sS", "--max-time", "10", "-G"};
    for (const auto& [name, value] : query) {
        args.push_back("--data-urlencode");
        args.push_back(name + "=" + value);
    }
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    child_process curl(args);
    if (curl.wait_for(20s) != 0)
        return {};
    return curl.out();
}

boost::json::object prometheus_server::query(const std::string& promql) const {
    std::string body = get("/api/v1/query", {{"query", promql}});
    boost::system::error_code failed;
    auto parsed = boost::json::parse(body, failed);
    // Gives callers a status to test even when the body is empty or not JSON.
    if (failed || !parsed.is_object())
        return {{"status", "unparsable"}, {"error", body}};
    return parsed.as_object();
}

std::vector<std::string>
prometheus_server::arguments(const std::vector<std::string>& features) const {
    std::vector<std::string> args{
        "/usr/bin/prometheus", "--config.file=" + config_.path(),
        "--storage.tsdb.path=" +
            (std::filesystem::path(config_.path()).parent_path() / "data").string(),
        "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
    for (const auto& feature : features)
        args.push_back("--enable-feature=" + feature);
    return args;
}

// The sample values of an instant vector query, by the value of `label`.
std::map<std::string, double> values_by(const boost::json::object& answer,
                                        const std::string& label) {
    std::map<std::string, double> values;
    if (answer.at("status") != "success")
        return values;
    for (const auto& sample : answer.at("data").at("result").as_array()) {
        const auto& metric = sample.at("metric").as_object();
        auto text = sample.at("value").as_array().at(1).as_string();
        auto found = metric.find(label);
        // A value is a pair such as [1700000000, "0.5"] with the number as text; stod reads "NaN"
        // too. Samples lacking the label share the key "", and a later sample with the same key
        // overwrites the earlier.
        values[found == metric.end() ? "" : std::string(found->value().as_string())] =
            std::stod(std::string(text));
    }
    return values;
}

} // namespace telvanor::test
