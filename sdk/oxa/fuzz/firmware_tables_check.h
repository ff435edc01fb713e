// Firmware tables are outside input: this check lays bytes from the input into
// the simulated machine's low memory (0xA0000-0xFFFFF) and its MCFG table,
// then runs the SDK's firmware-table code over them as a run does, through
// the operating system's firmware-table query and physical-memory mappings.
// What must hold for any bytes: every table found has its signature where it
// was found, is the first one of its kind in the scanned area, and what is
// copied out is what lies in memory, wholly inside the area it was found in.
// Shared by the fuzz target and the seed replay.
//
// Input: byte 0: bit 0 the MCFG table is reported, bit 1 its bytes follow
// (a length byte, then the bytes; otherwise the table built from the ECAM
// base), bits 2-7 (modulo 6) the group of look-ups run: 0 RSDP and ASF, 1
// the ASF and MCFG presence queries, 2 SMBIOS, 3 $PIR and the ECAM base, 4
// the iSCSI boot table, 5 the iSCSI boot adapter. Then placements up to the end: a 3-byte offset into low memory
// (little endian, modulo its size), a 2-byte length and that many bytes (cut
// at the end of the input and of low memory).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxabios.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/firmware_tables.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace firmware_tables_check {

inline constexpr std::uint64_t kBiosArea = 0xE0000;
inline constexpr std::uint64_t kLowEnd = 0x100000;
inline constexpr std::uint32_t kCopySize = 0x10000;

