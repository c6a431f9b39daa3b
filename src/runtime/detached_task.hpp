#pragma once

#include "error/error.hpp"
#include "runtime/report_task_error.hpp"
#include "runtime/task_memory.hpp"

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace telvanor::runtime {

namespace detail {

template <typename Signature> struct single_result;
template <typename R, typename T> struct single_result<R(T)> { using type = std::decay_t<T>; };

// One asynchronous operation awaited by a detached task. The operation may complete before
// it has even been started to the end (a loopback reply is often in by then) or on another
// thread while the task is still suspending: whichever of the two comes second goes on with
// the task, so it is resumed exactly once and never before it has suspended. An operation that
// is destroyed without completing (its context shut down) takes the suspended task with it, as
// an awaitable's frames go with its handler.
template <typename Operation> class awaited_operation {
public:
    using result_type =
        typename single_result<boost::asio::completion_signature_of_t<Operation>>::type;

    explicit awaited_operation(Operation&& operation) : operation_(std::move(operation)) {}
    awaited_operation(const awaited_operation&) = delete;
    awaited_operation& operator=(const awaited_operation&) = delete;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> task) {
        task_ = task;
        std::move(operation_)(completion(this));
        return !settled_.exchange(true, std::memory_order_acq_rel);
    }

    result_type await_resume() {
        if (!result_)
            throw error("Couldn't await an operation: it was dropped without completing");
        return std::move(*result_);
    }

private:
    // The operation's memory (its waits on timers and sockets) is task memory as well. Owns
    // the suspended task until it is called.
    class completion {
    public:
        using allocator_type = task_memory_allocator<void>;
        allocator_type get_allocator() const noexcept { return {}; }

        explicit completion(awaited_operation* self) noexcept : self_(self) {}
        completion(completion&& other) noexcept : self_(std::exchange(other.self_, nullptr)) {}
        completion& operator=(completion&&) = delete;
        // Destroyed uncalled while the task is suspended: the task goes. While the operation is
        // still being started, the task goes on instead, with the error the start threw or,
        // if it threw none, with one of its own.
        ~completion() {
            if (self_ != nullptr && self_->settled_.exchange(true, std::memory_order_acq_rel))
                self_->task_.destroy();
        }

        void operator()(result_type result) {
            awaited_operation* self = std::exchange(self_, nullptr);
            self->result_.emplace(std::move(result));
            if (self->settled_.exchange(true, std::memory_order_acq_rel))
                self->task_.resume();
        }

    private:
        awaited_operation* self_;
    };

    Operation operation_;
    std::coroutine_handle<> task_;
    std::optional<result_type> result_;
    std::atomic<bool> settled_{false};
};

} // namespace detail

// A task that nobody waits for, made for the ping path: the one started per echo sent, and each
// raw socket's readiness loop. Calling its coroutine starts it at once on the calling thread; it
// goes on wherever the operations it awaits complete, frees itself when it ends, and an error
// that ends it is logged once at error level (report_task_failure). Its frame is task memory. It
// awaits asynchronous operations (`op(boost::asio::deferred)`) whose completion carries one
// value, and nothing else.
class detached_task {
public:
    struct promise_type {
        static void* operator new(std::size_t size) { return allocate_task_memory(size); }
        static void operator delete(void* frame, std::size_t size) noexcept {
            free_task_memory(frame, size);
        }

        detached_task get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { report_task_failure(std::current_exception()); }

        template <typename Operation>
        requires boost::asio::is_async_operation<Operation>::value auto
        await_transform(Operation&& operation) {
            return detail::awaited_operation<std::decay_t<Operation>>(
                std::forward<Operation>(operation));
        }
    };
};

} // namespace telvanor::runtime
