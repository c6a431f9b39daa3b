#pragma once

#include "registry/snapshot.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::registry {

// Help text escaping: backslash and newline.
void append_escaped_help(std::string& out, std::string_view help);

// Label value escaping: backslash, newline and double quote.
void append_escaped_label_value(std::string& out, std::string_view value);

// The label set of these labels, in the order given, with its text rendered.
std::shared_ptr<const label_set> make_label_set(const std::vector<label>& labels);
// The same for labels given as names and values (as many as names), read in place.
std::shared_ptr<const label_set> make_label_set(std::span<const std::string> names,
                                                std::span<const std::string_view> values);

// Metric names: [a-zA-Z_:][a-zA-Z0-9_:]*. Label names: [a-zA-Z_][a-zA-Z0-9_]*, not "__..."
bool is_valid_metric_name(std::string_view name) noexcept;
bool is_valid_label_name(std::string_view name) noexcept;

} // namespace telvanor::registry
