// Fuzz target: eight Get Port Option replies from the input, read, named and
// printed by quorl's 100G code through a stand-in for the adapter.
#include <cstdio>
#include <cstdlib>

#include "tools/quorl/fuzz/norl_check.h"
#include "tools/quorl/fuzz/quorl_sources.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorl_norl::Result result = quorl_norl::CheckReplies(data, size);
    if (result.failure != nullptr) {
        std::fprintf(stderr, "100G port-option check failed: %s\n", result.failure);
        std::abort();
    }
    return 0;
}
