#pragma once

#include "registry/snapshot.hpp"

#include <string>

namespace telvanor::test {

// What an independent decoder (Python's protobuf package, tests/support/protobuf_body_check.py)
// says of a protobuf body against the text body of the same gathering: its report, and
// whether every value agreed. `families` gives the native layouts and the observations of
// the series listed in `observations` ("family<TAB>position<TAB>values" lines).
struct decoder_verdict {
    bool agrees = false;
    std::string report;
};

decoder_verdict check_with_decoder(const std::string& protobuf_body, const std::string& text_body,
                                   const registry::snapshot& families,
                                   const std::string& observations);

} // namespace telvanor::test
