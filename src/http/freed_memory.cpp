/*
 * Has glibc's malloc release free heap memory, requesting no top padding.
 */
#include "http/freed_memory.hpp"

#include <malloc.h>

namespace telvanor::http {

void return_freed_memory() noexcept {
    ::malloc_trim(0);
}

} // namespace telvanor::http
