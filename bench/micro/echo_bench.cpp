// CPU and heap allocations of one echo on the daemon's hot path: the send on the host's chain,
// the outcome task that awaits it and records it, and the reply's way back through the read
// passes. Echoes go to 127.0.0.1 on two workers, like the program's on two processors. Needs
// the raw-network right (run as root). Every operator new and aligned_alloc in the process is
// counted, so the allocations per echo include the runtime's (Asio's coroutine frames and
// handlers come from aligned_alloc when its small per-thread cache has no block that fits) and
// the task memory's, when it has kept no block of the size. Each tick is posted to the workers
// from the benchmark's own thread, which costs one allocation per tick (the whole count of the
// 1-host row). Timings come from a shared machine.

#include "allocation_count.hpp"
#include "echo/echo_client.hpp"
#include "ping/handle_ping_result.hpp"
#include "ping/host_record.hpp"
#include "ping/ping_host.hpp"
#include "runtime/detached_task.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace telvanor;

double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// handle_ping_result's two steps, and then the count that the benchmark waits on.
runtime::detached_task handle_and_count(echo::pending pending,
                                        std::shared_ptr<const ping::host_record> host,
                                        std::atomic<int>& left) {
    auto outcome = co_await pending.async_wait(asio::deferred);
    ping::record_outcome(outcome, *host);
    if (left.fetch_sub(1) == 1)
        left.notify_one();
}

// Two workers, a client, and `hosts` chains to 127.0.0.1 with their host records.
struct echo_rig {
    explicit echo_rig(int hosts) {
        for (int i = 0; i < 2; ++i)
            workers.emplace_back([this] { context.run(); });
        client.emplace(echo::client::create(context.get_executor()));
        for (int i = 0; i < hosts; ++i) {
            chains.emplace_back(*client, asio::ip::make_address("127.0.0.1"), ping::echo_timeout);
            records.push_back(std::make_shared<const ping::host_record>(fmt::format("bench-{}", i),
                                                                        config::label_map{}));
        }
    }
    ~echo_rig() {
        chains.clear();
        client.reset();
        work.reset();
        for (auto& t : workers)
            t.join();
    }

    // One tick of every host, sent from a worker as the loops send it; returns once every
    // outcome is recorded.
    void tick() {
        left.store(static_cast<int>(chains.size()));
        asio::post(context, [this] {
            for (std::size_t i = 0; i < chains.size(); ++i)
                handle_and_count(chains[i].send(), records[i], left);
        });
        for (int now = left.load(); now != 0; now = left.load())
            left.wait(now);
    }

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::vector<std::thread> workers;
    std::optional<echo::client> client;
    std::vector<echo::chain> chains;
    std::vector<std::shared_ptr<const ping::host_record>> records;
    // Outcomes of the tick still to be recorded; a member, as the last task may still be
    // notifying when the tick returns.
    std::atomic<int> left{0};
};

void BM_EchoToLoopback(benchmark::State& state) {
    echo_rig rig(static_cast<int>(state.range(0)));
    rig.tick(); // the series and the runtime's caches exist from now on
    std::uint64_t allocated_before = telvanor::bench::allocations.load();
    double cpu_before = process_cpu_seconds();
    for (auto _ : state)
        rig.tick();
    double echoes = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
    state.counters["allocs_per_echo"] =
        static_cast<double>(telvanor::bench::allocations.load() - allocated_before) / echoes;
    state.counters["cpu_us_per_echo"] = (process_cpu_seconds() - cpu_before) * 1e6 / echoes;
    state.SetItemsProcessed(static_cast<std::int64_t>(echoes));
}

BENCHMARK(BM_EchoToLoopback)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
