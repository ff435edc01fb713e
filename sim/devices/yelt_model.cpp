/*
 * Models a register bank behind one BAR, with a semaphore that is taken by reading it and freed by
 * writing 0. Read() and Write() check the range, split an access into dwords or bytes and pass
 * these to ReadDword() and WriteDword(), where the semaphore gets its special handling. Another
 * agent can hold the semaphore for a span of virtual time, until it is freed, or as a stuck bit;
 * ForeignHolds() joins the three. The public entry points lock mutex_ and the helpers rely on
 * that. Register() calls SemaphoreTaken() with the lock held, so the mutex must be one that a
 * thread can lock again.
 */
#include "sim/devices/yelt_model.h"

#include <cstdio>

#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/pci.h"

namespace sim {

YeltModel::YeltModel(YeltModelConfig config) : config_(config) {
  // An endless hold takes precedence over a timed one, whose span starts here, at construction.
  if (config_.semaphore_held_forever) {
    HoldSemaphoreForever();
  } else if (config_.semaphore_held_ns != 0) {
    HoldSemaphoreForeign(config_.semaphore_held_ns);
  }
  if (config_.foreign_resources != 0) SetForeignResources(config_.foreign_resources, config_.foreign_owner);
  stuck_ = config_.semaphore_stuck;
}

void YeltModel::ConfigureFunction(PciFunction& function, const YeltModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id,
                               0x0547, false, 0x40});
  // Power management, the only capability.
  c.Set8(0x40, 0x01);
  // A next pointer of 0 ends the capability list.
  c.Set8(0x41, 0x00);
  c.Set16(0x42, 0x0003);
  c.Set16(0x44, 0x0008);
  // Software can change the power state (bits 1:0), PME enable (bit 8) and PME status (bit 15).
  c.SetWriteMask(0x44, 2, 0x8103);
  function.bars = {};
  function.bars[0] = {BarDescription::Kind::kMemory32, kYeltBar0Size, false};
  function.bars[1] = {BarDescription::Kind::kMemory32, kYeltBar1Size, false};
  function.bars[kYeltRegisterBar] = {BarDescription::Kind::kMemory32, kYeltRegisterBarSize, false};
}

// Called with mutex_ held. A timed hold needs no event to end: it lapses when the clock reaches
// foreign_until_ns_.
bool YeltModel::ForeignHolds() const {
  return stuck_ || foreign_forever_ || now_ns() < foreign_until_ns_;
}

void YeltModel::SetSemaphoreStuck(bool stuck) {
  std::lock_guard lock(mutex_);
  stuck_ = stuck;
}

void YeltModel::HoldSemaphoreForeign(std::uint64_t span_ns) {
  std::lock_guard lock(mutex_);
  // A timed hold replaces an endless one, which would otherwise outlast the span.
  foreign_forever_ = false;
  foreign_until_ns_ = now_ns() + span_ns;
}

void YeltModel::HoldSemaphoreForever() {
  std::lock_guard lock(mutex_);
  foreign_forever_ = true;
}

void YeltModel::SetForeignResources(std::uint32_t mask, std::uint8_t owner) {
  std::lock_guard lock(mutex_);
  // Bits already set stay set, so repeated calls add resources.
  registers_[kYeltRegResources / 4] |= mask;
  for (std::uint32_t i = 0; i < 31; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    // Owner ids are packed four to a register, one byte each: resource 6 goes to the second owner
    // register, bits 23:16.
    std::uint32_t& reg = registers_[(kYeltRegOwnersFirst + 4 * (i / 4)) / 4];
    const std::uint32_t shift = 8 * (i % 4);
    reg = (reg & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(owner) << shift);
  }
}

std::uint32_t YeltModel::Register(std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  if (offset / 4 >= registers_.size()) return 0;
  // Reports the semaphore without taking it or counting a read, unlike a read through the BAR.
  if (offset / 4 == kYeltRegSemaphore / 4) return SemaphoreTaken() ? 1u : 0u;
  return registers_[offset / 4];
}

bool YeltModel::SemaphoreTaken() {
  std::lock_guard lock(mutex_);
  return semaphore_ || ForeignHolds();
}

std::vector<std::string> YeltModel::stray_accesses() const {
  std::lock_guard lock(mutex_);
  return stray_;
}

// Called with mutex_ held. The access itself has no effect other than this record.
void YeltModel::Stray(int bar, std::uint64_t offset, bool write) {
  char text[96];
  std::snprintf(text, sizeof text, "%s of BAR %d offset 0x%llx: no register there", write ? "write" : "read", bar,
                static_cast<unsigned long long>(offset));
  stray_.emplace_back(text);
}

std::uint32_t YeltModel::ReadDword(std::uint32_t index) {
  if (index != kYeltRegSemaphore / 4) return registers_[index];
  // Counts each read of the semaphore, including those that find it taken.
  ++semaphore_reads_;
  // The agent holding it sees bit 0 set; a read that finds it clear takes it.
  if (ForeignHolds()) return 1;
  const std::uint32_t value = semaphore_ ? 1u : 0u;
  // The first read of a free semaphore returns 0 and takes it; the next returns 1 until a 0 is
  // written.
  semaphore_ = true;
  return value;
}

