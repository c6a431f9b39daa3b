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

// What the same decoder says of a native-only protobuf body against a body of both layouts of
// the same gathering: no classic bucket where a histogram has native ones, the same native
// buckets, zero bucket, sum and count, and every other field alike.
decoder_verdict check_native_only_with_decoder(const std::string& native_only_body,
                                               const std::string& both_layouts_body);

} // namespace telvanor::test