// The default machine with its OS layer started and low memory present. One
// per process: the machine is the current one for as long as the rig lives.
class Rig {
 public:
  Rig() {
    machine_ = std::make_unique<sim::TempMachine>(sim::DefaultDescription());
    sim::PutLowMemory(machine_->machine(), sim::kLowMemoryBase, {});
    for (sim::MemoryRegion& r : machine_->machine().memory)
      if (r.base == sim::kLowMemoryBase) low_ = r.bytes.data();
    _OxaResetDebugState();
    started_ = low_ != nullptr && OxaInitializeOsLayer(nullptr) == OXA_SUCCESS;
  }
  ~Rig() {
    if (started_) (void)OxaExitOsLayer();
    _OxaResetMcfgCache();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool started() const { return started_; }
  sim::Machine& machine() { return machine_->machine(); }
  // Low memory's bytes (the region's storage stays where it is while the
  // machine lives).
  std::uint8_t* low() { return low_; }
  // Lays bytes at a low-memory offset, remembering the range for Clear.
  void Put(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
    std::memcpy(low_ + offset, bytes, count);
    touched_.emplace_back(offset, count);
  }
  // Puts low memory and the MCFG table back as they came: zeroed, built from the base.
  void Clear() {
    for (const auto& [offset, count] : touched_) std::memset(low_ + offset, 0, count);
    touched_.clear();
    machine().firmware.mcfg_present = true;
    machine().firmware.mcfg_bytes.clear();
    _OxaResetMcfgCache();
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  std::uint8_t* low_ = nullptr;
  bool started_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> touched_;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

struct Result {
  const char* failure;      // null when every check held
  std::uint64_t rsdp;       // where the RSDP was found (0: none)
  std::uint32_t asf;        // the "ASF!" table (0: none)
  std::uint64_t smbios;     // the SMBIOS entry point (0: none)
  std::uint32_t pir_size;   // bytes of the IRQ routing table copied (0: none)
  std::uint64_t ibft;       // the iSCSI boot table (0: none)
  std::uint32_t mcfg_base;  // the ECAM base read from the MCFG table
};

// Physical memory as the machine holds it: count bytes at address, or false
// when any of them lies outside low memory.
inline bool ReadLow(Rig& rig, std::uint64_t address, void* out, std::size_t count) {
  if (address < sim::kLowMemoryBase || address + count > kLowEnd) return false;
  std::memcpy(out, rig.low() + (address - sim::kLowMemoryBase), count);
  return true;
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The first 16-byte aligned address in [from, to) whose bytes start with the signature.
inline std::uint64_t FirstSignature(Rig& rig, std::uint64_t from, std::uint64_t to, const char* signature,
                                    std::size_t length) {
  for (std::uint64_t a = from; a < to; a += 16) {
    std::uint8_t bytes[8] = {};
    if (ReadLow(rig, a, bytes, length) && std::memcmp(bytes, signature, length) == 0) return a;
  }
  return 0;
}

// The "ASF!" table the RSDT at the RSDP names first, read from memory.
inline std::uint32_t ExpectedAsf(Rig& rig, std::uint64_t rsdp) {
  if (rsdp == 0) return 0;
  std::uint8_t pointer[4];
  if (!ReadLow(rig, rsdp + 16, pointer, 4)) return 0;
  const std::uint32_t rsdt = Le32(pointer);
  std::uint8_t header[36];
  if (!ReadLow(rig, rsdt, header, 36) || std::memcmp(header, "RSDT", 4) != 0) return 0;
  const std::uint32_t length = Le32(header + 4);
  if (length < 36 || rsdt + static_cast<std::uint64_t>(length) > kLowEnd) return 0;
  std::vector<std::uint8_t> table(length);
  if (!ReadLow(rig, rsdt, table.data(), length)) return 0;
  for (std::uint32_t at = 36; at + 4 <= length; at += 4) {
    char signature[4];
    if (ReadLow(rig, Le32(&table[at]), signature, 4) && std::memcmp(signature, "ASF!", 4) == 0)
      return Le32(&table[at]);
  }
  return 0;
}

inline void Lay(Rig& rig, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const std::uint8_t flags = byte();
  rig.machine().firmware.mcfg_present = (flags & 1) != 0;
  if ((flags & 2) != 0) {
    const std::size_t n = std::min<std::size_t>(byte(), size - at);
    rig.machine().firmware.mcfg_bytes.assign(data + at, data + at + n);
    at += n;
  }
  while (at < size) {
    std::size_t offset = byte();
    offset |= static_cast<std::size_t>(byte()) << 8;
    offset |= static_cast<std::size_t>(byte()) << 16;
    offset %= sim::kLowMemorySize;
    std::size_t length = byte();
    length |= static_cast<std::size_t>(byte()) << 8;
    length = std::min({length, size - at, static_cast<std::size_t>(sim::kLowMemorySize) - offset});
    rig.Put(offset, data + at, length);
    at += length;
  }
}

// Each input runs one group of look-ups (every look-up scans a whole area
// through the driver, which is what costs).
inline const char* CheckAcpi(Rig& rig, Result& r) {
  const std::uint64_t rsdp = FirstSignature(rig, kBiosArea, kLowEnd, "RSD PTR ", 8);
  r.rsdp = OxaFindRsdp(kBiosArea);
  if (r.rsdp != rsdp) return "the RSDP found is not the first one in the BIOS area";

  std::uint32_t asf_length = 0xA5A5A5A5;
  r.asf = OxaFindAsfTable(&asf_length, kBiosArea);
  if (r.asf != ExpectedAsf(rig, rsdp)) return "the ASF table found is not the first one the RSDT names";
  std::uint8_t length_bytes[4];
  if (r.asf != 0 && ReadLow(rig, r.asf + 4, length_bytes, 4) && asf_length != Le32(length_bytes))
    return "the ASF table's length is not the one in its header";
  if (r.asf == 0 && asf_length != 0xA5A5A5A5) return "a length was given for no ASF table";

  return nullptr;
}

inline const char* CheckPresence(Rig& rig, Result& r) {
  const std::uint64_t rsdp = FirstSignature(rig, kBiosArea, kLowEnd, "RSD PTR ", 8);
  const bool asf = ExpectedAsf(rig, rsdp) != 0;
  if ((OxaIsAsfTablePresent() == OXA_SUCCESS) != asf) return "the ASF presence differs from the tables";
  const std::vector<std::uint8_t> mcfg = rig.machine().firmware.Mcfg();
  r.mcfg_base = mcfg.size() >= 48 ? Le32(&mcfg[44]) : 0;
  if ((OxaIsMcfgTablePresent() == OXA_SUCCESS) != (rsdp != 0 && r.mcfg_base != 0))
    return "the MCFG presence differs from the tables";
  return nullptr;
}

inline const char* CheckSmbios(Rig& rig, Result& r) {
  // SMBIOS: the first "_SM_" of the BIOS area; the table copied is the one it names.
  r.smbios = OxaFindSmbiosEntryPoint();
  if (r.smbios != FirstSignature(rig, kBiosArea, kLowEnd, "_SM_", 4))
    return "the SMBIOS entry point found is not the first one in the BIOS area";
  std::uint8_t entry[OXA_SMBIOS_ENTRY_POINT_SIZE] = {};
  std::vector<std::uint8_t> copy(kCopySize, 0xEE);
  std::uint32_t size = kCopySize;
  const OXA_STATUS smbios = OxaGetSmbiosTable(entry, copy.data(), &size);
  if ((smbios == OXA_SUCCESS) && r.smbios == 0) return "an SMBIOS table without an entry point";
  if (smbios == OXA_SUCCESS) {
    const std::uint32_t declared = static_cast<std::uint32_t>(entry[22] | entry[23] << 8);
    if (size != declared) return "the SMBIOS table copied is not as long as its entry point says";
    std::vector<std::uint8_t> expected(size);
    if (size != 0 && ReadLow(rig, Le32(entry + 24), expected.data(), size) &&
        std::memcmp(expected.data(), copy.data(), size) != 0)
      return "the SMBIOS table copied differs from memory";
  }

  return nullptr;
}

inline const char* CheckPirAndMcfg(Rig& rig, Result& r) {
  // $PIR: the first one of the BIOS area whose size is valid (at least 33,
  // a multiple of 16, ending inside the area), copied whole.
  std::uint64_t pir_at = 0;
  for (std::uint64_t a = kBiosArea; pir_at == 0 && a + OXA_PIR_HEADER_SIZE <= kLowEnd; a += 16) {
    std::uint8_t header[8];
    (void)ReadLow(rig, a, header, 8);
    const std::uint32_t declared = static_cast<std::uint32_t>(header[6] | header[7] << 8);
    if (std::memcmp(header, "$PIR", 4) == 0 && declared >= 33 && declared % 16 == 0 && a + declared <= kLowEnd)
      pir_at = a;
  }
  std::vector<std::uint8_t> copy(kCopySize, 0xEE);
  std::uint32_t size = kCopySize;
  const OXA_STATUS pir = OxaGetPciIrqRoutingTable(copy.data(), &size);
  if ((pir == OXA_SUCCESS) != (pir_at != 0)) return "the IRQ routing table was not taken as it lies";
  if (pir == OXA_SUCCESS) {
    r.pir_size = size;
    std::uint8_t header[8];
    (void)ReadLow(rig, pir_at, header, 8);
    if (size != static_cast<std::uint32_t>(header[6] | header[7] << 8))
      return "the IRQ routing table copied is not as long as its header says";
    std::vector<std::uint8_t> expected(size);
    if (!ReadLow(rig, pir_at, expected.data(), size)) return "the IRQ routing table runs past the BIOS area";
    if (std::memcmp(expected.data(), copy.data(), size) != 0) return "the IRQ routing table copied differs from memory";
  }

  // MCFG: the base at byte 44 of a table long enough to hold it.
  const std::vector<std::uint8_t> mcfg = rig.machine().firmware.Mcfg();
  const std::uint32_t base = mcfg.size() >= 48 ? Le32(&mcfg[44]) : 0;
  r.mcfg_base = _OxaGetMcfgBaseAddress();
  if (r.mcfg_base != base) return "the ECAM base differs from the MCFG table";
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = OxaPackLocationWord(0, 0x12, 3, 5);
  std::uint32_t address = 0;
  const OXA_STATUS ecam = OxaGetPciExpressConfigAddress(&location, &address);
  if ((ecam == OXA_SUCCESS) != (base != 0)) return "the ECAM address is given without a base, or refused with one";
  if (ecam == OXA_SUCCESS && address != (base | 0x12u << 20 | 3u << 15 | 5u << 12))
    return "the ECAM address is not the base with the location";
  return nullptr;
}

// The iBFT the scan must find: the first with the maker's OEM id, inside the scanned chunk.
inline std::uint64_t ExpectedIbft(Rig& rig) {
  std::uint64_t expected_ibft = 0;
  for (std::uint64_t a = sim::kLowMemoryBase;
       expected_ibft == 0 && a < sim::kLowMemoryBase + sim::kLowMemorySize - OXA_IBFT_READ_SIZE; a += 16) {
    std::uint8_t header[16];
    if (ReadLow(rig, a, header, 16) && std::memcmp(header, "iBFT", 4) == 0 && std::memcmp(header + 10, "VEMRA", 5) == 0)
      expected_ibft = a;
  }
  return expected_ibft;
}

inline const char* CheckIbft(Rig& rig, Result& r) {
  r.ibft = OxaFindIscsiBootTable();
  if (r.ibft != ExpectedIbft(rig)) return "the iSCSI boot table found is not the first with the maker's id";
  return nullptr;
}

// The adapter at the table's first NIC location is the boot adapter; one at
// neither location is not.
inline const char* CheckIbftAdapter(Rig& rig, Result& r) {
  r.ibft = ExpectedIbft(rig);
  OXA_DEVICE_LOCATION at{};
  std::uint8_t nics[4] = {};
  if (r.ibft != 0) {
    (void)ReadLow(rig, r.ibft + 248, nics, 2);
    (void)ReadLow(rig, r.ibft + 408, nics + 2, 2);
    at.LocationWord = OxaPackLocationWord(0, nics[1], (nics[0] >> 3) & 0x1F, nics[0] & 7);
    if (!OxaIsIscsiBootAdapter(&at)) return "the adapter the iSCSI boot table names is not taken as the boot adapter";
  }
  // Bus 0xFF, device 31, function 7 (0xFFFF as a NIC location), unless a NIC names it.
  const bool named = r.ibft != 0 && ((nics[0] == 0xFF && nics[1] == 0xFF) || (nics[2] == 0xFF && nics[3] == 0xFF));
  at.LocationWord = OxaPackLocationWord(0, 0xFF, 31, 7);
  if (!named && OxaIsIscsiBootAdapter(&at))
    return "an adapter the iSCSI boot table does not name is taken as the boot adapter";
  return nullptr;
}

inline constexpr const char* (*kGroups[])(Rig&, Result&) = {CheckAcpi,   CheckPresence, CheckSmbios,
                                                            CheckPirAndMcfg, CheckIbft, CheckIbftAdapter};

}  // namespace firmware_tables_check

inline firmware_tables_check::Result CheckFirmwareTables(firmware_tables_check::Rig& rig, const std::uint8_t* data,
                                                         std::size_t size) {
  firmware_tables_check::Result r{nullptr, 0, 0, 0, 0, 0, 0};
  if (!rig.started()) {
    r.failure = "the OS layer did not start";
    return r;
  }
  firmware_tables_check::Lay(rig, data, size);
  const std::size_t group = size == 0 ? 0 : (data[0] >> 2) % std::size(firmware_tables_check::kGroups);
  r.failure = firmware_tables_check::kGroups[group](rig, r);
  rig.Clear();
  return r;
}