void YeltModel::WriteDword(std::uint32_t index, std::uint32_t value, std::uint32_t byte_mask) {
  // Bytes outside the mask keep their stored value.
  const std::uint32_t merged = (registers_[index] & ~byte_mask) | (value & byte_mask);
  if (index != kYeltRegSemaphore / 4) {
    registers_[index] = merged;
    return;
  }
  // Only the byte with bit 0 acts on the semaphore. Write() passes single bytes, so a 4-byte write
  // takes or frees it once and its other three bytes end here.
  if ((byte_mask & 1u) == 0) return;
  if ((merged & 1u) != 0) {
    semaphore_ = true;
    return;
  }
  // Writing 0 frees the semaphore, whoever held it (a stuck one stays set).
  if (!stuck_ && ForeignHolds()) ++forced_frees_;
  foreign_forever_ = false;
  foreign_until_ns_ = 0;
  semaphore_ = false;
}

std::uint64_t YeltModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  // The whole access must lie inside the register BAR; one that runs past its end is recorded as
  // stray and reads 0.
  if (bar != kYeltRegisterBar || offset + width > kYeltRegisterBarSize) {
    Stray(bar, offset, false);
    return 0;
  }
  std::uint64_t result = 0;
  // Each dword the access touches is read once.
  const std::uint64_t first = offset / 4;
  const std::uint64_t last = (offset + width - 1) / 4;
  for (std::uint64_t index = first; index <= last; ++index) {
    const std::uint64_t dword = ReadDword(static_cast<std::uint32_t>(index));
    // Distance in bytes from the access to the dword. Four bytes at offset 6 touch dwords 1 and 2:
    // the first has shift -2 and moves right 16 bits, the second has shift 2 and moves left 16.
    const std::int64_t shift = static_cast<std::int64_t>(index * 4) - static_cast<std::int64_t>(offset);
    result |= shift >= 0 ? dword << (8 * shift) : dword >> (8 * -shift);
  }
  // A 64-bit shift of a 64-bit value is undefined, so width 8 skips the mask.
  return width == 8 ? result : result & ((1ull << (8 * width)) - 1);
}

void YeltModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (bar != kYeltRegisterBar || offset + width > kYeltRegisterBarSize) {
    Stray(bar, offset, true);
    return;
  }
  // Going by bytes lets an access cross dwords: 0xBBAA written at offset 3 puts 0xAA in the top
  // byte of dword 0 and 0xBB in the low byte of dword 1.
  for (unsigned byte = 0; byte < width; ++byte) {
    const std::uint64_t at = offset + byte;
    const auto index = static_cast<std::uint32_t>(at / 4);
    const unsigned shift = 8 * static_cast<unsigned>(at % 4);
    WriteDword(index, static_cast<std::uint32_t>((value >> (8 * byte)) & 0xFF) << shift, 0xFFu << shift);
  }
}

// "model": {"kind": "yelt",
//   "device_id" (default the family's device), "subsystem_vendor_id", "subsystem_id", "revision",
//   "semaphore_held_ns" (another agent holds the register semaphore for this span of virtual
//   time from power-up), "semaphore_held_forever" (until it is forced free),
//   "foreign_resources" (resource bits another agent owns from power-up), "foreign_owner"
//   (its owner id, default 0x5A), "semaphore_stuck" (bit 0 of the semaphore reads 1 whatever
//   is written)}
std::shared_ptr<DeviceModel> MakeYeltModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "semaphore_held_ns",
           "semaphore_held_forever", "foreign_resources", "foreign_owner", "semaphore_stuck"});
  YeltModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", YELT_DEV_ID_UMBRITH, 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  // Without a "revision" key, the one already in the function's config space is kept.
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", function.config.Read(0x08, 1), 0xFF));
  c.semaphore_held_ns = f.Unsigned("semaphore_held_ns", 0);
  c.semaphore_held_forever = f.Boolean("semaphore_held_forever", false);
  // A span and an endless hold contradict each other, so the description is rejected rather than
  // one being dropped silently.
  if (c.semaphore_held_forever && c.semaphore_held_ns != 0)
    throw DescriptionError(f.PathOf("semaphore_held_ns"), "not together with semaphore_held_forever");
  c.foreign_resources = static_cast<std::uint32_t>(f.Unsigned("foreign_resources", 0, 0xFFFFFFFFu));
  // The default is the one YeltModelConfig sets. The owner matters only when foreign_resources is
  // not 0.
  c.foreign_owner = static_cast<std::uint8_t>(f.Unsigned("foreign_owner", c.foreign_owner, 0xFF));
  c.semaphore_stuck = f.Boolean("semaphore_stuck", false);
  YeltModel::ConfigureFunction(function, c);
  return std::make_shared<YeltModel>(c);
}

}  // namespace sim
