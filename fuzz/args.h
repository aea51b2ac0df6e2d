#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A command line from fuzz input: the arguments are the texts between NUL bytes.
inline std::vector<std::string_view> argumentsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> args;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= all.size() && !all.empty()) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}
