#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

// Raw sockets and network namespaces need root; such tests skip elsewhere.
#define TELVANOR_REQUIRE_ROOT()                                                                    \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << "needs root (raw sockets or network namespaces)";                      \
    } while (0)
