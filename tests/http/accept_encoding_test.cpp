#include "http/accept_encoding.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace telvanor::http {
namespace {

TEST(AcceptEncoding, GzipOnlyWhereTheClientWeighsItAboveZero) {
    struct weighing {
        std::string_view field;
        bool gzip;
    };
    const weighing cases[] = {
        {"", false},
        {"gzip", true},
        {"GZip", true},
        {"x-gzip", true},
        {"deflate, gzip", true},
        {"gzip, deflate, br", true}, // what curl --compressed sends
        {"deflate, br", false},
        {"br;q=1.0,gzip;q=0.8,*;q=0.1", true}, // what a Prometheus scrape sends, in effect
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip ; Q=0.001", true},
        {"gzip;q=1", true},
        {"gzip;q=1.000", true},
        {"gzip;q=0.5", true},
        {"*", true},
        {"*;q=0", false},
        {"*, gzip;q=0", false},      // the named coding outranks the wildcard
        {"gzip;q=0, *", false},      // in either order
        {"identity;q=0.5, *", true}, // gzip comes in through the wildcard
        {"identity", false},
        {"gzip;q=0.5, identity", false}, // identity preferred
        {"gzip, identity;q=0.5", true},
        {"gzip;q=0.5, identity;q=0.5", true},
        {"gzip;q=2", false}, // out of range: the element does not count
        {"gzip;q=0.1234", false},
        {"gzip;q=", false},
        {"gzip;q=x", false},
        {"gzip;level=9", true}, // other parameters do not matter
        {" , ,gzip,", true},
        {"gzipped", false},
        {"gzip;q=0.8, gzip;q=0", true}, // the first weight of a coding counts
        // Elements outside the lists' grammar do not count; those around them do.
        {"gzip;level", false},
        {"gzip;q = 0.5", false},
        {"gzip;q=0.5 x", false},
        {"gzip;;q=0.5", false},
        {"gzip;level, deflate, x-gzip;q=0.5", true},
        {"gzip;x=\"a,b\", identity;q=0.5", true}, // a quoted comma ends no element
        {"gzip/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accepts_gzip(c.field), c.gzip) << '"' << c.field << '"';
}

} // namespace
} // namespace telvanor::http
