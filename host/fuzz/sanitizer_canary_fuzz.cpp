// A fuzz target with a planted signed overflow. The fuzz script runs it on
// the input that reaches the overflow and expects the run to fail with the
// sanitizer's report: proof that a fault found by any fuzz target fails CI.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "overflow", 8) == 0) {
        volatile int value = 0x7FFFFFFF;
        volatile int step = static_cast<int>(size) - 7;
        const int sum = value + step;  // signed overflow: the sanitizer must stop here
        return sum == 0 ? 1 : 0;
    }
    return 0;
}
