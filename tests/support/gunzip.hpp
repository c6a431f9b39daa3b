#pragma once

#include <string>
#include <string_view>

namespace telvanor::test {

// The bytes of a gzip member, decompressed by zlib (another implementation than the one the
// program compresses with). Fails the running test, returning what was decoded, when
// `packed` is not one complete gzip member.
std::string gunzip(std::string_view packed);

} // namespace telvanor::test
