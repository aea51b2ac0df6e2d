#pragma once

#include <atomic>
#include <thread>

// Any allocation of 64 KiB or more by this thread fails, as it would in a process out of memory.
// The replaced global operator new and delete live in failingallocation.cpp, a translation unit
// of their own: inlined beside the library's allocations, GCC's optimiser takes their free() for
// one on memory from operator new and warns (-Wmismatched-new-delete).
extern std::atomic<std::thread::id> failLargeAllocationsOf;
