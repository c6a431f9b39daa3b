#include "metrics/serve_req.hpp"

#include "error/error.hpp"
#include "exposition/format.hpp"
#include "http/accept_encoding.hpp"
#include "metrics/exposition_choice.hpp"
#include "metrics/gzip.hpp"
#include "metrics/histogram_choice.hpp"
#include "metrics/response_builder.hpp"
#include "metrics/scrape_body.hpp"

#include <cctype>
#include <string_view>
#include <utility>

namespace telvanor::metrics {

namespace {

bool is_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// The path of an origin-form or absolute-form target, as sent: no decoding, no normalising.
std::string_view target_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (const auto scheme_end = target.find("://");
        scheme_end != std::string_view::npos && is_scheme(target.substr(0, scheme_end))) {
        const auto authority = target.substr(scheme_end + 3);
        const auto slash = authority.find('/');
        target = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    }
    return target.empty() ? std::string_view("/") : target;
}

// Order matters: the counter counts the scrape before anything can fail, and the timer
// spans gathering, encoding, the gauge update, compression and assembly, but neither the
// increment nor the sending. A failed assembly still records the time (the timer's
// destructor). The gauge keeps the length of the encoded body, compressed or not. Only a
// protobuf answer says that it varies with Accept: the text is every client's answer unless
// it asks for protobuf, so its headers are those of a server that reads no Accept.
http::response scrape(self_metrics& metrics, bool compressed, exposition::format format,
                      exposition::histogram_layouts layouts) {
    metrics.requests().inc();
    const std::string_view handler[] = {"all"};
    auto timer = metrics.request_seconds().with_labels(handler).start_timer();
    std::string body = take_body_buffer();
    exposition::encode(format, layouts, metrics.registry(), body, reserve_large);
    metrics.body_size().set(static_cast<double>(body.size()));
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", std::string(exposition::content_type(format))}};
    if (compressed) {
        std::string plain = std::exchange(body, gzip_compress(body));
        give_back_body(std::move(plain));
        headers.emplace_back("Content-Encoding", "gzip");
    }
    const bool protobuf = format == exposition::format::protobuf;
    if (protobuf || compressed) {
        headers.emplace_back("Vary", protobuf && compressed ? "Accept, Accept-Encoding"
                                     : protobuf             ? "Accept"
                                                            : "Accept-Encoding");
    }
    http::response response;
    try {
        response = build_response(200, std::move(headers), seal_body(std::move(body)));
    } catch (...) {
        rethrow_with_context("Couldn't build metrics response");
    }
    timer.stop();
    return response;
}

http::response empty(unsigned status, const char* context) {
    try {
        return build_response(status, {}, {});
    } catch (...) {
        rethrow_with_context(context);
    }
}

} // namespace

bool is_scrape(const http::request& request) {
    return target_path(request.target) == "/metrics";
}

http::response serve_req_with(const http::request& request, self_metrics& metrics) {
    const std::string_view path = target_path(request.target);
    if (path == "/metrics") {
        return scrape(metrics, http::accepts_gzip(request.accept_encoding),
                      choose_exposition(request.accept), choose_histograms(request.target));
    }
    if (path == "/health") {
        return empty(200, "Couldn't build health check response");
    }
    return empty(404, "Couldn't build not found response");
}

http::response serve_req(const http::request& request) {
    return serve_req_with(request, default_self_metrics());
}

} // namespace telvanor::metrics
