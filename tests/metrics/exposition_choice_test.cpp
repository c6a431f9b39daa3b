/*
 * Checks how the value of an Accept field decides between the text and the protobuf exposition.
 * Each case is passed to choose_exposition by itself, so the order of the table does not matter.
 * Text is the fallback throughout: protobuf is chosen when the whole field parses, the complete
 * protobuf type is listed, and its weight is above zero and above the weight the field gives to
 * text.
 */
#include "metrics/exposition_choice.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace telvanor::metrics {
namespace {

constexpr auto text = exposition::format::text;
constexpr auto protobuf = exposition::format::protobuf;

TEST(ExpositionChoice, ProtobufOnlyWhereTheClientPrefersItToEveryTextForm) {
    // The views point at string literals, which last as long as the program, so the table owns no
    // text.
    struct asking {
        std::string_view accept;
        exposition::format gets;
    };
    // Type and parameter names ignore case, but the value of proto does not: "metricfamily" gets
    // the text. Parameters may come in either order, be quoted, and have an unknown one such as
    // escaping among them. Inside quotes a backslash stands for the character after it, so
    // "delim\ited" reads as "delimited". Empty list elements and blanks around ";" are accepted,
    // blanks around "=" are not. A weight may have three decimals, so 0.001 still counts while
    // 0.1234 spoils the whole field, even though the protobuf type in it is otherwise complete.
    const asking cases[] = {
        // What a Prometheus scrape sends, with and without native histograms enabled.
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited,application/openmetrics-text;version=1.0.0;q=0.8,"
         "application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,"
         "*/*;q=0.1",
         protobuf},
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
         "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         text},
        {"", text},
        {"text/plain", text},
        {"text/plain;version=0.0.4", text},
        {"*/*", text},
        {"application/openmetrics-text; version=1.0.0", text},
        {"application/openmetrics-text;version=0.0.1;charset=utf-8", text},
        {"application/json", text},
        // The protobuf type alone, spelled in the ways HTTP allows.
        {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
         "encoding=delimited",
         protobuf},
        {"Application/Vnd.Google.Protobuf;Proto=io.prometheus.client.MetricFamily;"
         "ENCODING=delimited",
         protobuf},
        {"application/vnd.google.protobuf;encoding=delimited;"
         "proto=\"io.prometheus.client.MetricFamily\"",
         protobuf},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=\"delim\\ited\"",
         protobuf},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;escaping=underscores",
         protobuf},
        {" , application/vnd.google.protobuf ;\tproto=io.prometheus.client.MetricFamily ; "
         "encoding=delimited ,",
         protobuf},
        // Not the delimited MetricFamily stream.
        {"application/vnd.google.protobuf", text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily", text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=text",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.metricfamily;"
         "encoding=delimited",
         text},
        {"application/vnd.google.protobuf;proto=Other;encoding=delimited", text},
        {"application/*", text},
        // Parameters after the weight extend the element, they do not describe the type.
        {"application/vnd.google.protobuf;q=1;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited",
         text},
        // Weights.
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.001",
         protobuf},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.5,text/plain;q=0.6",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.5,text/plain;q=0.5", // a tie keeps the text
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited,*/*", // so does a wildcard at full weight
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;Q=0.9,*/*;q=0.8",
         protobuf},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.5,text/*;q=0.6",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.5,application/openmetrics-text;q=0.7",
         text},
        // The most specific text form decides: text/plain at 0 outweighs */* at 1.
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.5,*/*,text/plain;q=0",
         protobuf},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.5,*/*,text/*;q=0.2",
         protobuf},
        // Listed twice: the higher weight counts.
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.1,text/plain;q=0.5,application/vnd.google.protobuf;"
         "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.9",
         protobuf},
        // A field any element of which does not parse gets the text.
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited,text",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=2",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.1234",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=\"delimited",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding = delimited",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=1 x",
         text},
        {"application/vnd.google.protobuf proto=io.prometheus.client.MetricFamily", text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited,/plain",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited,text/",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited,text/plain;=1",
         text},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;x=\"a\x01\"",
         text},
        {"\"application/vnd.google.protobuf\"", text},
    };
    // A mismatch does not stop the loop, so one run reports every failing case. The quotes around
    // the printed value make an empty field or outer blanks visible.
    for (const auto& c : cases)
        EXPECT_EQ(choose_exposition(c.accept), c.gets) << '"' << c.accept << '"';
}

} // namespace
} // namespace telvanor::metrics
