/*
 * Checks which registrations the registry refuses and what gather() returns for the accepted ones:
 * the order of families and series, their labels and their values. Apart from the default
 * registry's check, tests work on fresh registries, so short names such as "h" can be used again.
 * A labelled family has a series only once with_labels() has been called, while a counter or gauge
 * registered without varying labels shows up at once. The tests read results from the snapshot,
 * whose label sets are decoded back to plain values first.
 */
#include "error/error.hpp"
#include "registry/registry.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace telvanor::registry {
namespace {

// Keeps the snapshot's order, so comparing the result checks how gather() sorts as well as which
// families it returns.
std::vector<std::string> family_names(const snapshot& s) {
    std::vector<std::string> names;
    for (const auto& f : s) {
        names.push_back(f.name);
    }
    return names;
}

TEST(Registry, RefusesBadRegistrations) {
    const struct {
        const char* what;
        std::function<void(registry&)> call;
    } cases[] = {
        {"empty name", [](registry& r) { r.register_counter("", "h", {}); }},
        {"digit first", [](registry& r) { r.register_gauge("1abc", "h", {}); }},
        {"dash", [](registry& r) { r.register_histogram("a-b", "h", {1}, {}); }},
        {"duplicate", [](registry& r) { r.register_gauge("taken", "h", {}); }},
        {"duplicate across kinds",
         [](registry& r) { r.register_histogram("taken", "h", {1}, {}); }},
        {"bad label name",
         [](registry& r) {
             r.register_counter("c", "h", {{"a b", "v"}});
         }},
        {"reserved label name",
         [](registry& r) {
             r.register_counter("c", "h", {{"__x", "v"}});
         }},
        {"duplicate label",
         [](registry& r) {
             r.register_histogram("h", "", {1}, {"a", "a"});
         }},
        {"le label", [](registry& r) { r.register_histogram("h", "", {1}, {"le"}); }},
        {"falling bounds",
         [](registry& r) {
             // Bounds must rise strictly: 0.5 after 1 is refused, and so is an equal bound in the
             // next case.
             r.register_histogram("h", "", {1, 0.5}, {});
         }},
        {"repeated bound",
         [](registry& r) {
             r.register_histogram("h", "", {1, 1}, {});
         }},
        {"NaN bound",
         [](registry& r) {
             // NaN compares false with every number, so a check that only looks for a bound not
             // above the one before it would let this list through.
             r.register_histogram("h", "", {1, NAN, 3}, {});
         }},
        {"inner +Inf",
         [](registry& r) {
             // Only a +Inf in last place is dropped. Here another one stands before it.
             r.register_histogram("h", "", {INFINITY, INFINITY}, {});
         }},
        {"native schema above 8",
         [](registry& r) {
             r.register_histogram("h", "", {1}, {}, native_layout{9, 0.5, 10});
         }},
        {"native schema below 0",
         [](registry& r) {
             r.register_histogram("h", "", {1}, {}, native_layout{-1, 0.5, 10});
         }},
        {"native zero threshold 0",
         [](registry& r) {
             // Bucket edges are powers of two, which never reach 0, so a threshold of 0 would
             // leave no lowest bucket.
             r.register_histogram("h", "", {1}, {}, native_layout{3, 0, 10});
         }},
        {"native zero threshold above the highest value",
         [](registry& r) {
             r.register_histogram("h", "", {1}, {}, native_layout{3, 20, 10});
         }},
        {"native highest value infinite",
         [](registry& r) {
             r.register_histogram("h", "", {1}, {}, native_layout{3, 0.5, INFINITY});
         }},
        {"native buckets beyond the limit",
         [](registry& r) {
             // Schema 8 has 256 buckets for each doubling. From 1e-300 to 1e300 is about 1993
             // doublings, so this would need about 510,000 buckets.
             r.register_histogram("h", "", {1}, {}, native_layout{8, 1e-300, 1e300});
         }},
    };
    for (const auto& c : cases) {
        registry r;
        // Gives the two duplicate cases a name to collide with, and the check after the throw a
        // known content to compare with.
        r.register_counter("taken", "h", {});
        EXPECT_THROW(c.call(r), error) << c.what;
        // A refused registration leaves nothing behind.
        EXPECT_EQ(family_names(r.gather()), std::vector<std::string>{"taken"}) << c.what;
    }
}

TEST(Registry, DropsTrailingInfinityBound) {
    registry r;
    // 5 lies above both finite bounds, so both cumulative counts stay 0. Had the +Inf bound been
    // kept, there would be a third count of 1.
    r.register_histogram("h", "", {1, 2, INFINITY}, {}).with_labels({}).observe(5);
    const snapshot s = r.gather();
    EXPECT_EQ(s[0].bounds, (std::vector<double>{1, 2}));
    EXPECT_EQ(s[0].metrics[0].histogram.cumulative_counts, (std::vector<std::uint64_t>{0, 0}));
}

// Both too few and too many values are refused: the family has two label names and gets one, then
// three.
TEST(Registry, RefusesWrongNumberOfLabelValues) {
    registry r;
    auto& family = r.register_histogram("h", "", {1}, {"a", "b"});
    EXPECT_THROW(family.with_labels({"x"}), error);
    EXPECT_THROW(family.with_labels({"x", "y", "z"}), error);
}

// The order is that of the bytes: ':' (0x3a), 'Z' (0x5a), 'a' (0x61). "aB" comes before "a_b"
// because 'B' is 0x42 and '_' is 0x5f. aa_unused has a label but no series, so it is left out.
TEST(Registry, GatherOrdersFamiliesByNameBytesAndLeavesOutEmptyFamilies) {
    registry r;
    r.register_gauge("b", "", {});
    r.register_counter("a_b", "", {});
    r.register_histogram("aa_unused", "", {1}, {"x"});
    r.register_counter("aB", "", {});
    r.register_counter("Z", "", {});
    r.register_counter(":colon", "", {});
    EXPECT_EQ(family_names(r.gather()),
              (std::vector<std::string>{":colon", "Z", "aB", "a_b", "b"}));
}

// Labels are registered out of order; series order and label order follow label names.
TEST(Registry, GatherOrdersSeriesByValuesInLabelNameOrder) {
    registry r;
    // Values are passed in this registration order, zone then app, but series sort by app first.
    // So {"a", "xy"} comes last although its zone is "a".
    auto& family = r.register_histogram("h", "", {1}, {"zone", "app"});
    family.with_labels({"b", "x"}).observe(1);
    family.with_labels({"a", "xy"}).observe(1);
    family.with_labels({"c", "x"}).observe(1);
    family.with_labels({"a", "X"}).observe(1);
    family.with_labels({"", "x"}).observe(1);
    const snapshot s = r.gather();
    std::vector<std::vector<label>> labels;
    for (const auto& m : s[0].metrics) {
        labels.push_back(m.labels->labels.decoded());
    }
    using L = std::vector<label>;
    EXPECT_EQ(labels, (std::vector<L>{
                          L{{"app", "X"}, {"zone", "a"}},
                          L{{"app", "x"}, {"zone", ""}},
                          L{{"app", "x"}, {"zone", "b"}},
                          L{{"app", "x"}, {"zone", "c"}},
                          L{{"app", "xy"}, {"zone", "a"}},
                      }));
}

// Series are kept by their label text: values that escape alike or sort differently once
// escaped must still give distinct series in value order.
TEST(Registry, SeriesWithEscapedValuesAreDistinctAndInValueOrder) {
    // Each pair is {app, zone}, listed in the order of the raw bytes. A newline (0x0a) sorts
    // before a space, but written as a backslash and an n it would sort after it. "\xff" comes
    // last only if bytes are compared as unsigned.
    const std::vector<std::vector<std::string>> sorted = {
        {"", "\\"},   {"a", "\""}, {"a", "\\"},  {"a", "\\\""},   {"a\n", ""},
        {"a b", "x"}, {"a!", "x"}, {"a\"", "x"}, {"a\\", "\"\\"}, {"a\\", "\\\""},
        {"a\\n", ""}, {"an", ""},  {"\xff", ""},
    };
    registry r;
    auto& family = r.register_histogram("h", "", {1}, {"zone", "app"});
    std::vector<histogram*> series;
    // Creating the series from last to first shows that the order in the snapshot does not come
    // from the order of creation. Inserting at the front keeps series[i] matched to sorted[i].
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        series.insert(series.begin(), &family.with_labels({(*it)[1], (*it)[0]}));
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // A second lookup must find the same object. Observing i then marks the series, so its sum
        // in the snapshot tells which one it is.
        EXPECT_EQ(&family.with_labels({sorted[i][1], sorted[i][0]}), series[i]) << i;
        series[i]->observe(static_cast<double>(i));
    }
    const snapshot s = r.gather();
    ASSERT_EQ(s[0].metrics.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(s[0].metrics[i].labels->labels.decoded(),
                  (std::vector<label>{{"app", sorted[i][0]}, {"zone", sorted[i][1]}}));
        EXPECT_EQ(s[0].metrics[i].histogram.sum, static_cast<double>(i));
    }
}

TEST(Registry, GatherTakesCurrentValuesAndSortsConstLabels) {
    registry r;
    // The references are used after further registrations, so a registration must not move the
    // metrics that already exist.
    counter& c = r.register_counter("c", "counts", {{"z", "1"}, {"a", "2"}});
    gauge& g = r.register_gauge("g", "", {});
    c.inc();
    // inc() without an argument adds 1, so the counter ends at 1 + 2.5 = 3.5.
    c.inc(2.5);
    g.set(-4);
    const snapshot s = r.gather();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, metric_type::counter);
    EXPECT_EQ(s[0].help, "counts");
    EXPECT_EQ(s[0].metrics[0].value, 3.5);
    EXPECT_EQ(s[0].metrics[0].labels->labels.decoded(),
              (std::vector<label>{{"a", "2"}, {"z", "1"}}));
    EXPECT_EQ(s[1].metrics[0].labels->labels.decoded(), std::vector<label>{});
    EXPECT_EQ(s[1].type, metric_type::gauge);
    EXPECT_EQ(s[1].metrics[0].value, -4);
}

TEST(Registry, DefaultRegistryIsOneObject) {
    EXPECT_EQ(&default_registry(), &default_registry());
}

} // namespace
} // namespace telvanor::registry
