#include "metrics/server.hpp"

#include "http/endpoint_format.hpp"
#include "http/listener.hpp"
#include "http/server.hpp"
#include "http/socket_watch.hpp"
#include "log/log.hpp"
#include "metrics/serve_req.hpp"

#include <boost/asio/this_coro.hpp>

namespace telvanor::metrics {

namespace asio = boost::asio;

asio::awaitable<void> start_serving_metrics(const config::Config& config,
                                            runtime::worker_pool workers) {
    auto acceptor = http::bind_listener(co_await asio::this_coro::executor, config.listener);
    // The configured address, not the bound one: port 0 is logged as 0.
    log::info("telvanor::metrics", "Listening on {}", http::format_endpoint(config.listener));
    const auto watch = http::watch_listener(acceptor);
    co_await http::run_server(acceptor, serve_req, std::move(workers));
}

} // namespace telvanor::metrics
