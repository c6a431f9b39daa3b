/*
 * Checks the text exposition format against exact expected bodies. Text is produced in two ways:
 * encode_text appends a finished snapshot to a string, while text_writer is handed to the
 * registry's gather and writes families as they are gathered. The writer's large-body test takes
 * encode_text's output as its reference, so a change to the format has to be made in both. Another
 * test passes a body to promtool for an outside opinion. The list room_calls is shared by the
 * writer tests, and one that counts growth must clear it first.
 */
#include "error/error.hpp"
#include "exposition/text_encoder.hpp"
#include "ping/ping_histogram.hpp"
#include "ping/rtt_labels.hpp"
#include "registry/registry.hpp"
#include "support/promtool.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace telvanor::exposition {
namespace {

using namespace registry;

std::string encode(const snapshot& s) {
    std::string out;
    encode_text(s, out);
    return out;
}

// The output order is not the order of registration: families come out by name, so rtt_ms precedes
// temperature, and labels by name, so expected precedes target. An empty help string leaves out
// the HELP line. Help text escapes backslashes and newlines but keeps its quotes, while label
// values escape all three.
TEST(TextEncoder, WritesEveryKindInFull) {
    registry::registry r;
    r.register_counter("requests_total", "Total requests.", {{"handler", "all"}}).inc();
    r.register_gauge("temperature", "", {}).set(-2.5);
    auto& rtt = r.register_histogram("rtt_ms", "Round trips\\in \"ms\"\nmore", {0.125, 1, 4000},
                                     {"target", "expected"});
    // Buckets are cumulative: 0 falls in every one and 5000 lies above the last bound, 4000, so
    // this series reads 1, 1, 1 and then 2 at +Inf.
    rtt.with_labels({"::1", "up"}).observe(0);
    rtt.with_labels({"::1", "up"}).observe(5000);
    // A bound includes its own value: 1 is counted under le="1" but not under le="0.125". This
    // series is created last yet written first.
    rtt.with_labels({"10.0.0.1", "a\"b\\c\nd"}).observe(1);

    EXPECT_EQ(encode(r.gather()),
              "# HELP requests_total Total requests.\n"
              "# TYPE requests_total counter\n"
              "requests_total{handler=\"all\"} 1\n"
              "# HELP rtt_ms Round trips\\\\in \"ms\"\\nmore\n"
              "# TYPE rtt_ms histogram\n"
              "rtt_ms_bucket{expected=\"a\\\"b\\\\c\\nd\",target=\"10.0.0.1\",le=\"0.125\"} 0\n"
              "rtt_ms_bucket{expected=\"a\\\"b\\\\c\\nd\",target=\"10.0.0.1\",le=\"1\"} 1\n"
              "rtt_ms_bucket{expected=\"a\\\"b\\\\c\\nd\",target=\"10.0.0.1\",le=\"4000\"} 1\n"
              "rtt_ms_bucket{expected=\"a\\\"b\\\\c\\nd\",target=\"10.0.0.1\",le=\"+Inf\"} 1\n"
              "rtt_ms_sum{expected=\"a\\\"b\\\\c\\nd\",target=\"10.0.0.1\"} 1\n"
              "rtt_ms_count{expected=\"a\\\"b\\\\c\\nd\",target=\"10.0.0.1\"} 1\n"
              "rtt_ms_bucket{expected=\"up\",target=\"::1\",le=\"0.125\"} 1\n"
              "rtt_ms_bucket{expected=\"up\",target=\"::1\",le=\"1\"} 1\n"
              "rtt_ms_bucket{expected=\"up\",target=\"::1\",le=\"4000\"} 1\n"
              "rtt_ms_bucket{expected=\"up\",target=\"::1\",le=\"+Inf\"} 2\n"
              "rtt_ms_sum{expected=\"up\",target=\"::1\"} 5000\n"
              "rtt_ms_count{expected=\"up\",target=\"::1\"} 2\n"
              "# TYPE temperature gauge\n"
              "temperature -2.5\n");
}

TEST(TextEncoder, HistogramWithoutLabelsHasOnlyTheLeLabel) {
    registry::registry r;
    // Small values are written out without an exponent, so a sum of 1e-7 becomes 0.0000001. With
    // no labels, the sum and count lines carry no braces at all.
    r.register_histogram("h", "", {0.005}, {}).with_labels({}).observe(1e-7);
    EXPECT_EQ(encode(r.gather()), "# TYPE h histogram\n"
                                  "h_bucket{le=\"0.005\"} 1\n"
                                  "h_bucket{le=\"+Inf\"} 1\n"
                                  "h_sum 0.0000001\n"
                                  "h_count 1\n");
}

TEST(TextEncoder, WritesSpecialValues) {
    // Infinite sample values are written in lower case, unlike the +Inf of a histogram's last
    // bucket label. Negative zero keeps its sign, and 1e21 is spelled out in all its 22 digits.
    const struct {
        double value;
        const char* line;
    } cases[] = {
        {NAN, "g NaN\n"},     {INFINITY, "g inf\n"}, {-INFINITY, "g -inf\n"},
        {-0.0, "g -0\n"},     {0.0, "g 0\n"},        {1e21, "g 1000000000000000000000\n"},
        {0.005, "g 0.005\n"},
    };
    for (const auto& c : cases) {
        // The snapshot is built by hand, so the value reaches the encoder without passing through
        // a registry.
        const snapshot s = {{"g", "", metric_type::gauge, {}, {metric_sample{{}, c.value, {}}}}};
        EXPECT_EQ(encode(s), std::string("# TYPE g gauge\n") + c.line) << c.value;
    }
}

TEST(TextEncoder, RefusesFamiliesItCannotWrite) {
    const metric_sample one{};
    // Each family has one thing wrong with it: no samples, no name, or the untyped kind. Only the
    // start of the message is compared, so text may follow it.
    const struct {
        metric_family family;
        const char* message;
    } cases[] = {
        {{"x", "h", metric_type::counter, {}, {}}, "MetricFamily has no metrics: "},
        {{"", "h", metric_type::counter, {}, {one}}, "MetricFamily has no name: "},
        {{"x", "h", metric_type::untyped, {}, {one}}, "MetricFamily of untyped kind"},
    };
    for (const auto& c : cases) {
        try {
            encode({c.family});
            // Reached only when encode returns without throwing, which would otherwise let the
            // case pass unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const error& e) {
            EXPECT_TRUE(e.message().starts_with(c.message)) << e.message();
        }
    }
}

TEST(TextEncoder, AppendsToWhatIsThere) {
    std::string out = "kept\n";
    const snapshot s = {{"c", "", metric_type::counter, {}, {metric_sample{{}, 3, {}}}}};
    // The string is not cleared first, so a caller that reuses one for a fresh body has to empty
    // it.
    encode_text(s, out);
    EXPECT_EQ(out, "kept\n# TYPE c counter\nc 3\n");
}

TEST(TextEncoder, BodyPassesPromtool) {
    registry::registry r;
    r.register_counter("http_requests_total", "Total number of HTTP requests made.",
                       {{"handler", "all"}})
        .inc();
    r.register_gauge("http_response_size_bytes", "The HTTP response sizes in bytes.",
                     {{"handler", "all"}})
        .set(1234);
    // Bounds and label names come from the ping constants, so promtool judges the same ones as
    // those headers define.
    auto& rtt = r.register_histogram(
        "ping_rtt_milliseconds", "The ping round trip time in milliseconds",
        std::vector<double>(ping::rtt_bucket_bounds.begin(), ping::rtt_bucket_bounds.end()),
        std::vector<std::string>(ping::rtt_label_names.begin(), ping::rtt_label_names.end()));
    // The values follow the order of ping::rtt_label_names. A quote, a backslash and a newline are
    // among them, so promtool has to read the escapes back; empty values are covered too.
    rtt.with_labels({"127.0.0.1", "lo", "", "up", "net\"ops", "notice", "a\\b\nc"}).observe(0);
    rtt.with_labels({"::1", "", "", "up", "", "notice", ""}).observe(5000);
    rtt.with_labels({"::1", "", "", "up", "", "critical", ""}).observe(12);

    // Status 3 comes with a lint finding on a body that parses; the broken body at the end gives
    // 1.
    const auto [status, output] = test::promtool_check(encode(r.gather()));
    // Its one lint finding is the unit that the ping histogram's name fixes.
    EXPECT_EQ(status, 3) << output;
    EXPECT_EQ(output,
              "ping_rtt_milliseconds use base unit \"seconds\" instead of \"milliseconds\"\n");

    // The check itself does see a broken body.
    EXPECT_EQ(test::promtool_check("x{a=\"1\" 2\n").status, 1);
}

// Room made by the writer: each call's capacity, in order.
std::vector<std::size_t> room_calls;
// Handed to text_writer as its way to grow the body. The capacity is the total wanted, as for
// std::string::reserve, not the amount to add.
void counted_reserve(std::string& body, std::size_t capacity) {
    room_calls.push_back(capacity);
    body.reserve(capacity);
}

// Written while gathered, the text is the snapshot's byte for byte (labels that need escaping,
// every kind, a family that comes after a large one), and the body grows in one step for a
// family's series into an empty buffer, and not at all into one with the room of an earlier
// body.
TEST(TextWriter, WritesTheSnapshotsTextGrowingOncePerFamily) {
    registry::registry r;
    r.register_counter("a_total", "Help \\ and\nlines", {{"k", "v\"q"}}).inc();
    auto& h = r.register_histogram("m_rtt", "Round trips", {0.5, 1, 10, 4000}, {"target", "team"},
                                   native_layout{3, 0.5, 5000});
    // Each i gives its own address, so there are 3000 series with one observation each; 2999
    // becomes 10.0.11.183. Every third series has a newline in its team label and the others a
    // quote, so all of them need escaping.
    for (int i = 0; i < 3000; ++i)
        h.with_labels({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                       i % 3 ? "net\"ops" : "edge\nfra"})
            .observe(i % 4001);
    r.register_gauge("z_size", "", {}).set(-1.5);
    std::string expected;
    encode_text(r.gather(), expected);
    // Guards the growth count below: it says little unless the body is large.
    ASSERT_GT(expected.size(), 1'000'000u);

    room_calls.clear();
    std::string written;
    text_writer writer(written, counted_reserve);
    r.gather(writer);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not two bodies of over a
    // megabyte.
    EXPECT_TRUE(written == expected) << written.size() << " bytes of " << expected.size();
    // Once for the first family, once for all the histogram's series; the gauge after them
    // fits in the room made.
    EXPECT_EQ(room_calls.size(), 2u);
    EXPECT_GE(written.capacity(), written.size());

    room_calls.clear();
    std::string again;
    // Reserved directly on the string, so this growth is not recorded in room_calls.
    again.reserve(written.capacity());
    // Taken after the reserve, which may itself move the buffer.
    const char* const buffer = again.data();
    text_writer second(again, counted_reserve);
    r.gather(second);
    EXPECT_TRUE(again == expected);
    EXPECT_TRUE(room_calls.empty()) << room_calls.size() << " calls";
    EXPECT_EQ(again.data(), buffer); // written into the room it had, never moved
}

// A family the text cannot carry is refused as encode_text refuses it, after the families
// before it.
TEST(TextWriter, RefusesWhatEncodeTextRefuses) {
    registry::registry r;
    r.register_counter("a_total", "", {}).inc();
    r.register_histogram("b", "", {1}, {}); // no series: not gathered
    std::string body;
    text_writer writer(body, counted_reserve);
    r.gather(writer);
    EXPECT_EQ(body, "# TYPE a_total counter\na_total 1\n");
    // Built by hand and given straight to the writer that has just finished a gather, so its body
    // already holds a family.
    registry::metric_family untyped{"u", "", registry::metric_type::untyped, {}, {}};
    std::string message;
    try {
        writer.family(untyped, 1);
    } catch (const error& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("untyped"), std::string::npos) << message;
    // The refusal comes before any of the family is written: not even a TYPE line is left behind.
    EXPECT_EQ(body, "# TYPE a_total counter\na_total 1\n");
}

} // namespace
} // namespace telvanor::exposition
