#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::http {

// The bytes an HTTP/2 session has for its client, in order: frames it serialised, copied
// here (they are small), and views of response bodies, which are not copied but kept alive
// by the output until it is cleared. A DATA frame is thus its 9-byte header followed by a
// view of the body it carries.
class h2_output {
public:
    void append(std::string_view bytes);
    void append_view(std::shared_ptr<const std::string> owner, std::string_view part);

    bool empty() const noexcept { return segments_.empty(); }

    // The pieces in order; valid until the output changes.
    std::vector<std::string_view> pieces() const;

    // Empties the output; bodies it held the last reference to are given back.
    void clear() noexcept;

private:
    struct segment {
        const char* view; // null: `size` bytes of bytes_ from `offset`
        std::size_t offset;
        std::size_t size;
    };

    std::string bytes_;
    std::vector<segment> segments_;
    std::vector<std::shared_ptr<const std::string>> owners_;
};

} // namespace telvanor::http
