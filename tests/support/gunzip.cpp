/*
 * Unpacks gzip data held in memory, running zlib's inflate through a fixed chunk until it returns
 * something other than Z_OK.
 */
#include "support/gunzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace telvanor::test {

std::string gunzip(std::string_view packed) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK); // 16: a gzip header, not zlib's
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string plain;
    int rv = Z_OK;
    char chunk[64 * 1024];
    // Truncated input ends the loop too: unable to progress, inflate returns Z_BUF_ERROR, which
    // the check below reports.
    while (rv == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rv = inflate(&z, Z_NO_FLUSH);
        plain.append(chunk, sizeof chunk - z.avail_out);
    }
    EXPECT_EQ(rv, Z_STREAM_END) << "not a complete gzip member";
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&z);
    return plain;
}

} // namespace telvanor::test
