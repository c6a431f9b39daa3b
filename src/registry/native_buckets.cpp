#include "registry/native_buckets.hpp"

#include "error/error.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace telvanor::registry {

namespace {

constexpr int highest_schema = 8;

// The upper edges of the 2^schema buckets between 0.5 and 1, as fractions of a power of two:
// edges[s][j] = 2^((j - 2^s) / 2^s), j = 0 .. 2^s. Made once, shared by every family.
struct edge_tables {
    std::array<std::vector<double>, highest_schema + 1> edges;

    edge_tables() {
        for (int s = 0; s <= highest_schema; ++s) {
            const int n = 1 << s;
            for (int j = 0; j <= n; ++j)
                edges[s].push_back(std::exp2(static_cast<double>(j - n) / n));
        }
        // Exact at both ends, so that powers of two fall on the edges they are.
        for (auto& e : edges) {
            e.front() = 0.5;
            e.back() = 1.0;
        }
    }
};

const edge_tables& tables() {
    static const edge_tables instance;
    return instance;
}

// v = fraction * 2^exponent with fraction in [0.5, 1): the bucket is the first edge within
// [0.5, 1] not below the fraction, counted from the buckets of lower powers of two.
std::int32_t bucket_index(double v, int schema, std::span<const double> edges) noexcept {
    int exponent = 0;
    double fraction = 0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased != 0) {
        // A normal number: the fraction is its mantissa under the exponent of 0.5.
        exponent = biased - 1022;
        fraction = std::bit_cast<double>((bits & ~(0x7ffull << 52)) | (1022ull << 52));
    } else {
        fraction = std::frexp(v, &exponent);
    }
    const auto within = std::lower_bound(edges.begin(), edges.end(), fraction) - edges.begin();
    return (exponent - 1) * (1 << schema) + static_cast<std::int32_t>(within);
}

} // namespace

std::int32_t native_buckets::index_of(double v, int schema) noexcept {
    return bucket_index(v, schema, tables().edges[static_cast<std::size_t>(schema)]);
}

std::int32_t native_buckets::index_in_layout(double v) const noexcept {
    return bucket_index(v, layout_.schema, edges_);
}

native_buckets::native_buckets(native_layout layout) : layout_(layout) {
    if (layout.schema < 0 || layout.schema > highest_schema)
        throw error(fmt::format("Native histogram schema {} is outside 0..{}", layout.schema,
                                highest_schema));
    if (!(layout.zero_threshold > 0) || !(layout.zero_threshold < layout.highest) ||
        !std::isfinite(layout.highest))
        throw error(fmt::format("Native histogram zero threshold {} must be above 0 and below "
                                "the highest value {}",
                                layout.zero_threshold, layout.highest));
    edges_ = tables().edges[static_cast<std::size_t>(layout.schema)];
    first_index_ = index_of(layout.zero_threshold, layout.schema) + 1;
    last_index_ = index_of(layout.highest, layout.schema);
    slots_ = static_cast<std::size_t>(last_index_ - first_index_ + 1) + 1;
    if (slots_ > max_slots)
        throw error(fmt::format("Native histogram of schema {} from {} to {} needs {} buckets, "
                                "more than {}",
                                layout.schema, layout.zero_threshold, layout.highest, slots_,
                                max_slots));
}

double native_buckets::upper_edge(std::int32_t index) const noexcept {
    // index = (exponent - 1) * 2^schema + j with j in 1..2^schema: the j-th edge of the
    // fraction under that exponent, the same numbers bucket_index compares against.
    const std::int32_t per_power = 1 << layout_.schema;
    const std::int32_t below =
        index - 1 >= 0 ? (index - 1) / per_power : -((per_power - index) / per_power);
    const std::int32_t j = index - below * per_power;
    return std::ldexp(edges_[static_cast<std::size_t>(j)], below + 1);
}

std::size_t native_buckets::slot_of(double v) const noexcept {
    if (v > layout_.zero_threshold) {
        const std::int32_t index = v > layout_.highest ? last_index_ : index_of(v, layout_.schema);
        // A value just above the threshold may share the threshold's own bucket.
        return index < first_index_ ? 1 : static_cast<std::size_t>(index - first_index_) + 1;
    }
    return v >= -layout_.zero_threshold ? 0 : no_slot;
}

} // namespace telvanor::registry
