/*
 * Answers the firmware-table query from the current simulated machine: the MCFG table is fetched
 * afresh on each call, and another provider, another table id or an empty table returns 0 with the
 * same last error.
 */
#include "host/firmware.h"

#include <cstring>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"

namespace host {

std::uint32_t GetSystemFirmwareTable(std::uint32_t provider, std::uint32_t table_id, void* buffer,
                                     std::uint32_t size) {
  if (provider != kFirmwareProviderAcpi || table_id != kAcpiTableMcfg) {
    SetLastError(kErrorResourceTypeNotFound);
    return 0;
  }
  const std::vector<std::uint8_t> table = sim::CurrentMachine().firmware.Mcfg();
  if (table.empty()) {
    SetLastError(kErrorResourceTypeNotFound);
    return 0;
  }
  const auto length = static_cast<std::uint32_t>(table.size());
  if (buffer != nullptr && size >= length) std::memcpy(buffer, table.data(), length);
  return length;
}

}  // namespace host
