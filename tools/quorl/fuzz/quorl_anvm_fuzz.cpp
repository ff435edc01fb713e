// Fuzz target: an NVM image laid into a simulated 40G adapter's flash, read
// and printed by quorl's 40G code.
#include <cstdio>
#include <cstdlib>

#include "tools/quorl/fuzz/anvm_check.h"
#include "tools/quorl/fuzz/quorl_sources.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The tool's tables go nowhere: only the checks matter here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorl_anvm::Result result = quorl_anvm::CheckAnvm(quorl_anvm::TheRig(), data, size);
    if (result.failure != nullptr) {
        std::fprintf(stderr, "40G port-option check failed: %s\n", result.failure);
        std::abort();
    }
    return 0;
}
