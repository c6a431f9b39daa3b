#include "allocation_count.hpp"
#include "metrics.pb.h"
#include "metrics/scrape_body.hpp"
#include "ping_registry.hpp"
#include "protobuf_snapshot.hpp"
#include "registry/label_text.hpp"
#include "registry/registry.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The protobuf exposition written two ways from the same snapshot: by the hand encoder, and by
// setting libprotobuf's generated MetricFamily messages and serializing them. What decides
// between them is what a scrape of 65,536 ping series with both bucket layouts costs: CPU,
// allocations, and the memory held at once. At start the two bodies are checked to carry the
// same messages, so the figures compare like with like.

namespace {

using namespace telvanor::registry;
using namespace telvanor::exposition;
using telvanor::bench::cached_registry;
using telvanor::bench::encode_protobuf;
using telvanor::bench::encoded_protobuf_size;
namespace pb = io::prometheus::client;
namespace gp = google::protobuf;

// --- setting the messages: every field the hand encoder writes, as it writes it --------------

pb::MetricType type_of(metric_type type) {
    switch (type) {
    case metric_type::counter:
        return pb::COUNTER;
    case metric_type::gauge:
        return pb::GAUGE;
    case metric_type::histogram:
        return pb::HISTOGRAM;
    case metric_type::untyped:
        break;
    }
    return pb::UNTYPED;
}

// The series' label text as label pairs holding the plain values.
void add_labels(pb::Metric& metric, std::string_view text) {
    for_each_label(text, [&](const escaped_label& label) {
        pb::LabelPair& pair = *metric.add_label();
        pair.set_name(label.name.data(), label.name.size());
        append_unescaped(*pair.mutable_value(), label.value);
    });
}

// As the hand encoder joins them: up to this many empty buckets between two populated ones
// are zero deltas inside one span.
constexpr std::int32_t joined_gap = 2;

void add_exponential_buckets(pb::Histogram& h, const native_layout& layout,
                             const histogram_data& data) {
    h.set_schema(layout.schema);
    h.set_zero_threshold(layout.zero_threshold);
    h.set_zero_count(data.zero_count);
    const std::vector<native_bucket>& buckets = data.native_buckets;
    if (buckets.empty()) {
        pb::BucketSpan& span = *h.add_positive_span();
        span.set_offset(0);
        span.set_length(0);
        return;
    }
    std::size_t i = 0;
    std::int32_t previous_end = 0;
    std::int64_t previous_count = 0;
    while (i < buckets.size()) {
        const std::int32_t start = buckets[i].index;
        std::size_t j = i + 1;
        while (j < buckets.size() && buckets[j].index - buckets[j - 1].index - 1 <= joined_gap)
            ++j;
        const std::int32_t end = buckets[j - 1].index + 1;
        pb::BucketSpan& span = *h.add_positive_span();
        span.set_offset(i == 0 ? start : start - previous_end);
        span.set_length(static_cast<std::uint32_t>(end - start));
        for (std::int32_t index = start; index < end; ++index) {
            std::int64_t count = 0;
            if (buckets[i].index == index)
                count = static_cast<std::int64_t>(buckets[i++].count);
            h.add_positive_delta(count - previous_count);
            previous_count = count;
        }
        previous_end = end;
    }
}

void add_histogram(pb::Histogram& h, const metric_family& family, const histogram_data& data) {
    h.set_sample_count(data.count);
    h.set_sample_sum(data.sum);
    const std::size_t bounds = std::min(data.cumulative_counts.size(), family.bounds.size());
    h.mutable_bucket()->Reserve(static_cast<int>(bounds));
    for (std::size_t b = 0; b < bounds; ++b) {
        pb::Bucket& bucket = *h.add_bucket();
        bucket.set_cumulative_count(data.cumulative_counts[b]);
        bucket.set_upper_bound(family.bounds[b]);
    }
    if (family.native)
        add_exponential_buckets(h, *family.native, data);
}

void set_family(pb::MetricFamily& message, const metric_family& family) {
    message.set_name(family.name);
    if (!family.help.empty())
        message.set_help(family.help);
    message.set_type(type_of(family.type));
    message.mutable_metric()->Reserve(static_cast<int>(family.metrics.size()));
    for (const metric_sample& sample : family.metrics) {
        pb::Metric& metric = *message.add_metric();
        if (sample.labels)
            add_labels(metric, sample.labels->text());
        if (family.type == metric_type::histogram)
            add_histogram(*metric.mutable_histogram(), family, sample.histogram);
        else if (family.type == metric_type::counter)
            metric.mutable_counter()->set_value(sample.value);
        else
            metric.mutable_gauge()->set_value(sample.value);
    }
}

// --- serializing ----------------------------------------------------------------------------

// Each message preceded by its length as a varint, into room sized beforehand as a scrape
// sizes it: the sizes are computed once, cached in the messages, and used while writing.
void serialize_delimited(const std::vector<pb::MetricFamily*>& messages, std::string& out) {
    std::size_t total = 0;
    for (const pb::MetricFamily* message : messages) {
        const std::size_t size = message->ByteSizeLong();
        total += gp::io::CodedOutputStream::VarintSize64(size) + size;
    }
    telvanor::metrics::reserve_large(out, out.size() + total);
    const std::size_t start = out.size();
    out.resize(start + total);
    auto* p = reinterpret_cast<std::uint8_t*>(out.data() + start);
    for (const pb::MetricFamily* message : messages) {
        p = gp::io::CodedOutputStream::WriteVarint32ToArray(
            static_cast<std::uint32_t>(message->GetCachedSize()), p);
        p = message->SerializeWithCachedSizesToArray(p);
    }
}

// Where a scrape's messages live: each in allocations of its own, or on an arena made for the
// scrape, with the library's block sizes or with large blocks.
enum class message_memory { heap = 0, arena = 1, arena_large_blocks = 2 };

std::optional<gp::Arena> scrape_arena(message_memory memory) {
    if (memory == message_memory::heap)
        return std::nullopt;
    if (memory == message_memory::arena)
        return std::optional<gp::Arena>(std::in_place);
    gp::ArenaOptions options;
    options.start_block_size = 64 * 1024;
    options.max_block_size = 4 * 1024 * 1024;
    return std::optional<gp::Arena>(std::in_place, options);
}

// Sets one message per family and appends them to `out`; calls `held()` once the body is
// written and the messages still exist, the moment the most memory is held.
template <class Held>
void encode_libprotobuf(const snapshot& families, std::string& out, message_memory memory,
                        Held&& held) {
    std::optional<gp::Arena> arena = scrape_arena(memory);
    std::vector<pb::MetricFamily*> messages;
    messages.reserve(families.size());
    for (const metric_family& family : families) {
        messages.push_back(gp::Arena::CreateMessage<pb::MetricFamily>(arena ? &*arena : nullptr));
        set_family(*messages.back(), family);
    }
    serialize_delimited(messages, out);
    held();
    if (!arena)
        for (pb::MetricFamily* message : messages)
            delete message;
}

void encode_libprotobuf(const snapshot& families, std::string& out, message_memory memory) {
    encode_libprotobuf(families, out, memory, [] {});
}

// Into room of the body's size, found before what is measured.
void encode_hand(const snapshot& families, std::string& out, std::size_t room) {
    telvanor::metrics::reserve_large(out, room);
    encode_protobuf(families, out);
}

// --- the two bodies carry the same messages ---------------------------------------------------

std::vector<pb::MetricFamily> parse_body(const std::string& body, const char* encoder) {
    gp::io::ArrayInputStream in(body.data(), static_cast<int>(body.size()));
    std::vector<pb::MetricFamily> messages;
    for (;;) {
        pb::MetricFamily message;
        bool clean_eof = false;
        if (!gp::util::ParseDelimitedFromZeroCopyStream(&message, &in, &clean_eof)) {
            if (clean_eof)
                return messages;
            std::fprintf(stderr, "FATAL: the %s body does not parse after %zu messages\n", encoder,
                         messages.size());
            std::abort();
        }
        messages.push_back(std::move(message));
    }
}

// Aborts unless libprotobuf's body holds the same messages as the hand encoder's. The bytes
// may differ in one way only: the .proto leaves the repeated deltas unpacked (proto2), so
// libprotobuf writes a tag per delta where the hand encoder packs them, which every parser
// reads alike.
void check_same_messages(const snapshot& families, const char* what) {
    std::string hand;
    encode_hand(families, hand, 0);
    for (message_memory memory :
         {message_memory::heap, message_memory::arena, message_memory::arena_large_blocks}) {
        std::string library;
        encode_libprotobuf(families, library, memory);
        if (library == hand)
            continue;
        const auto expected = parse_body(hand, "hand encoder's");
        const auto actual = parse_body(library, "libprotobuf");
        if (expected.size() != actual.size() || expected.size() != families.size()) {
            std::fprintf(stderr,
                         "FATAL: %s: %zu families from the hand encoder, %zu from libprotobuf\n",
                         what, expected.size(), actual.size());
            std::abort();
        }
        for (std::size_t f = 0; f < expected.size(); ++f) {
            gp::util::MessageDifferencer differencer;
            std::string differences;
            differencer.ReportDifferencesToString(&differences);
            if (!differencer.Compare(expected[f], actual[f])) {
                std::fprintf(stderr, "FATAL: %s: family %s differs:\n%.4000s\n", what,
                             expected[f].name().c_str(), differences.c_str());
                std::abort();
            }
        }
        std::fprintf(stderr,
                     "%s, messages %d: same messages; body %zu bytes by hand, %zu by "
                     "libprotobuf\n",
                     what, static_cast<int>(memory), hand.size(), library.size());
    }
}

// Series the ping registry never makes: none observed, only zeros, exponential buckets with
// gaps one span bridges and one it does not, label values and help text with every escape,
// a counter without labels.
std::unique_ptr<registry> edge_registry() {
    auto r = std::make_unique<registry>();
    auto& family = r->register_histogram(
        "edge_rtt_milliseconds", "Help with a \\ backslash, a \" quote and a\nnewline",
        telvanor::bench::ping_bounds, {"host", "note"}, telvanor::ping::rtt_native_layout);
    family.with_labels({"a", "never observed"});
    family.with_labels({"b", "zeros"}).observe(0);
    histogram& gaps = family.with_labels({"c", "quote \" backslash \\ newline \n end"});
    // Buckets 8 and 13 are four apart, 13 and 16 two (bridged), 40 and 44 three: one more
    // than a span bridges.
    for (double v : {1.0, 2.0, 2.0, 3.0, 4.0, 32.0, 45.0, 100.0, 5000.0, 0.0})
        gaps.observe(v);
    r->register_counter("edge_total", "A counter without labels.", {}).inc(7);
    r->register_gauge("edge_gauge", "", {{"k", "v\\\"\n"}}).set(-1.5);
    return r;
}

void check_encoders_agree() {
    check_same_messages(edge_registry()->gather(), "edge cases");
    check_same_messages(cached_registry(65536, true).gather(), "65,536 ping series");
}

// --- the benchmarks -----------------------------------------------------------------------------

// The allocator's memory in use, mapped blocks included.
double heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Runs `scrape(body, held)` per iteration into a fresh body, with the allocations per scrape
// (count and bytes, the body's buffer included) and, in the first round, the memory held at
// once above what was in use before: `scrape` calls `held()` at that moment.
template <class Scrape> void measure(benchmark::State& state, Scrape&& scrape) {
    std::uint64_t counted = 0, bytes = 0;
    double held_bytes = 0;
    std::size_t body_bytes = 0;
    bool first = true;
    for (auto _ : state) {
        const std::uint64_t before = telvanor::bench::allocations.load(),
                            bytes_before = telvanor::bench::allocated_bytes.load();
        const double in_use_before = first ? heap_in_use() : 0;
        std::string body;
        scrape(body, [&] {
            if (first)
                held_bytes = heap_in_use() - in_use_before;
        });
        benchmark::DoNotOptimize(body.data());
        counted += telvanor::bench::allocations.load() - before;
        bytes += telvanor::bench::allocated_bytes.load() - bytes_before;
        body_bytes = body.size();
        first = false;
    }
    const auto per_scrape = [&](std::uint64_t n) {
        return static_cast<double>(n) / static_cast<double>(state.iterations());
    };
    state.counters["allocs"] = per_scrape(counted);
    state.counters["alloc_MB"] = per_scrape(bytes) / 1e6;
    state.counters["held_MB"] = held_bytes / 1e6;
    state.counters["body_bytes"] = static_cast<double>(body_bytes);
}

const snapshot& gathered(int series) {
    static const snapshot families = cached_registry(series, true).gather();
    return families;
}

// Encoding alone, from one snapshot gathered beforehand. The hand encoder holds the body
// when it returns.
void BM_EncodeHand(benchmark::State& state) {
    const snapshot& families = gathered(static_cast<int>(state.range(0)));
    const std::size_t room = encoded_protobuf_size(families);
    measure(state, [&](std::string& body, auto&& held) {
        encode_hand(families, body, room);
        held();
    });
}
BENCHMARK(BM_EncodeHand)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_EncodeLibprotobuf(benchmark::State& state) {
    const snapshot& families = gathered(static_cast<int>(state.range(0)));
    const auto memory = static_cast<message_memory>(state.range(1));
    measure(state, [&](std::string& body, auto&& held) {
        encode_libprotobuf(families, body, memory, held);
    });
}
BENCHMARK(BM_EncodeLibprotobuf)
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Args({65536, 2})
    ->Unit(benchmark::kMillisecond);

// Gathering and encoding, as a scrape does.
void BM_GatherEncodeHand(benchmark::State& state) {
    registry& r = cached_registry(static_cast<int>(state.range(0)), true);
    const std::size_t room = encoded_protobuf_size(r.gather());
    measure(state, [&](std::string& body, auto&& held) {
        const snapshot families = r.gather();
        encode_hand(families, body, room);
        held();
    });
}
BENCHMARK(BM_GatherEncodeHand)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_GatherEncodeLibprotobuf(benchmark::State& state) {
    registry& r = cached_registry(static_cast<int>(state.range(0)), true);
    const auto memory = static_cast<message_memory>(state.range(1));
    measure(state, [&](std::string& body, auto&& held) {
        const snapshot families = r.gather();
        encode_libprotobuf(families, body, memory, held);
    });
}
BENCHMARK(BM_GatherEncodeLibprotobuf)
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Args({65536, 2})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    check_encoders_agree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gp::ShutdownProtobufLibrary();
    return 0;
}
