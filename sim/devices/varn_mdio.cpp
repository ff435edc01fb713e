/*
 * Simulates an MDIO controller's command and data registers together with the PHYs on its bus.
 * Writing a command with the busy bit only starts a timer; the cycle takes effect in Settle, at
 * the first access after its time is over. Complete then decodes it as clause 22 or clause 45 and
 * goes through PhyRead or PhyWrite, or to an outside part when no simulated PHY answers at the
 * address. PowerUp fills a PHY's register map from its description, both at construction and on a
 * soft reset. The Peek calls look at registers without running a command.
 */
#include "sim/devices/varn_mdio.h"

#include "sim/clock.h"
#include "sim/description.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnMdioBusy = 1u << 30;
constexpr std::uint8_t kOpAddress = 0;
constexpr std::uint8_t kOpWrite = 1;
constexpr std::uint8_t kOpRead = 3;

constexpr std::uint8_t kPmaPmd = 1;
constexpr std::uint8_t kPhyXs = 4;
constexpr std::uint16_t kIdHigh = 2, kIdLow = 3, kExtAbility = 11, kVarnMdioControl = 0, kResetDone = 0xCC02;
constexpr std::uint16_t kSoftReset = 0x8000;
constexpr std::uint16_t kControlPowerUp = 0x2040;  // 10 Gb/s speed selection
// Copper PHY registers.
constexpr std::uint8_t kAutoneg = 7;
constexpr std::uint8_t kVarnMdioVendor = 30;
constexpr std::uint16_t kSpeedAbility = 4, kTnStatus = 0x9005;                    // device 1
constexpr std::uint16_t kAdvertise = 0x10, kTn1G = 0x17, k10GControl = 0x20, kVendorAdvertise = 0xC400;  // device 7
constexpr std::uint16_t kVendorControl = 0, kVendorStatus = 1;  // device 30
constexpr std::uint32_t kTnPhyId = 0x00A19410;     // the TN PHY without its revision nibble
constexpr std::uint16_t kTnTdrStart = 0x1000;      // 30.0: the TN PHY's TDR start / busy bit
// One set of bits serves the speed ability, the partner's speeds and the negotiation result, so
// they can be combined with a plain AND.
constexpr std::uint16_t kVarnMdioSpeed10G = 1u << 0, kVarnMdioSpeed1G = 1u << 4, kSpeed100M = 1u << 5;
constexpr std::uint16_t kAnRestart = 1u << 9;
constexpr std::uint16_t kPowerDown = 1u << 11;
// PMA test modes: 10GBASE-T test control (device 1) and the vendor
// 1000BASE-T test register (device 29), test mode in bits 15:13 of each.
constexpr std::uint16_t kTestControl10G = 0x0084;
constexpr std::uint8_t kVendor1G = 29;
constexpr std::uint16_t kTestControl1G = 0xC501;
constexpr std::uint16_t kTestModeField = 0xE000;
constexpr std::uint16_t kVarnMdioPmaReset = 0x8000;

// Device and register share one map key, so 7.0x20 becomes 0x00070020.
constexpr std::uint32_t VarnMdioKey(std::uint8_t device, std::uint16_t reg) {
  return std::uint32_t{device} << 16 | reg;
}
// Clause 22 (command bit 28): register in bits 16-20, operation 2 read, 1
// write; its registers are kept apart from every clause-45 device.
constexpr std::uint32_t kVarnMdioClause22 = 1u << 28;
// A clause-45 device number has five bits and ends at 0x1F, so 0x20 cannot collide with one.
constexpr std::uint8_t kClause22Space = 0x20;
constexpr std::uint8_t kOpRead22 = 2;
constexpr std::uint16_t kPage22 = 22;
// The clause-22 register set of a page (page 0: the plain register).
constexpr std::uint16_t PagedRegister(std::uint16_t page, std::uint16_t reg) {
  // Register 22 selects the page and must stay the same on every page, or a PHY could not be
  // switched back. Page 6 register 18 becomes 0x612; page 0 registers stay below 32, clear of the
  // paged ones.
  return reg == kPage22 || page == 0 ? reg : static_cast<std::uint16_t>(page << 8 | reg);
}

