#include "ping/due_echoes.hpp"

#include "echo/request_batch.hpp"
#include "ping/handle_ping_result.hpp"

#include <boost/asio/post.hpp>
#include <utility>

namespace telvanor::ping {

due_echoes::due_echoes(boost::asio::any_io_executor ex) : executor_(std::move(ex)) {
    due_.reserve(echo::requests_per_write);
}

// A full batch goes at once, from the loop that filled it: the echoes of a long turn (all
// loops start in one) then neither wait for the turn's end nor pile up in memory.
void due_echoes::add(echo::pending pending, std::shared_ptr<const host_record> host) {
    bool full;
    bool post;
    {
        std::lock_guard lock(mutex_);
        due_.push_back({std::move(pending), std::move(host)});
        full = due_.size() >= echo::requests_per_write;
        post = !full && !std::exchange(posted_, true);
    }
    if (full)
        send_all();
    else if (post)
        boost::asio::post(executor_, [self = shared_from_this()] {
            {
                std::lock_guard lock(self->mutex_);
                self->posted_ = false;
            }
            self->send_all();
        });
}

// The echoes are taken out before they are written, so that echoes added meanwhile, on other
// threads, go with the next write; an outcome task, started last, never adds one.
void due_echoes::send_all() {
    thread_local std::vector<due> taken;
    thread_local std::vector<echo::pending*> requests;
    {
        std::lock_guard lock(mutex_);
        taken.swap(due_);
        if (due_.capacity() < echo::requests_per_write)
            due_.reserve(echo::requests_per_write);
    }
    requests.clear();
    for (auto& d : taken)
        requests.push_back(&d.pending);
    echo::write_together(requests);
    for (auto& d : taken)
        handle_ping_result(std::move(d.pending), std::move(d.host));
    taken.clear();
}

} // namespace telvanor::ping
