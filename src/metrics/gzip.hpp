#pragma once

#include <string>
#include <string_view>

namespace telvanor::metrics {

// `plain` as a gzip member (RFC 1952), compressed at the fastest level: a scrape body is
// compressed once per request, and its repetitive lines shrink many times over even there.
// Throws telvanor::error if the compressor fails.
std::string gzip_compress(std::string_view plain);

} // namespace telvanor::metrics