struct CatalogueRow {
  const char* name;
  std::uint32_t id;
  std::uint16_t ability;
  bool reset_done_register;
  // 0x0031 in the table means 10G, 1G and 100M (0x01, 0x10, 0x20). A row that leaves it at 0 can
  // negotiate no speed unless the description supplies one.
  std::uint16_t speeds = 0;
  std::uint16_t firmware = 0;
  std::uint16_t firmware_register = 0x20;
};
// Ids with revision nibbles of their own: identification must mask them.
constexpr CatalogueRow kCatalogue[] = {
    {"tn", 0x00A19413, 0x0004, false, 0x0011, 0x0B07, 0x000B},
    {"copper", 0x03A1B421, 0x0024, false, 0x0031, 0x0312},
    {"copper_b", 0x0043A402, 0x0024, false, 0x0031, 0x0205},
    {"copper_1g", 0x01410DD1, 0x0020, false},
    {"external_copper", 0x01540241, 0x00A4, true, 0x0031, 0x0104},
    {"nl", 0x03429051, 0x0000, false},
    {"unknown_10gbase_t", 0x7C0A5E12, 0x0004, false},
    {"unknown_1000base_t", 0x7C0A5E12, 0x0020, false},
    {"unknown", 0x7C0A5E12, 0x0000, false},
};

}  // namespace

// Fills in only what the table knows; address, timing and partner keep the caller's values. An
// unknown name returns false and changes nothing.
bool VarnPhyFromCatalogue(const std::string& name, VarnPhyEntry* out) {
  for (const CatalogueRow& row : kCatalogue) {
    if (name != row.name) continue;
    out->id = row.id;
    out->ability = row.ability;
    out->reset_done_register = row.reset_done_register;
    out->speeds = row.speeds;
    out->firmware = row.firmware;
    out->firmware_register = row.firmware_register;
    return true;
  }
  return false;
}

