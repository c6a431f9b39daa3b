#pragma once

#include "support/process.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace telvanor::test {

// The whole text of a file.
std::string file_text(const std::string& path);

// A Prometheus on 127.0.0.1 with a data folder of its own, scraping one telvanor endpoint every
// second with the rules of `rules_path`, every group of them evaluated at each evaluation
// (every second) rather than at the group's own, slower interval; its features named in
// `features` turned on.
class prometheus_server {
public:
    prometheus_server(unsigned short daemon_port, const std::string& rules_path,
                      const std::vector<std::string>& features = {});

    // Waits until the server answers queries; false if it ended or `limit` passed.
    bool wait_until_ready(std::chrono::seconds limit);

    // The body of GET `path` with URL-encoded `query` parameters, or "" if the request failed.
    std::string get(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& query = {}) const;

    // The result of an instant query: status "success" and a value, or the error.
    boost::json::object query(const std::string& promql) const;

    std::string log() { return process_.err() + process_.out(); }

private:
    std::vector<std::string> arguments(const std::vector<std::string>& features) const;

    unsigned short port_;
    temp_file rules_;
    temp_file config_;
    child_process process_;
};

// The sample values of an instant vector query, by the value of `label`.
std::map<std::string, double> values_by(const boost::json::object& answer,
                                        const std::string& label);

} // namespace telvanor::test
