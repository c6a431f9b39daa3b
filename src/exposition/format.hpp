#pragma once

#include "registry/registry.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace telvanor::exposition {

// The bodies a scrape can be written as. Their content types and encoders are chosen here, so
// a new format is added here, in an encoder of its own, and in the Accept rule that asks for it
// (metrics/exposition_choice).
enum class format { text, protobuf };

// Which layouts a histogram that keeps exponential buckets is sent in, in protobuf: both its
// classic and its exponential buckets, or the exponential ones alone (with sum and count),
// for a scraper that keeps only the native histogram and would decode the classic buckets
// just to drop them. A histogram without exponential buckets always keeps its classic ones,
// and the text, which has no native histograms, always carries the classic buckets.
enum class histogram_layouts { both, native_only };

// The Prometheus text exposition format, version 0.0.4.
inline constexpr std::string_view text_content_type = "text/plain; version=0.0.4";
// Length-delimited io.prometheus.client.MetricFamily messages.
inline constexpr std::string_view protobuf_content_type =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

std::string_view content_type(format f) noexcept;

// Makes room for `capacity` characters in all in `body`, keeping what it holds.
using make_room = void (*)(std::string& body, std::size_t capacity);

// Appends every family `source` holds to `out` in format `f`, ascending by name, its
// histograms in `layouts` when `f` is protobuf. Both formats are written while the registry
// is gathered, each series as it is collected, with no snapshot of them all. The text makes
// its room with `room`, so the caller decides where the body lives; protobuf grows `out` as
// it goes. Throws telvanor::error for a family without series or name, or of the untyped
// kind.
void encode(format f, histogram_layouts layouts, const registry::registry& source, std::string& out,
            make_room room);

} // namespace telvanor::exposition
