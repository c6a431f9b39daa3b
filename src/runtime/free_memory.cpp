#include "runtime/free_memory.hpp"

#include <malloc.h>

// mimalloc's, when the program links it; a null address otherwise.
extern "C" void mi_collect(bool force) noexcept __attribute__((weak));

namespace telvanor::runtime {

void return_free_memory() noexcept {
    if (mi_collect != nullptr)
        mi_collect(true);
    else
        ::malloc_trim(0);
}

} // namespace telvanor::runtime
