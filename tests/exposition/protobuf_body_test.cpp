#include "error/error.hpp"
#include "exposition/protobuf_encoder.hpp"
#include "exposition/text_encoder.hpp"
#include "metrics/self_metrics.hpp"
#include "registry/registry.hpp"
#include "support/protobuf_check.hpp"
#include "support/protobuf_snapshot.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::exposition {
namespace {

const std::vector<double> ping_bounds = {0.125, 0.25, 0.5, 1,   1.5, 2,    2.5,  5,   7.5, 10,
                                         15,    20,   25,  30,  35,  40,   45,   50,  55,  60,
                                         65,    70,   75,  80,  90,  100,  125,  150, 175, 200,
                                         250,   300,  400, 500, 750, 1000, 2000, 4000};

std::vector<double> busy_values() {
    std::vector<double> values(100, 0.0);
    values.insert(values.end(), 200, 1.0);
    values.insert(values.end(), 20'000, 20.0);
    return values;
}

// The program's four families as a scrape sees them, the ping histogram keeping exponential
// buckets of schema 3 beside its classic ones; label values that need escaping in the text.
class ProtobufBody : public ::testing::Test {
protected:
    ProtobufBody() {
        self_.requests().inc();
        self_.requests().inc();
        const std::string_view all[] = {"all"};
        self_.request_seconds().with_labels(all).observe(0.0042);
        self_.request_seconds().with_labels(all).observe(12);
        self_.body_size().set(123456);
        auto& ping = registry_.register_histogram(
            "ping_rtt_milliseconds", "The ping round trip time in milliseconds", ping_bounds,
            {"device", "expected", "interface", "ip", "severity", "team", "vantage"},
            registry::native_layout{3, 0.5, 5000});
        const std::vector<std::vector<std::string_view>> hosts = {
            {"router \"a\"", "up", "eth0", "10.0.0.1", "page", "net\\ops", "fra\nmuc"},
            {"quiet", "down", "", "10.0.0.2", "", "", "ü"},
            {"switch", "up", "eth1", "::1", "ticket", "net", "fra"},
            {"uplink", "up", "xe-0/0/1", "10.0.0.4", "page", "net", "fra"},
        };
        const std::vector<std::vector<double>> values = {
            {0,  0,   1,   2,   3,   5,   8,    13,   21,   34,  55,
             89, 144, 233, 377, 610, 987, 1597, 2584, 5000, 5000},
            {}, // a series with no observation yet
            {4000, 4001, 4096, 1, 1, 1, 3000, 2},
            // Cumulative counts of one, two and three bytes in one series.
            busy_values(),
        };
        for (std::size_t h = 0; h < hosts.size(); ++h) {
            auto& series = ping.with_labels(hosts[h]);
            for (double v : values[h])
                series.observe(v);
        }
        // Series are gathered ordered by label values: "quiet" < "router" < "switch" < "uplink".
        const std::size_t position[] = {1, 0, 2, 3};
        for (std::size_t h = 0; h < hosts.size(); ++h)
            observations_ += fmt::format("ping_rtt_milliseconds\t{}\t{}\n", position[h],
                                         fmt::join(values[h], " "));
    }

    registry::registry registry_;
    metrics::self_metrics self_{registry_};
    std::string observations_;
};

// Reads the body as length-delimited messages: how many there are, or -1 when a length
// points past the end.
int delimited_messages(std::string_view body) {
    int count = 0;
    while (!body.empty()) {
        std::uint64_t length = 0;
        std::size_t i = 0;
        for (int shift = 0; i < body.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(body[i++]);
            length |= std::uint64_t{byte & 0x7fu} << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        if (length > body.size() - i)
            return -1;
        body.remove_prefix(i + length);
        ++count;
    }
    return count;
}

TEST_F(ProtobufBody, DecodesToTheValuesOfTheTextBody) {
    const registry::snapshot families = registry_.gather();
    std::string text, protobuf;
    encode_text(families, text);
    test::encode_protobuf(families, protobuf);
    const auto verdict = test::check_with_decoder(protobuf, text, families, observations_);
    EXPECT_TRUE(verdict.agrees) << verdict.report;
    EXPECT_NE(verdict.report.find("4 families, 7 series compared; 0 differ"), std::string::npos)
        << verdict.report;
}

// The decoder's own check must fail on a body that differs from the text.
TEST_F(ProtobufBody, DecoderCatchesABodyOfOtherValues) {
    const registry::snapshot families = registry_.gather();
    std::string text;
    encode_text(families, text);
    registry_.register_histogram("ping_rtt_milliseconds_extra", "", {1}, {})
        .with_labels({})
        .observe(1);
    self_.requests().inc();
    std::string protobuf;
    test::encode_protobuf(registry_.gather(), protobuf);
    const auto verdict = test::check_with_decoder(protobuf, text, families, observations_);
    EXPECT_FALSE(verdict.agrees) << verdict.report;
    EXPECT_NE(verdict.report.find("http_requests_total[0] value: protobuf 3.0, text 2.0"),
              std::string::npos)
        << verdict.report;
}

// Native-only: the ping histogram's series (one of them without an observation) lose their
// classic buckets and keep their native buckets, zero bucket, sum and count; the request
// duration histogram, which has no native buckets, keeps its classic ones, and the counter and
// the gauge are untouched. The decoder must also see classic buckets where they are left in.
TEST_F(ProtobufBody, NativeOnlyDropsOnlyTheClassicBucketsOfNativeHistograms) {
    const registry::snapshot families = registry_.gather();
    std::string both, native_only;
    test::encode_protobuf(families, both);
    test::encode_protobuf(families, native_only, histogram_layouts::native_only);
    const auto verdict = test::check_native_only_with_decoder(native_only, both);
    EXPECT_TRUE(verdict.agrees) << verdict.report;
    EXPECT_NE(verdict.report.find("4 families, 4 native histograms compared; 0 differ"),
              std::string::npos)
        << verdict.report;
    EXPECT_LT(native_only.size(), both.size());

    const auto unchanged = test::check_native_only_with_decoder(both, both);
    EXPECT_FALSE(unchanged.agrees) << unchanged.report;
    EXPECT_NE(unchanged.report.find("ping_rtt_milliseconds[0] classic buckets: native-only 38"),
              std::string::npos)
        << unchanged.report;
}

// A family without exponential buckets is written byte for byte alike in either layout.
TEST(ProtobufEncoder, NativeOnlyLeavesFamiliesWithoutNativeBucketsAlone) {
    registry::registry r;
    r.register_histogram("classic", "help", {1, 10}, {"a"}).with_labels({"x"}).observe(3);
    r.register_counter("c", "", {}).inc();
    const registry::snapshot families = r.gather();
    std::string both, native_only;
    test::encode_protobuf(families, both);
    test::encode_protobuf(families, native_only, histogram_layouts::native_only);
    EXPECT_EQ(native_only, both);
}

// A body is appended to what the buffer holds, one length-delimited message per family.
TEST_F(ProtobufBody, IsAppendedAsOneFramedMessagePerFamily) {
    const registry::snapshot families = registry_.gather();
    std::string alone;
    test::encode_protobuf(families, alone);
    std::string body = "kept";
    test::encode_protobuf(families, body);
    EXPECT_EQ(delimited_messages(alone), 4);
    EXPECT_TRUE(body == "kept" + alone) << body.size() << " bytes, " << alone.size() << " alone";
}

// A family's length is written before its series, in room estimated from their number: a
// family far larger than the estimate (label values of up to 20,000 bytes, exponential
// buckets spread over many spans) and one far smaller (a single counter) still get lengths
// that frame each family exactly, written while gathered as from a snapshot.
TEST(ProtobufEncoder, FramesFamiliesOfEverySizeWhileGathered) {
    for (std::size_t length : {0, 1, 120, 127, 128, 16380, 20000}) {
        registry::registry r;
        auto& h = r.register_histogram("h", "help", {1, 10, 100}, {"a", "b"},
                                       registry::native_layout{3, 0.5, 5000});
        const std::string plain(length, 'v');
        const std::string escaped(length / 2, '"');
        h.with_labels({plain, escaped}).observe(1);
        auto& spread = h.with_labels({"x", plain});
        for (double v = 1; v <= 5000; v *= 1.5)
            spread.observe(v);
        r.register_counter("c", "", {}).inc();
        r.register_histogram("empty", "", {1}, {}); // no series: not written
        std::string gathered;
        protobuf_writer writer(gathered);
        r.gather(writer);
        writer.finish();
        const registry::snapshot families = r.gather();
        std::string from_snapshot, text;
        test::encode_protobuf(families, from_snapshot);
        encode_text(families, text);
        EXPECT_EQ(delimited_messages(gathered), 2) << "label values of " << length << " bytes";
        EXPECT_EQ(gathered, from_snapshot) << "label values of " << length << " bytes";
        // Every message inside frames its fields too: a decoder of its own reads the text's
        // values out of it.
        const auto verdict = test::check_with_decoder(gathered, text, families, "");
        EXPECT_TRUE(verdict.agrees) << "label values of " << length << " bytes\n" << verdict.report;
    }
}

// One counter, byte by byte: the length prefix, then name, type and one metric.
TEST(ProtobufEncoder, WritesTheClientModelsWireFormat) {
    registry::snapshot families(1);
    families[0].name = "a";
    families[0].type = registry::metric_type::counter;
    families[0].metrics.emplace_back().value = 1.0;
    std::string body;
    test::encode_protobuf(families, body);
    const std::string expected("\x12" // 18 bytes follow
                               "\x0a\x01"
                               "a"                                     // name
                               "\x18\x00"                              // type COUNTER
                               "\x22\x0b"                              // metric, 11 bytes
                               "\x1a\x09"                              // counter, 9 bytes
                               "\x09\x00\x00\x00\x00\x00\x00\xf0\x3f", // value 1.0
                               19);
    EXPECT_EQ(body, expected);
}

// The error of whichever encoder, or nothing when it encodes.
template <class Encode> std::string refusal(Encode&& encode) {
    try {
        encode();
    } catch (const error& e) {
        return e.what();
    }
    return {};
}

// A family at fault is refused with the text encoder's error, after the families before it,
// written whole, and before any byte of its own.
TEST(ProtobufEncoder, RefusesWhatTheTextEncoderRefusesAfterTheFamiliesBefore) {
    const struct {
        const char* what;
        registry::metric_family family;
        const char* message;
    } cases[] = {
        {"no name", {"", "", registry::metric_type::counter, {}, {{}}}, "has no name"},
        {"no series", {"a", "", registry::metric_type::gauge, {}, {}}, "has no metrics"},
        {"untyped", {"a", "", registry::metric_type::untyped, {}, {{}}}, "untyped"},
    };
    for (const auto& c : cases) {
        registry::snapshot families(1);
        families[0].name = "fine";
        families[0].type = registry::metric_type::gauge;
        families[0].metrics.emplace_back();
        std::string fine_alone;
        test::encode_protobuf(families, fine_alone);
        families.push_back(c.family);
        std::string body, text;
        const std::string refused = refusal([&] { test::encode_protobuf(families, body); });
        EXPECT_NE(refused.find(c.message), std::string::npos) << c.what << ": " << refused;
        EXPECT_EQ(refused, refusal([&] { encode_text(families, text); })) << c.what;
        EXPECT_EQ(body, fine_alone) << c.what;
    }
}

} // namespace
} // namespace telvanor::exposition
