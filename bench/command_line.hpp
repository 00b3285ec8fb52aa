// Reading the benchmarks' numeric command-line arguments.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vt::bench {

// argv[index] as a positive whole number, or fallback when it is absent, not a number or 0.
inline std::uint64_t number_argument(int argc, char** argv, int index, std::uint64_t fallback) {
    if (argc <= index)
        return fallback;
    std::uint64_t value = 0;
    const char* end = argv[index] + std::strlen(argv[index]);
    const auto [ptr, ec] = std::from_chars(argv[index], end, value);
    return ec == std::errc() && ptr == end && value > 0 ? value : fallback;
}

} // namespace vt::bench
