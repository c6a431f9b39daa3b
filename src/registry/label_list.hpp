#pragma once

#include "registry/label.hpp"

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::registry {

// The labels of one series, kept as nothing but their text `a="x",b="y"` with the values
// escaped (backslash, newline and double quote), so a series holds each value once. The
// text is all a scrape needs; reading the labels back decodes it.
class label_list {
public:
    // Decodes one label per step into a label of its own: reading needs no other storage.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = label;
        using difference_type = std::ptrdiff_t;
        using pointer = const label*;
        using reference = const label&;

        iterator() = default;
        reference operator*() const noexcept { return current_; }
        pointer operator->() const noexcept { return &current_; }
        iterator& operator++() {
            read();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            read();
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.done_ == b.done_ && (a.done_ || a.rest_.data() == b.rest_.data());
        }

    private:
        friend class label_list;
        explicit iterator(std::string_view text) : rest_(text), done_(false) { read(); }
        void read();

        std::string_view rest_; // the labels after current_
        label current_;
        bool done_ = true;
    };

    label_list() = default;
    // `text` as make_label_set renders it.
    explicit label_list(std::string text) noexcept : text_(std::move(text)) {}

    const std::string& text() const noexcept { return text_; }
    iterator begin() const { return iterator(text_); }
    iterator end() const noexcept { return iterator(); }
    std::vector<label> decoded() const { return std::vector<label>(begin(), end()); }

private:
    std::string text_;
};

// Both compare the values of label texts rendered from the same label names, in the same
// order, as the values themselves compare: value by value, by bytes, a prefix first. Neither
// decodes more than the bytes that decide.
bool values_less(std::string_view a, std::string_view b) noexcept;
// Negative, zero or positive as the values of `text` are less than, equal to or greater than
// `values` (one per label of `text`).
int compare_values(std::string_view text, std::span<const std::string_view> values) noexcept;

} // namespace telvanor::registry
