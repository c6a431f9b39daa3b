#pragma once

#include "registry/snapshot.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace telvanor::exposition {

// The bodies a scrape can be written as. Their content types and encoders are chosen here, so
// a new format is added here, in an encoder of its own, and in the Accept rule that asks for it
// (metrics/exposition_choice).
enum class format { text, protobuf };

// The Prometheus text exposition format, version 0.0.4.
inline constexpr std::string_view text_content_type = "text/plain; version=0.0.4";
// Length-delimited io.prometheus.client.MetricFamily messages.
inline constexpr std::string_view protobuf_content_type =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

std::string_view content_type(format f) noexcept;

// The most that encode appends for `families` in format `f`. Room of this size made in `out`
// beforehand means encoding never reallocates, so the caller decides where the body lives.
std::size_t encoded_size_bound(format f, const registry::snapshot& families);

// Appends the families to `out` in format `f`, in the order given (a gathered snapshot is
// already ordered). Throws telvanor::error for a family without series or name, or of the
// untyped kind.
void encode(format f, const registry::snapshot& families, std::string& out);

} // namespace telvanor::exposition
