#pragma once

namespace telvanor::main {

// Reopens any closed standard descriptor on /dev/null, so that no socket or file the program
// opens later becomes "standard output" by accident, and ignores SIGPIPE, so that writing to a
// closed pipe or socket fails with EPIPE instead of ending the process. No other signal is
// handled. Large blocks are mapped on their own, so that a scrape's memory goes back to the
// system when it is freed.
void prepare_process();

} // namespace telvanor::main
