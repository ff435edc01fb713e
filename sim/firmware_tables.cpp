/*
 * Builds firmware tables as byte vectors and places them in a machine's low memory. ParseFirmware
 * reads the description, has one builder lay out each listed table, checks that it fits and hands
 * the bytes to PutLowMemory. The MCFG table takes another path: Mcfg() builds it on request from
 * the struct's fields and it is not written to low memory. Builders that fill fields after
 * MakeAcpiTable must compute the checksum again as their last step.
 */
#include "sim/firmware_tables.h"

#include <cstring>

#include "sim/description.h"
#include "sim/machine.h"

namespace sim {
namespace {

// Writes little-endian whatever the host's byte order: 470 (0x1D6) with width 4 becomes D6 01 00
// 00. Nothing checks bounds, so the caller must have sized the vector to hold offset + width, and
// width must not exceed 8.
void PutField(std::vector<std::uint8_t>& b, std::size_t offset, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Longer text is cut at size. Shorter text leaves the remaining bytes as they were, and no
// terminator is added.
void PutText(std::vector<std::uint8_t>& b, std::size_t offset, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size && i < text.size(); ++i) b[offset + i] = static_cast<std::uint8_t>(text[i]);
}

void FixAcpiChecksum(std::vector<std::uint8_t>& table, std::size_t checksum_offset, std::size_t length) {
  // The old checksum must not count towards the sum, so a table that already has one can be summed
  // again after an edit.
  table[checksum_offset] = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length && i < table.size(); ++i) sum = static_cast<std::uint8_t>(sum + table[i]);
  // Makes all the summed bytes add up to 0 modulo 256: a sum of 0x01 stores 0xFF, and a sum of 0
  // gives 0x100, which the cast turns into 0.
  table[checksum_offset] = static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

std::vector<std::uint8_t> FirmwareTables::Mcfg() const {
  // Absence wins over mcfg_bytes, and those bytes are returned unaltered, with no checksum repair.
  if (!mcfg_present) return {};
  if (!mcfg_bytes.empty()) return mcfg_bytes;
  std::vector<std::uint8_t> t = MakeAcpiTable("MCFG", 60);
  // One allocation: base, segment group 0, buses 0-255.
  PutField(t, 44, ecam_base, 8);
  PutField(t, 52, 0, 2);
  t[54] = 0;
  t[55] = 0xFF;
  // The checksum from MakeAcpiTable was taken while the allocation was still zero.
  FixAcpiChecksum(t, 9, t.size());
  return t;
}

std::vector<std::uint8_t> MakeRsdp(std::uint32_t rsdt_address) {
  std::vector<std::uint8_t> t(20, 0);
  PutText(t, 0, "RSD PTR ", 8);
  PutText(t, 9, "TORQSM", 6);
  PutField(t, 16, rsdt_address, 4);
  FixAcpiChecksum(t, 8, 20);
  return t;
}

std::vector<std::uint8_t> MakeAcpiTable(const std::string& signature, std::uint32_t length) {
  // The buffer never drops below the 36-byte ACPI header, which keeps the fixed offsets below in
  // range; the length field still holds the value passed.
  std::vector<std::uint8_t> t(length < 36 ? 36 : length, 0);
  PutText(t, 0, signature, 4);
  PutField(t, 4, length, 4);
  t[8] = 1;
  PutText(t, 10, "TORQSM", 6);
  FixAcpiChecksum(t, 9, t.size());
  return t;
}

std::vector<std::uint8_t> MakeRsdt(const std::vector<std::uint32_t>& entries) {
  // Two entries give 36 + 8 = 44 bytes, with the entries at offsets 36 and 40.
  const auto length = static_cast<std::uint32_t>(36 + 4 * entries.size());
  std::vector<std::uint8_t> t = MakeAcpiTable("RSDT", length);
  for (std::size_t i = 0; i < entries.size(); ++i) PutField(t, 36 + 4 * i, entries[i], 4);
  FixAcpiChecksum(t, 9, t.size());
  return t;
}

std::vector<std::uint8_t> MakeSmbiosEntryPoint(std::uint32_t table_address, std::uint16_t table_length) {
  std::vector<std::uint8_t> t(31, 0);
  PutText(t, 0, "_SM_", 4);
  t[5] = 31;
  t[6] = 2;
  t[7] = 8;
  PutText(t, 16, "_DMI_", 5);
  PutField(t, 22, table_length, 2);
  PutField(t, 24, table_address, 4);
  return t;
}

std::vector<std::uint8_t> MakePirTable(std::uint16_t size) {
  // With size 16 the buffer is 32 bytes while the size field says 16.
  std::vector<std::uint8_t> t(size < 32 ? 32 : size, 0);
  PutText(t, 0, "$PIR", 4);
  PutField(t, 4, 0x0100, 2);
  PutField(t, 6, size, 2);
  return t;
}

std::vector<std::uint8_t> MakeIbft(const std::string& oem_id, const std::string& oem_table_id,
                                   std::uint16_t nic1_location, std::uint16_t nic2_location) {
  std::vector<std::uint8_t> t(470, 0);
  PutText(t, 0, "iBFT", 4);
  PutField(t, 4, 470, 4);
  t[8] = 1;
  PutText(t, 10, oem_id, 6);
  PutText(t, 16, oem_table_id, 8);
  // Bus 2, device 0, function 1 is 0x0201, stored as 01 02.
  PutField(t, 248, nic1_location, 2);
  PutField(t, 408, nic2_location, 2);
  return t;
}

void PutLowMemory(Machine& machine, std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
  MemoryRegion* region = nullptr;
  for (MemoryRegion& r : machine.memory)
    if (r.base == kLowMemoryBase) region = &r;
  if (region == nullptr) {
    machine.memory.push_back({kLowMemoryBase, std::vector<std::uint8_t>(kLowMemorySize, 0)});
    // Taken only after push_back, which may move the vector's elements.
    region = &machine.memory.back();
  }
  // An empty or out-of-range write is dropped silently, but the region exists by then.
  if (bytes.empty() || address < kLowMemoryBase || address + bytes.size() > kLowMemoryBase + kLowMemorySize) return;
  std::memcpy(region->bytes.data() + (address - kLowMemoryBase), bytes.data(), bytes.size());
}

void ParseFirmware(const nlohmann::json& object, Machine& machine) {
  Fields f(object, "firmware");
  f.Allow({"ecam_base", "mcfg", "tables"});
  machine.firmware.ecam_base = f.Unsigned("ecam_base", machine.firmware.ecam_base, 0xFFFFFFFFull);
  machine.firmware.mcfg_present = f.Boolean("mcfg", true);
  if (!f.Has("tables")) return;
  const nlohmann::json& list = f.Raw("tables");
  if (!list.is_array()) throw DescriptionError(f.PathOf("tables"), "expected a list");
  // Creates the region even when the list is empty.
  PutLowMemory(machine, kLowMemoryBase, {});
  for (std::size_t i = 0; i < list.size(); ++i) {
    Fields t(list[i], f.PathOf("tables") + "[" + std::to_string(i) + "]");
    const std::string kind = t.Text("kind", "");
    const std::uint64_t address = t.RequiredUnsigned("address", kLowMemoryBase + kLowMemorySize - 1);
    if (address < kLowMemoryBase) throw DescriptionError(t.PathOf("address"), "below 0xA0000");
    std::vector<std::uint8_t> bytes;
    if (kind == "rsdp") {
      t.Allow({"kind", "address", "rsdt"});
      bytes = MakeRsdp(static_cast<std::uint32_t>(t.RequiredUnsigned("rsdt", 0xFFFFFFFFu)));
    } else if (kind == "rsdt") {
      t.Allow({"kind", "address", "entries"});
      std::vector<std::uint32_t> entries;
      if (t.Has("entries"))
        for (const auto& e : t.Raw("entries"))
          entries.push_back(static_cast<std::uint32_t>(ParseUnsigned(e, t.PathOf("entries"), 0xFFFFFFFFu)));
      bytes = MakeRsdt(entries);
    } else if (kind == "acpi") {
      t.Allow({"kind", "address", "signature", "length"});
      const std::string signature = t.Text("signature", "");
      if (signature.size() != 4) throw DescriptionError(t.PathOf("signature"), "expected 4 characters");
      bytes = MakeAcpiTable(signature, static_cast<std::uint32_t>(t.Unsigned("length", 36, 0x10000)));
    } else if (kind == "smbios") {
      t.Allow({"kind", "address", "table", "length"});
      bytes = MakeSmbiosEntryPoint(static_cast<std::uint32_t>(t.RequiredUnsigned("table", 0xFFFFFFFFu)),
                                   static_cast<std::uint16_t>(t.RequiredUnsigned("length", 0xFFFF)));
    } else if (kind == "pir") {
      t.Allow({"kind", "address", "size"});
      bytes = MakePirTable(static_cast<std::uint16_t>(t.RequiredUnsigned("size", 0xFFFF)));
    } else if (kind == "ibft") {
      t.Allow({"kind", "address", "oem_id", "oem_table_id", "nic1", "nic2"});
      bytes = MakeIbft(t.Text("oem_id", "VEMRA"), t.Text("oem_table_id", "TORQSIM"),
                       static_cast<std::uint16_t>(t.Unsigned("nic1", 0, 0xFFFF)),
                       static_cast<std::uint16_t>(t.Unsigned("nic2", 0, 0xFFFF)));
    } else {
      throw DescriptionError(t.PathOf("kind"), "expected rsdp, rsdt, acpi, smbios, pir or ibft");
    }
    // A 36-byte table at 0xFFFF0 would end at 0x100014 and is refused here, since PutLowMemory
    // would drop it without a word. Ending exactly at 0x100000 is accepted.
    if (address + bytes.size() > kLowMemoryBase + kLowMemorySize)
      throw DescriptionError(t.PathOf("address"), "table runs past 0xFFFFF");
    // Tables are written in list order, so a later one overwrites any bytes it shares with an
    // earlier one.
    PutLowMemory(machine, address, bytes);
  }
}

}  // namespace sim
