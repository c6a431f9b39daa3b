/*
 * A plain name and value pair, both held unescaped.
 */
#pragma once

#include <string>

namespace telvanor::registry {

struct label {
    std::string name;
    std::string value;

    friend bool operator==(const label&, const label&) = default;
};

} // namespace telvanor::registry
