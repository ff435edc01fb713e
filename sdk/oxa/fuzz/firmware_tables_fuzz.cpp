// Fuzz target for the firmware tables the SDK reads: bytes laid into the
// simulated machine's low memory and its MCFG table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/fuzz/firmware_tables_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const firmware_tables_check::Result result =
      CheckFirmwareTables(firmware_tables_check::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "firmware tables check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
