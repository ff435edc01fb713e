// libFuzzer target of the image-file path of the signature check library:
// loading the image, extracting the adapter's signed modules from it,
// rebuilding the context's cache and every check on the result.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sigcheck/fuzz/image_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/quil_image_fuzz_" + std::to_string(getpid()) + ".bin";
    const OXA_STATUS status = quil_image_fuzz::RunImageInput(data, size, path);
    // The image file lives only as long as its input: nothing is left behind.
    std::remove(path.c_str());
    if (status == quil_image_fuzz::kBrokenPromise) {
        __builtin_trap();
    }
    return 0;
}
