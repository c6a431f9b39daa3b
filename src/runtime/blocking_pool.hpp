#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace telvanor::runtime {

// Threads for work that runs long without waiting: a scrape of many thousand series spends
// tenths of a second gathering, encoding and compressing. On a worker thread that work would
// hold up every ping loop of the worker, whose echoes would then go out late and all at once.
// Here the workers go on, and the system shares the processors between them and this work.
//
// The threads start with the first piece of work, and run at a lower priority than the
// workers: when the processors are short, pinging keeps its pace and the work takes longer.
// A thread that has been idle for a second after some work calls `when_idle` (noexcept), once:
// what the work allocated was freed elsewhere but stays with this thread until it collects it,
// and after a burst of scrapes it may sit idle for a long time.
class blocking_pool {
public:
    explicit blocking_pool(unsigned threads, std::function<void()> when_idle = {});
    blocking_pool(const blocking_pool&) = delete;
    blocking_pool& operator=(const blocking_pool&) = delete;
    ~blocking_pool();

    // Runs `work()` on one of the pool's threads. The awaiting task goes on on its own executor
    // with what `work` returned, or what it threw.
    template <typename Work> boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
        using result = std::invoke_result_t<Work&>;
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(std::exception_ptr, result)>(
            [this](auto resume, Work job) {
                // Keeps the awaiting task's context running until the answer is back.
                auto home =
                    boost::asio::make_work_guard(boost::asio::get_associated_executor(resume));
                boost::asio::post(executor(), [resume = std::move(resume), work = std::move(job),
                                               home = std::move(home)]() mutable {
                    std::exception_ptr failure;
                    result answer{};
                    try {
                        answer = work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    // The awaiting task resumes on its own executor, not on this thread.
                    boost::asio::post(home.get_executor(), [resume = std::move(resume), failure,
                                                            answer = std::move(answer)]() mutable {
                        std::move(resume)(failure, std::move(answer));
                    });
                });
            },
            boost::asio::use_awaitable, std::move(work));
    }

    // Drops the work that has not started and waits for the threads. Work that completes
    // meanwhile posts its result to executors that must still exist.
    void shutdown();

private:
    // The pool's context, its threads started on the first call. Any thread.
    boost::asio::any_io_executor executor();

    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    const unsigned thread_count_;
    const std::function<void()> when_idle_;
    std::mutex mutex_;
    bool stopped_ = false;
    boost::asio::io_context context_;
    std::optional<work_guard> keep_running_;
    std::vector<std::thread> threads_;
};

} // namespace telvanor::runtime
