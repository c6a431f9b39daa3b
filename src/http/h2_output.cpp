/*
 * Collects output as ordered segments, each a range of bytes_ or a view into a body held by
 * owners_, which pieces() turns into views.
 */
#include "http/h2_output.hpp"

namespace telvanor::http {

void h2_output::append(std::string_view bytes) {
    if (bytes.empty())
        return;
    if (!segments_.empty() && segments_.back().view == nullptr)
        segments_.back().size += bytes.size();
    else
        segments_.push_back({nullptr, bytes_.size(), bytes.size()});
    // Growth may move the buffer, so segments record offsets and pieces() forms the pointers.
    bytes_.append(bytes);
}

void h2_output::append_view(std::shared_ptr<const std::string> owner, std::string_view part) {
    if (part.empty())
        return;
    segments_.push_back({part.data(), 0, part.size()});
    // Successive parts of one body store its owner once.
    if (owners_.empty() || owners_.back() != owner)
        owners_.push_back(std::move(owner));
}

std::vector<std::string_view> h2_output::pieces() const {
    std::vector<std::string_view> out;
    out.reserve(segments_.size());
    for (const auto& s : segments_)
        out.emplace_back(s.view ? s.view : bytes_.data() + s.offset, s.size);
    return out;
}

void h2_output::clear() noexcept {
    bytes_.clear();
    segments_.clear();
    owners_.clear();
}

} // namespace telvanor::http
