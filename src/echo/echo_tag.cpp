#include "echo/echo_tag.hpp"

#include "echo/random_source.hpp"

namespace telvanor::echo {

echo_tag draw_echo_tag() {
    echo_tag tag;
    for (auto& byte : tag)
        byte = static_cast<std::uint8_t>(random_u32() & 0xff);
    return tag;
}

std::uint16_t draw_identifier() {
    return static_cast<std::uint16_t>(random_u32() & 0xffff);
}

} // namespace telvanor::echo
