#include "failingallocation.h"

#include <cstdlib>
#include <new>

std::atomic<std::thread::id> failLargeAllocationsOf{};

void* operator new(std::size_t size) {
    if (size >= (64u << 10) && failLargeAllocationsOf.load() == std::this_thread::get_id()) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
