// The list-header readers: any bytes -> text or protobuf (Accept), gzip or not
// (Accept-Encoding). Beyond not crashing, neither choice may depend on what surrounds the
// list: empty elements and blanks around it change nothing; and a list that already chose
// text keeps it when a text form at full weight is added, as one that chose gzip keeps it
// when gzip is added.

#include "metrics/exposition_choice.hpp"

#include "fuzz_support.hpp"
#include "http/accept_encoding.hpp"

#include <string>

int fuzz_exposition_choice(const std::uint8_t* data, std::size_t size) {
    namespace metrics = telvanor::metrics;
    namespace exposition = telvanor::exposition;
    namespace http = telvanor::http;
    const std::string field(reinterpret_cast<const char*>(data), size);
    const std::string surrounded = " , " + field + " ,\t";

    const auto chosen = metrics::choose_exposition(field);
    FUZZ_CHECK(metrics::choose_exposition(surrounded) == chosen);
    if (chosen == exposition::format::text)
        FUZZ_CHECK(metrics::choose_exposition(field + ",text/plain") == exposition::format::text);

    const bool gzip = http::accepts_gzip(field);
    FUZZ_CHECK(http::accepts_gzip(surrounded) == gzip);
    if (gzip)
        FUZZ_CHECK(http::accepts_gzip(field + ",gzip"));
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_exposition_choice(data, size);
}
#endif
