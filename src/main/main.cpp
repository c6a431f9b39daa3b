#include "error/error.hpp"
#include "main/main_task.hpp"
#include "main/process_setup.hpp"
#include "metrics/scrape_body.hpp"
#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/worker_count.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    using namespace telvanor;
    telvanor::main::prepare_process();
    pthread_setname_np(pthread_self(), "main");

    std::unique_ptr<runtime::runtime> rt;
    try {
        // Scrapes run on the blocking threads, which hand back the memory of sent bodies.
        rt = std::make_unique<runtime::runtime>(runtime::available_parallelism(),
                                                metrics::return_free_memory);
    } catch (...) {
        runtime::fatal(render(current_error()));
    }

    const std::vector<std::string> args(argv, argv + argc);
    int status = 0;
    boost::asio::co_spawn(rt->main_context(),
                          telvanor::main::main_task(args, rt->workers(), rt->blocking()),
                          [&](std::exception_ptr failure, int result) {
                              if (failure) {
                                  try {
                                      std::rethrow_exception(failure);
                                  } catch (...) {
                                      runtime::fatal(render(current_error()));
                                  }
                              }
                              status = result;
                          });
    rt->main_context().run();
    rt->shutdown();

    // Tasks that were cancelled by the shutdown still hold sockets and timers; the process
    // ends here without unwinding them.
    std::fflush(nullptr);
    ::_exit(status);
}
