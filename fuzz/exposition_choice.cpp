// The list-header readers: any bytes -> text or protobuf (Accept), gzip or not
// (Accept-Encoding). Beyond not crashing, neither choice may depend on what surrounds the
// list: empty elements and blanks around it change nothing; and a list that already chose
// text keeps it when a text form at full weight is added, as one that chose gzip keeps it
// when gzip is added. The same bytes as a scrape's query (histograms=native or both layouts):
// the query reader splits no more pairs than the query has '&'-separated parts; a query that
// chose native-only keeps it when another parameter or histograms=native is added around it,
// and any query gets both layouts once histograms=classic is added.

#include "metrics/exposition_choice.hpp"

#include "fuzz_support.hpp"
#include "http/accept_encoding.hpp"
#include "http/target_query.hpp"
#include "metrics/histogram_choice.hpp"

#include <algorithm>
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

    const std::string query = field.substr(0, field.find('#'));
    const std::string target = "/metrics?" + query;
    if (const auto parameters = http::query_parameters(target))
        FUZZ_CHECK(parameters->size() <=
                   static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
    using exposition::histogram_layouts;
    const auto layouts = metrics::choose_histograms(target);
    if (layouts == histogram_layouts::native_only) {
        FUZZ_CHECK(metrics::choose_histograms("/metrics?job=x&" + query + "&histograms=native") ==
                   histogram_layouts::native_only);
        FUZZ_CHECK(metrics::choose_histograms("http://h:1/metrics?" + query) ==
                   histogram_layouts::native_only);
    }
    FUZZ_CHECK(metrics::choose_histograms(target + "&histograms=classic") ==
               histogram_layouts::both);
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_exposition_choice(data, size);
}
#endif
