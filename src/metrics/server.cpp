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

namespace {

// Scrapes go to the threads for blocking work. Anything else is answered at once, in the
// connection's task: a health check must not queue behind scrapes. The handler is a plain
// function that returns the task, not a coroutine: g++ 12 frees a request moved into a
// lambda inside a coroutine twice.
http::handler scrapes_on(runtime::blocking_pool& blocking) {
    return [&blocking, at_once = http::at_once(serve_req)](
               http::request asked) -> asio::awaitable<http::response> {
        if (!is_scrape(asked))
            return at_once(std::move(asked));
        return blocking.run([asked = std::move(asked)] { return serve_req(asked); });
    };
}

} // namespace

asio::awaitable<void> start_serving_metrics(const config::Config& config,
                                            runtime::worker_pool workers,
                                            runtime::blocking_pool& blocking) {
    auto acceptor = http::bind_listener(co_await asio::this_coro::executor, config.listener);
    // The configured address, not the bound one: port 0 is logged as 0.
    log::info("telvanor::metrics", "Listening on {}", http::format_endpoint(config.listener));
    const auto watch = http::watch_listener(acceptor);
    co_await http::run_server(acceptor, scrapes_on(blocking), std::move(workers));
}

} // namespace telvanor::metrics
