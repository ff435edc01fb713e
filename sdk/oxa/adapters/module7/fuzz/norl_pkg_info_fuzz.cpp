// Fuzz target for 100G pipeline packages: the module's package-information parsing of an
// image on any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module7/fuzz/norl_pkg_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const NorlPkgCheckResult result = CheckNorlPackageInfo(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "100G package check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