// Builds the PHY list from a description and throws DescriptionError, with the path of the
// offending field, for a wrong type, an unknown model or a repeated address.
std::vector<VarnPhyEntry> ReadVarnPhys(const nlohmann::json& list, const std::string& path) {
  if (!list.is_array()) throw DescriptionError(path, "expected a list of PHYs");
  std::vector<VarnPhyEntry> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Fields f(list[i], path + "[" + std::to_string(i) + "]");
    f.Allow({"model", "id", "ability", "address", "reset_ms", "answers_after_ms", "speeds", "firmware", "overtemp", "partner", "nvr", "cable"});
    VarnPhyEntry entry;
    if (f.Has("model")) {
      // The model must be applied before the fields below, which use the entry's current values as
      // defaults and so override the catalogue. With a model given, the id comes from the table
      // and an "id" field is not consulted.
      if (!VarnPhyFromCatalogue(f.Text("model", ""), &entry)) throw DescriptionError(f.PathOf("model"), "no such PHY");
    } else {
      entry.id = static_cast<std::uint32_t>(f.RequiredUnsigned("id", 0xFFFFFFFFu));
    }
    entry.ability = static_cast<std::uint16_t>(f.Unsigned("ability", entry.ability, 0xFFFF));
    entry.address = static_cast<std::uint8_t>(f.RequiredUnsigned("address", 31));
    // Times are given in milliseconds and kept in nanoseconds: 50 becomes 50,000,000.
    entry.reset_ns = f.Unsigned("reset_ms", entry.reset_ns / 1'000'000, 100'000) * 1'000'000;
    entry.answers_after_ns = f.Unsigned("answers_after_ms", 0, 100'000) * 1'000'000;
    entry.speeds = static_cast<std::uint16_t>(f.Unsigned("speeds", entry.speeds, 0xFFFF));
    entry.firmware = static_cast<std::uint16_t>(f.Unsigned("firmware", entry.firmware, 0xFFFF));
    entry.overtemp = f.Boolean("overtemp", entry.overtemp);
    entry.partner = static_cast<std::uint16_t>(f.Unsigned("partner", entry.partner, 0xFFFF));
    if (f.Has("nvr")) {
      Fields n(f.Raw("nvr"), f.PathOf("nvr"));
      n.Allow({"jedec", "size", "power_of_two_pages", "stuck", "busy_stuck", "program_us", "erase_ms", "busy_ms",
               "reset_ms", "version", "version_b", "version_c"});
      ReadVarnNvrConfig(n, &entry.nvr);
    }
    if (f.Has("cable")) entry.cable = ReadCopperTdr(Fields(f.Raw("cable"), f.PathOf("cable")));
    // At returns the first PHY with a matching address, so a second one there could never be
    // reached.
    for (const VarnPhyEntry& other : out)
      if (other.address == entry.address) throw DescriptionError(f.PathOf("address"), "two PHYs at one address");
    out.push_back(entry);
  }
  return out;
}

VarnMdio::VarnMdio(VarnMdioConfig config) : config_(std::move(config)) {
  for (const VarnPhyEntry& entry : config_.phys) {
    Phy phy;
    phy.entry = entry;
    if (entry.nvr.present) phy.nvr = std::make_shared<VarnNvr>(entry.nvr);
    if (entry.cable) {
      // The TN PHY's unit has its own registers in device 30; the other
      // copper PHYs report a result code per pair in 30.0xC800.
      CopperTdrConfig cable = *entry.cable;
      // The low four bits are the revision: 0x00A19413 is compared as 0x00A19410.
      if ((entry.id & ~0xFu) == kTnPhyId) cable.tn_layout = true;
      else cable.pair_codes = true;
      phy.tdr = std::make_shared<CopperTdr>(cable);
    }
    PowerUp(phy);
    // This delay runs from construction. PowerUp does not touch it, so a later soft reset does not
    // start it again.
    phy.answers_from_ns = now_ns() + entry.answers_after_ns;
    phys_.push_back(std::move(phy));
  }
}

// Drops everything written and latched, then restores the registers that have a nonzero or
// described start value; the others read 0 through PhyRead. The reset and negotiation counters
// survive, so they cover the PHY's whole life.
void VarnMdio::PowerUp(Phy& phy) {
  phy.regs.clear();
  phy.latched.clear();
  phy.regs[VarnMdioKey(kPmaPmd, kIdHigh)] = static_cast<std::uint16_t>(phy.entry.id >> 16);
  phy.regs[VarnMdioKey(kPmaPmd, kIdLow)] = static_cast<std::uint16_t>(phy.entry.id);
  // The id is stored a second time for clause 22, where registers 2 and 3 hold it as well.
  phy.regs[VarnMdioKey(kClause22Space, kIdHigh)] = static_cast<std::uint16_t>(phy.entry.id >> 16);
  phy.regs[VarnMdioKey(kClause22Space, kIdLow)] = static_cast<std::uint16_t>(phy.entry.id);
  phy.regs[VarnMdioKey(kPmaPmd, kExtAbility)] = phy.entry.ability;
  phy.regs[VarnMdioKey(kPhyXs, kVarnMdioControl)] = kControlPowerUp;
  if (phy.entry.reset_done_register) phy.regs[VarnMdioKey(kPmaPmd, kResetDone)] = 0x1;
  phy.regs[VarnMdioKey(kPmaPmd, kSpeedAbility)] = phy.entry.speeds;
  phy.regs[VarnMdioKey(kPmaPmd, kTnStatus)] = phy.entry.overtemp ? 0x8 : 0;
  phy.regs[VarnMdioKey(kVarnMdioVendor, phy.entry.firmware_register)] = phy.entry.firmware;
  // No speed is agreed until software restarts autonegotiation, so the vendor status reads 0 after
  // power-up.
  phy.negotiated = 0;
}

VarnMdio::Phy* VarnMdio::At(std::uint8_t address) {
  for (Phy& phy : phys_)
    if (phy.entry.address == address) return &phy;
  return nullptr;
}

// Sources are asked in order of precedence: the cable tester, the NVR unit, values that depend on
// a reset or on negotiation, and last the stored registers. A register never written reads 0.
std::uint16_t VarnMdio::PhyRead(Phy& phy, std::uint8_t device, std::uint16_t reg) {
  if (std::uint16_t value = 0; device == CopperTdr::kDevice && phy.tdr && phy.tdr->Read(reg, &value)) return value;
  // The start bit is never stored; it is merged in while the tester runs, so software can poll it
  // as a busy flag.
  if (device == CopperTdr::kDevice && reg == kVendorControl && phy.tdr && (phy.entry.id & ~0xFu) == kTnPhyId) {
    const auto it = phy.regs.find(VarnMdioKey(device, reg));
    const std::uint16_t kept = it != phy.regs.end() ? it->second : 0;
    return static_cast<std::uint16_t>(phy.tdr->Running() ? kept | kTnTdrStart : kept);
  }
  if (std::uint16_t value = 0; device == kVarnMdioVendor && phy.nvr && phy.nvr->Read(reg, &value)) return value;
  const bool resetting = now_ns() < phy.reset_end_ns;
  // The NVR PHY's processor restart shows in the PMA control's reset bit.
  if (device == kPmaPmd && reg == 0 && phy.nvr && phy.nvr->Resetting()) return 0x8000 | 0x2040;
  // During a soft reset 4.0 reads 0xA040, the reset bit over the power-up value, and the bit drops
  // by itself when the time is over.
  if (device == kPhyXs && reg == kVarnMdioControl && resetting) return kSoftReset | kControlPowerUp;
  // Reads 0 until the reset ends; afterwards the stored 1 from PowerUp shows through.
  if (device == kPmaPmd && reg == kResetDone && phy.entry.reset_done_register && resetting) return 0;
  if (device == kVarnMdioVendor && reg == kVendorStatus) {
    const auto control = phy.regs.find(VarnMdioKey(kVarnMdioVendor, kVendorControl));
    // A control register that was never written counts as powered.
    const bool powered = control == phy.regs.end() || (control->second & kPowerDown) == 0;
    if (!powered || phy.negotiated == 0) return 0;
    // A 1G result reads 0x18; 10G and 100M both read 0x08.
    return phy.negotiated == kVarnMdioSpeed1G ? 0x18 : 0x08;
  }
  const auto it = phy.regs.find(VarnMdioKey(device, reg));
  return it != phy.regs.end() ? it->second : 0;
}

// Picks the fastest speed that is advertised, supported by the PHY and offered by the partner.
// Offering 0x11 with speeds 0x31 and partner 0x30 leaves 0x10, which is 1G.
void VarnMdio::Negotiate(Phy& phy) {
  const auto reg = [&](std::uint8_t device, std::uint16_t r) {
    const auto it = phy.regs.find(VarnMdioKey(device, r));
    return it != phy.regs.end() ? it->second : std::uint16_t{0};
  };
  std::uint16_t offered = 0;
  if ((reg(kAutoneg, k10GControl) & (1u << 12)) != 0) offered |= kVarnMdioSpeed10G;
  // Either of two registers can advertise 1G, so clearing one does not withdraw the speed while
  // the other still has its bit set.
  if ((reg(kAutoneg, kVendorAdvertise) & (1u << 15)) != 0 || (reg(kAutoneg, kTn1G) & (1u << 14)) != 0)
    offered |= kVarnMdioSpeed1G;
  if ((reg(kAutoneg, kAdvertise) & (1u << 8)) != 0) offered |= kSpeed100M;
  const std::uint16_t common = offered & phy.entry.speeds & phy.entry.partner;
  phy.negotiated = 0;
  // The order of this list is the priority, fastest first.
  for (const std::uint16_t speed : {kVarnMdioSpeed10G, kVarnMdioSpeed1G, kSpeed100M})
    if ((common & speed) != 0) {
      phy.negotiated = speed;
      break;
    }
  // Counts attempts, including those that end without a common speed.
  ++phy.negotiations;
}

// The order of the checks matters: a reset in progress blocks everything, the attached units claim
// their registers next, then read-only registers swallow the write, and commands with
// self-clearing bits are caught before the plain store at the end.
void VarnMdio::PhyWrite(Phy& phy, std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  if (now_ns() < phy.reset_end_ns) return;  // a resetting PHY takes nothing
  if (device == CopperTdr::kDevice && phy.tdr && phy.tdr->Write(reg, value)) return;
  if (device == CopperTdr::kDevice && reg == kVendorControl && phy.tdr && (phy.entry.id & ~0xFu) == kTnPhyId &&
      (value & kTnTdrStart) != 0) {
    (void)phy.tdr->Start();
    value = static_cast<std::uint16_t>(value & ~kTnTdrStart);  // reads 1 only while the unit runs
  }
  if (device == kVarnMdioVendor && phy.nvr && phy.nvr->Write(reg, value)) return;
  // These registers describe the PHY or its state; a write is dropped without an error.
  if (device == kPmaPmd && (reg == kIdHigh || reg == kIdLow || reg == kExtAbility || reg == kResetDone ||
                            reg == kSpeedAbility || reg == kTnStatus))
    return;
  if (device == kVarnMdioVendor && (reg == kVendorStatus || reg == phy.entry.firmware_register)) return;
  if (device == kAutoneg && reg == kVarnMdioControl && (value & kAnRestart) != 0) {
    // The remaining bits are stored and the restart bit is left out. Negotiation finishes at once,
    // so software never reads the bit as set.
    phy.regs[VarnMdioKey(device, reg)] = static_cast<std::uint16_t>(value & ~kAnRestart);  // self-clearing
    Negotiate(phy);
    return;
  }
  if (device == kPmaPmd && reg == kVarnMdioControl && (value & kVarnMdioPmaReset) != 0) {
    // The PMA reset brings its test control back to the power-up value.
    phy.regs[VarnMdioKey(device, reg)] = static_cast<std::uint16_t>(value & ~kVarnMdioPmaReset);
    // Only the 10GBASE-T test control goes; the 1000BASE-T test register in device 29 keeps its
    // mode through this reset.
    phy.regs.erase(VarnMdioKey(kPmaPmd, kTestControl10G));
    ++phy.pma_resets;
    return;
  }
  if (device == kPhyXs && reg == kVarnMdioControl && (value & kSoftReset) != 0) {
    // PowerUp replaces all registers, including this one, so the other bits of the written value
    // are lost. The end time set next makes PhyWrite ignore writes until the reset is over.
    PowerUp(phy);
    phy.reset_end_ns = now_ns() + phy.entry.reset_ns;
    ++phy.resets;
    return;
  }
  phy.regs[VarnMdioKey(device, reg)] = value;
}

// Carries out one finished cycle. For example 0x4C210000 has the busy bit, operation 3, address 1
// and device 1: a read of the register latched for that device by an earlier address cycle.
void VarnMdio::Complete(std::uint32_t command) {
  const auto reg = static_cast<std::uint16_t>(command & 0xFFFF);
  const auto device = static_cast<std::uint8_t>((command >> 16) & 0x1F);
  const auto address = static_cast<std::uint8_t>((command >> 21) & 0x1F);
  const auto op = static_cast<std::uint8_t>((command >> 26) & 0x3);
  Phy* phy = At(address);
  // Until its start delay is over the PHY is treated as absent, so reads give 0xFFFF.
  if (phy != nullptr && now_ns() < phy->answers_from_ns) phy = nullptr;  // not answering yet
  if ((command & kVarnMdioClause22) != 0) {
    // Clause 22 has no address cycle; the register number sits in the field that clause 45 uses
    // for the device.
    const auto reg22 = static_cast<std::uint16_t>((command >> 16) & 0x1F);
    const std::uint16_t page = phy != nullptr ? PhyRead(*phy, kClause22Space, kPage22) & 0xFF : 0;
    if (op == kOpRead22) {
      const std::uint16_t value = phy != nullptr ? PhyRead(*phy, kClause22Space, PagedRegister(page, reg22)) : 0xFFFF;
      // Read data goes into the upper half and the write data in the lower half is kept.
      data_ = std::uint32_t{value} << 16 | (data_ & 0xFFFF);
    } else if (op == kOpWrite && phy != nullptr) {
      PhyWrite(*phy, kClause22Space, PagedRegister(page, reg22), static_cast<std::uint16_t>(data_));
    }
    // The log holds the register number as issued, without the page.
    cycles_.push_back({op, address, kClause22Space, reg22});
    return;
  }
  // A simulated PHY that answers takes precedence over an outside part at the same address.
  if (MdioPart* outside = phy == nullptr ? part(address) : nullptr; outside != nullptr) {
    // Outside parts do not keep the latched register themselves, so it is held here per address
    // and device: address 3, device 1 uses key 0x0301.
    std::uint16_t& latched = part_latched_[static_cast<std::uint16_t>(address << 8 | device)];
    if (op == kOpAddress) latched = reg;
    else if (op == kOpRead) data_ = std::uint32_t{outside->MdioRead(device, latched)} << 16 | (data_ & 0xFFFF);
    else if (op == kOpWrite) outside->MdioWrite(device, latched, static_cast<std::uint16_t>(data_));
    // Operation 2 has no effect in clause 45 here and is not logged.
    if (op != 2) cycles_.push_back({op, address, device, latched});
    return;
  }
  if (op == kOpAddress) {
    if (phy != nullptr) phy->latched[device] = reg;
  } else if (op == kOpRead) {
    // With nobody driving the bus a read returns all ones.
    std::uint16_t value = 0xFFFF;
    if (phy != nullptr) value = PhyRead(*phy, device, phy->latched[device]);
    data_ = std::uint32_t{value} << 16 | (data_ & 0xFFFF);
  } else if (op == kOpWrite) {
    if (phy != nullptr) PhyWrite(*phy, device, phy->latched[device], static_cast<std::uint16_t>(data_));
  }
  // Without a PHY nothing was latched, so the low 16 bits of the command are logged instead.
  if (op != 2) cycles_.push_back({op, address, device, phy != nullptr ? phy->latched[device] : reg});
}

// Cycles complete lazily: effects such as the start of a reset are timed from the access that
// calls this, not from done_ns_. On a silent interface the command never completes and the busy
// bit stays set.
void VarnMdio::Settle() {
  if (!busy_ || config_.silent || now_ns() < done_ns_) return;
  busy_ = false;
  Complete(command_);
  command_ &= ~kVarnMdioBusy;
}

bool VarnMdio::Read(std::uint32_t offset, std::uint32_t* value) {
  if (offset != kCommand && offset != kData) return false;
  Settle();
  *value = offset == kCommand ? command_ : data_;
  return true;
}

bool VarnMdio::Write(std::uint32_t offset, std::uint32_t value) {
  if (offset != kCommand && offset != kData) return false;
  Settle();
  if (offset == kData) {
    // Software can write only the lower half; the upper half holds the last read result. This is
    // accepted while a command runs, and a running write uses the data present when it completes.
    data_ = (data_ & 0xFFFF0000u) | (value & 0xFFFF);
    return true;
  }
  // The refused command is dropped, not queued, and the write still counts as handled.
  if (busy_) return true;  // the interface takes no command while one runs
  // Without the busy bit the value is only stored and no cycle starts.
  command_ = value;
  if ((value & kVarnMdioBusy) != 0) {
    busy_ = true;
    done_ns_ = now_ns() + config_.command_ns;
  }
  return true;
}

// Goes through PhyRead, so reset and status effects show as on the bus, but leaves the latched
// register, the data register and the cycle log alone. The start delay is not applied, and outside
// parts are not looked at.
std::uint16_t VarnMdio::Peek(std::uint8_t address, std::uint8_t device, std::uint16_t reg) {
  Settle();  // a command whose time is over has acted
  Phy* phy = At(address);
  return phy != nullptr ? PhyRead(*phy, device, reg) : 0xFFFF;
}

MdioPart* VarnMdio::part(std::uint8_t address) {
  return FindOutsidePart(config_.parts, address);
}

// The page comes from the caller, so the PHY's own page selection in register 22 is neither used
// nor changed.
std::uint16_t VarnMdio::PeekClause22(std::uint8_t address, std::uint8_t page, std::uint16_t reg) {
  Settle();
  Phy* phy = At(address);
  return phy != nullptr ? PhyRead(*phy, kClause22Space, PagedRegister(page, reg)) : 0xFFFF;
}

// Being const, this does not call Settle: a restart whose command time is over counts only after
// another access has completed it. An unknown address gives 0, the same as no negotiation.
unsigned VarnMdio::negotiations(std::uint8_t address) const {
  for (const Phy& phy : phys_)
    if (phy.entry.address == address) return phy.negotiations;
  return 0;
}

// Null both for an unknown address and for a PHY without an NVR unit.
VarnNvr* VarnMdio::nvr(std::uint8_t address) {
  for (Phy& phy : phys_)
    if (phy.entry.address == address) return phy.nvr.get();
  return nullptr;
}

// True while any PHY has a nonzero test mode in bits 15:13 of either test register: 0x2000 counts,
// 0x1FFF does not. It looks at the stored values directly, and a soft reset clears both.
bool VarnMdio::TestSignal() {
  Settle();
  for (const Phy& phy : phys_) {
    const auto field = [&](std::uint8_t device, std::uint16_t reg) {
      const auto it = phy.regs.find(VarnMdioKey(device, reg));
      return it != phy.regs.end() && (it->second & kTestModeField) != 0;
    };
    if (field(kPmaPmd, kTestControl10G) || field(kVendor1G, kTestControl1G)) return true;
  }
  return false;
}

unsigned VarnMdio::pma_resets(std::uint8_t address) const {
  for (const Phy& phy : phys_)
    if (phy.entry.address == address) return phy.pma_resets;
  return 0;
}

// Counts soft resets that were accepted; one requested while another is running is dropped by
// PhyWrite and does not add to it.
unsigned VarnMdio::resets(std::uint8_t address) const {
  for (const Phy& phy : phys_)
    if (phy.entry.address == address) return phy.resets;
  return 0;
}

}  // namespace sim
