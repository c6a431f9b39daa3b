#pragma once

#include "registry/counter.hpp"
#include "registry/gauge.hpp"
#include "registry/histogram.hpp"
#include "registry/histogram_family.hpp"
#include "registry/histogram_timer.hpp"
#include "registry/label.hpp"
#include "registry/snapshot.hpp"

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

namespace telvanor::registry {

// Every metric family of a program, by name. Registered metrics live as long as the
// registry; references to them stay valid. Safe from any thread.
class registry {
public:
    registry() = default;
    registry(const registry&) = delete;
    registry& operator=(const registry&) = delete;

    // Each throws telvanor::error for an empty or malformed metric or label name, a
    // duplicate label name, a name already registered, or (histograms) bounds that do not
    // increase, or a native layout that native_buckets refuses. A trailing +Inf bound is
    // dropped. A histogram keeps exponential buckets only when given a native layout.
    counter& register_counter(std::string name, std::string help, std::vector<label> const_labels);
    gauge& register_gauge(std::string name, std::string help, std::vector<label> const_labels);
    histogram_family& register_histogram(std::string name, std::string help,
                                         std::vector<double> bounds,
                                         std::vector<std::string> label_names,
                                         std::optional<native_layout> native = std::nullopt);

    // Every family that has at least one series, ascending by name.
    snapshot gather() const;
    // The same, handed to `sink` one series at a time.
    void gather(gather_sink& sink) const;

private:
    struct single_value {
        metric_type type;
        std::shared_ptr<const label_set> const_labels; // ascending by name
        std::unique_ptr<counter> counter_value;
        std::unique_ptr<gauge> gauge_value;
    };
    struct entry {
        std::string help;
        std::variant<single_value, std::unique_ptr<histogram_family>> metric;
    };

    entry& insert(std::string name, entry e);
    // A counter or a gauge, checked and registered.
    single_value& register_single(std::string name, std::string help,
                                  std::vector<label> const_labels, metric_type type);

    mutable std::shared_mutex mutex_;
    std::map<std::string, entry, std::less<>> families_;
};

// Process-wide, created on first use, never destroyed.
registry& default_registry();

} // namespace telvanor::registry
