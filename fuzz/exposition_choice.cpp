// The Accept parser: any bytes -> text or protobuf. Beyond not crashing, the choice must not
// depend on what surrounds the list: empty elements and blanks around it change nothing,
// and a list that already chose text keeps it when a text form at full weight is added.

#include "metrics/exposition_choice.hpp"

#include "fuzz_support.hpp"

#include <string>

int fuzz_exposition_choice(const std::uint8_t* data, std::size_t size) {
    namespace metrics = telvanor::metrics;
    namespace exposition = telvanor::exposition;
    const std::string accept(reinterpret_cast<const char*>(data), size);
    const auto chosen = metrics::choose_exposition(accept);

    FUZZ_CHECK(metrics::choose_exposition(" , " + accept + " ,\t") == chosen);
    if (chosen == exposition::format::text)
        FUZZ_CHECK(metrics::choose_exposition(accept + ",text/plain") == exposition::format::text);
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_exposition_choice(data, size);
}
#endif
