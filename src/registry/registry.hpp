#pragma once

// Placeholder: the metric registry. The public operations below are fixed; their
// implementation and the rest of this folder (snapshot, encoder) are to be written.
//
// namespace telvanor::metric {
//   struct label { std::string name; std::string value; };
//   class counter   { void inc(double by = 1.0) noexcept; double value() const noexcept; };
//   class gauge     { void set(double v) noexcept;        double value() const noexcept; };
//   class histogram { void observe(double v) noexcept; /* one series */ };
//   class histogram_family {
//       // The series for these label values (in label-name order); created on first
//       // lookup and kept for ever. Safe from any thread.
//       histogram& with_labels(std::span<const std::string_view> values);
//   };
//   class registry {
//       counter& register_counter(std::string name, std::string help, std::vector<label> const_labels);
//       gauge& register_gauge(std::string name, std::string help, std::vector<label> const_labels);
//       histogram_family& register_histogram(std::string name, std::string help,
//                                            std::vector<double> bounds,
//                                            std::vector<std::string> label_names);
//       // throws telvanor::error for an empty or malformed name, or a name already registered
//   };
//   registry& default_registry(); // process-wide, created on first use, never destroyed
// }
