#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property stops the run like a crash, so libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition, what)                                                           \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)
