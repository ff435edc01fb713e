// Fuzz target: an NVM image laid into a simulated 40G adapter's flash, read
// and printed by quorl's 40G code.
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/fuzz/fuzz_default_flags.h"
#include "tools/quorl/fuzz/anvm_check.h"
#include "tools/quorl/fuzz/quorl_sources.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A name or section count read from erased flash (0xFFFF) has the tool
    // read some 64K words, a hundred times the cost of most inputs, and
    // mutants of such an input mostly do the same: corpus entries are chosen
    // for mutation less often the longer they ran, so the fuzzer spends its
    // time on the many cheap paths rather than on the one long loop.
    torq_fuzz::PrependDefaultFlags(argc, argv, {"-entropic_scale_per_exec_time=1"});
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
