#include "registry/histogram_family.hpp"

#include "error/error.hpp"
#include "registry/label_text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <mutex>
#include <numeric>

namespace telvanor::registry {

histogram_family::histogram_family(std::vector<double> bounds, std::vector<std::string> label_names,
                                   std::optional<native_layout> native)
    : cells_(std::make_shared<const bucket_cells>(std::move(bounds), native)),
      sorted_order_(label_names.size()) {
    std::iota(sorted_order_.begin(), sorted_order_.end(), std::size_t{0});
    std::sort(sorted_order_.begin(), sorted_order_.end(),
              [&](std::size_t a, std::size_t b) { return label_names[a] < label_names[b]; });
    sorted_names_.reserve(label_names.size());
    for (std::size_t i : sorted_order_) {
        sorted_names_.push_back(std::move(label_names[i]));
    }
}

histogram& histogram_family::with_labels(std::span<const std::string_view> values) {
    if (values.size() != sorted_names_.size()) {
        throw error(
            fmt::format("Expected {} label values, got {}", sorted_names_.size(), values.size()));
    }
    // The key in ascending label-name order, without allocating for the usual label counts.
    std::array<std::string_view, 16> small;
    std::vector<std::string_view> large;
    std::span<std::string_view> key;
    if (values.size() <= small.size()) {
        key = std::span(small.data(), values.size());
    } else {
        large.resize(values.size());
        key = large;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = values[sorted_order_[i]];
    }
    const std::span<const std::string_view> wanted = key;

    {
        std::shared_lock lock(mutex_);
        if (auto it = children_.find(wanted); it != children_.end()) {
            return it->series;
        }
    }
    std::unique_lock lock(mutex_);
    auto it = children_.lower_bound(wanted);
    if (it == children_.end() || key_less{}(wanted, *it)) {
        it = children_.emplace_hint(it, make_label_set(sorted_names_, wanted), cells_);
    }
    return it->series;
}

void histogram_family::collect(const metric_family& description, gather_sink& sink) const {
    std::shared_lock lock(mutex_);
    if (children_.empty())
        return;
    sink.family(description, children_.size());
    metric_sample sample; // its bucket lists' room serves every series
    // Every series lies in heap blocks of its own: its node, its label text and its cells.
    // Walked one after another, each would be a wait on memory, so the walk asks for them
    // ahead, each as soon as its address is at hand: the node three series ahead, what the
    // node points to two ahead, and the label text the label set points to one ahead.
    const auto end = children_.end();
    const auto after = [&](auto it) { return it == end ? end : std::next(it); };
    auto one = after(children_.begin()), two = after(one), three = after(two);
    for (auto it = children_.begin(); it != end;
         it = one, one = two, two = three, three = after(three)) {
        if (three != end) {
            prefetch_lines(&*three, sizeof(child));
        }
        if (two != end) {
            __builtin_prefetch(two->labels.get());
            two->series.prefetch_for_collect();
        }
        if (one != end) {
            const std::string& text = one->labels->text();
            prefetch_lines(text.data(), text.size());
        }
        sample.labels = it->labels;
        it->series.collect(sample.histogram);
        sink.series(sample);
    }
}

} // namespace telvanor::registry
