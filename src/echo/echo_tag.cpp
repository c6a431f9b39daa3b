#include "echo/echo_tag.hpp"

#include "error/error.hpp"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace telvanor::echo {

namespace {

// One call to the operating system serves about 170 tags: a system call per echo would cost
// more than the rest of the send.
constexpr std::size_t batch_bytes = 4096;

void fill_from_os(std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw os_error(errno);
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// This thread's unused random bytes; a byte handed out is wiped, so none is left behind to
// tell a later tag.
class random_batch {
public:
    void take(std::uint8_t* into, std::size_t size) {
        if (size > bytes_.size() - used_) {
            fill_from_os(bytes_.data(), bytes_.size());
            used_ = 0;
        }
        std::memcpy(into, bytes_.data() + used_, size);
        std::memset(bytes_.data() + used_, 0, size);
        used_ += size;
    }

private:
    std::array<std::uint8_t, batch_bytes> bytes_{};
    std::size_t used_ = batch_bytes;
};

thread_local random_batch batch;

} // namespace

echo_tag draw_echo_tag() {
    echo_tag tag;
    batch.take(tag.data(), tag.size());
    return tag;
}

std::uint16_t draw_identifier() {
    std::uint8_t bytes[2];
    batch.take(bytes, sizeof bytes);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace telvanor::echo
