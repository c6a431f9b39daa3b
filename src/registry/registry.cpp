/*
 * Registration checks its input and builds the metric before any lock is taken; insert alone then
 * takes the lock exclusively and adds the finished entry to a map ordered by name. A name already
 * in use is therefore noticed last, and the metric just built for it is discarded. Gathering walks
 * the same map under a shared lock, so several gathers can run together while registration waits.
 * The snapshot form of gather is the streaming form with a sink that stores what it receives.
 */
#include "registry/registry.hpp"

#include "error/error.hpp"
#include "registry/label_text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <mutex>
#include <set>

namespace telvanor::registry {

namespace {

void check_metric_name(const std::string& name) {
    if (name.empty()) {
        throw error("Metric name is empty");
    }
    if (!is_valid_metric_name(name)) {
        throw error(fmt::format("Invalid metric name \"{}\"", name));
    }
}

// Reports the first bad name in the given order. The set holds views, so the strings behind
// `names` must outlive the call.
void check_label_names(const std::string& metric, const std::vector<std::string_view>& names) {
    std::set<std::string_view> seen;
    for (std::string_view name : names) {
        if (!is_valid_label_name(name)) {
            throw error(fmt::format("Invalid label name \"{}\" for metric \"{}\"", name, metric));
        }
        if (!seen.insert(name).second) {
            throw error(fmt::format("Duplicate label name \"{}\" for metric \"{}\"", name, metric));
        }
    }
}

std::shared_ptr<const label_set> checked_const_labels(const std::string& metric,
                                                      std::vector<label> labels) {
    std::vector<std::string_view> names;
    for (const label& l : labels) {
        names.push_back(l.name);
    }
    // Has to come before the sort: `names` views the strings inside `labels`, and sorting moves
    // them about. With duplicates already refused, the order by name is unambiguous.
    check_label_names(metric, names);
    std::sort(labels.begin(), labels.end(),
              [](const label& a, const label& b) { return a.name < b.name; });
    return make_label_set(labels);
}

// Drops one trailing +Inf and lets -Inf stand only in first place: [1, 5, +Inf] becomes [1, 5],
// while [1, +Inf, +Inf] still ends in +Inf after the drop and throws. An empty list passes.
std::vector<double> checked_bounds(const std::string& metric, std::vector<double> bounds) {
    if (!bounds.empty() && bounds.back() == INFINITY) {
        bounds.pop_back();
    }
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        // Written so that NaN fails too.
        if (!(std::isfinite(bounds[i]) || (i == 0 && bounds[i] == -INFINITY)) ||
            (i > 0 && !(bounds[i - 1] < bounds[i]))) {
            throw error(fmt::format("Histogram bounds of \"{}\" must increase: [{}]", metric,
                                    fmt::join(bounds, ", ")));
        }
    }
    return bounds;
}

} // namespace

registry::entry& registry::insert(std::string name, entry e) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = families_.try_emplace(std::move(name), std::move(e));
    if (!inserted) {
        // Takes the name from the map's own key, since `name` has been handed over as an rvalue.
        // The returned reference outlives the lock because map nodes stay put when others are
        // added.
        throw error(fmt::format("Metric \"{}\" is already registered", it->first));
    }
    return it->second;
}

registry::single_value& registry::register_single(std::string name, std::string help,
                                                  std::vector<label> const_labels,
                                                  metric_type type) {
    check_metric_name(name);
    single_value value{type, checked_const_labels(name, std::move(const_labels)), nullptr, nullptr};
    // Exactly one of the two pointers gets set, and gather tells the kinds apart by which one it
    // is. The heap object keeps its address when the entry is moved into the map.
    if (type == metric_type::counter) {
        value.counter_value = std::make_unique<counter>();
    } else {
        value.gauge_value = std::make_unique<gauge>();
    }
    entry& e = insert(std::move(name), entry{std::move(help), std::move(value)});
    return std::get<single_value>(e.metric);
}

counter& registry::register_counter(std::string name, std::string help,
                                    std::vector<label> const_labels) {
    return *register_single(std::move(name), std::move(help), std::move(const_labels),
                            metric_type::counter)
                .counter_value;
}

gauge& registry::register_gauge(std::string name, std::string help,
                                std::vector<label> const_labels) {
    return *register_single(std::move(name), std::move(help), std::move(const_labels),
                            metric_type::gauge)
                .gauge_value;
}

histogram_family& registry::register_histogram(std::string name, std::string help,
                                               std::vector<double> bounds,
                                               std::vector<std::string> label_names,
                                               std::optional<native_layout> native) {
    check_metric_name(name);
    check_label_names(name, std::vector<std::string_view>(label_names.begin(), label_names.end()));
    // "le" is a well-formed label name, but the exposition format uses it for a bucket's upper
    // bound.
    if (std::find(label_names.begin(), label_names.end(), "le") != label_names.end()) {
        throw error(fmt::format("Label name \"le\" is reserved in histogram \"{}\"", name));
    }
    auto checked = checked_bounds(name, std::move(bounds));
    std::unique_ptr<histogram_family> family;
    try {
        family =
            std::make_unique<histogram_family>(std::move(checked), std::move(label_names), native);
    } catch (...) {
        // `name` is still intact here, as it is moved from only in the insert below.
        rethrow_with_context(fmt::format("Histogram \"{}\" cannot keep native buckets", name));
    }
    entry& e = insert(std::move(name), entry{std::move(help), std::move(family)});
    return *std::get<std::unique_ptr<histogram_family>>(e.metric);
}

namespace {

// Keeps what a gather hands over.
struct snapshot_sink final : gather_sink {
    snapshot families;

    void family(const metric_family& description, std::size_t series) override {
        families.push_back(description);
        families.back().metrics.reserve(series);
    }
    // Relies on family() having been called first, since back() needs an element. The push copies
    // the sample, which is valid only during this call.
    void series(const metric_sample& sample) override { families.back().metrics.push_back(sample); }
};

} // namespace

snapshot registry::gather() const {
    snapshot_sink sink;
    gather(sink);
    // `families` is a member of a local, not a local itself, so without the move the whole
    // snapshot would be copied.
    return std::move(sink.families);
}

void registry::gather(gather_sink& sink) const {
    // Held across every call to the sink, so a sink must not register metrics here, and a slow one
    // delays registration.
    std::shared_lock lock(mutex_);
    for (const auto& [name, e] : families_) {
        metric_family family{name, e.help, metric_type::untyped, {}, {}};
        if (const auto* single = std::get_if<single_value>(&e.metric)) {
            family.type = single->type;
            metric_sample sample;
            sample.labels = single->const_labels;
            sample.value = single->counter_value ? single->counter_value->value()
                                                 : single->gauge_value->value();
            sink.family(family, 1);
            sink.series(sample);
        } else {
            const auto& histograms = *std::get<std::unique_ptr<histogram_family>>(e.metric);
            family.type = metric_type::histogram;
            family.bounds = histograms.bounds();
            family.native = histograms.native();
            // The description must be complete by now, because this branch makes no sink calls of
            // its own and passes both on to collect.
            histograms.collect(family, sink);
        }
    }
}

registry& default_registry() {
    // Never destroyed: metric references handed out must outlive every thread that uses them.
    static registry* const instance = new registry();
    return *instance;
}

} // namespace telvanor::registry
