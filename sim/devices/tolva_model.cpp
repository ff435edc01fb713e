/*
 * Models a 1G network controller at register level: the device id picks a capability row, the row
 * decides which NVM part, PHY and mailbox channels are built, and these decide which register
 * regions exist. Accesses through BAR0, the I/O BAR and the configuration-space window meet in
 * ReadDword and WriteDword, which settle due events, then call the handler of the first matching
 * region or use the plain store regs_. Nothing runs on a timer: an operation notes its completion
 * time from now_ns() and a later access finishes it. Read, Write and the test knobs share this
 * state under TolvaModelLock.
 */
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_register_bits.h"

#include <stdexcept>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/devices/network_function.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

// A completion time that is not reached. Code that would add a delay to a stored time tests for
// this value first, because the sum would wrap round to a small number and the event would look
// long past.
constexpr std::uint64_t kNever = ~0ull;

// Register offsets (the later layout).
constexpr std::uint32_t kTolvaModelCtrl = 0x0000;
constexpr std::uint32_t kCtrlAlias = 0x0004;
constexpr std::uint32_t kTolvaModelStatus = 0x0008;
constexpr std::uint32_t kTolvaModelEecd = 0x0010;
constexpr std::uint32_t kEerd = 0x0014;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kTolvaModelMdic = 0x0020;
constexpr std::uint32_t kIcr = 0x00C0;
constexpr std::uint32_t kManc = 0x5820;
constexpr std::uint32_t kExtcnf = 0x0F00;
constexpr std::uint32_t kI2ccmd = 0x1028;
constexpr std::uint32_t kEewr = 0x102C;
constexpr std::uint32_t kFwResetStatus = 0x1500;
constexpr std::uint32_t kCountersFirst = 0x4000;
constexpr std::uint32_t kCountersLast = 0x40FC;
constexpr std::uint32_t kSwSemaphore = 0x5B50;
constexpr std::uint32_t kFwsm = 0x5B54;
constexpr std::uint32_t kSwFwSync = 0x5B5C;
constexpr std::uint32_t kHostRam = 0x8800;
constexpr std::uint32_t kHostRamLast = 0x8EFC;
constexpr std::uint32_t kHicr = 0x8F00;
constexpr std::uint32_t kPageSelect = 0x8F40;
constexpr std::uint32_t kPfBuffer = 0x0800;
constexpr std::uint32_t kPfMailbox = 0x0C00;
constexpr std::uint32_t kVfEventCause = 0x0C80;
constexpr std::uint32_t kVfResetCause = 0x0C88;
constexpr std::uint32_t kVfMailbox = 0x0C40;
constexpr std::uint32_t kVfBuffer = 0x0800;

// CTRL.
constexpr std::uint32_t kCtrlMasterDisable = 0x00000004;
constexpr std::uint32_t kCtrlReset = 0x04000000;
constexpr std::uint32_t kCtrlPhyReset = 0x80000000;
// EECD.
constexpr std::uint32_t kEecdDriven = 0x47;  // clock, select, data in, request
constexpr std::uint32_t kEecdDataOut = 0x08;
constexpr std::uint32_t kEecdRequest = 0x40;
constexpr std::uint32_t kEecdGrant = 0x80;
constexpr std::uint32_t kEecdPresent = 0x100;
constexpr std::uint32_t kCtrlPhyPowerDown = 1u << 24;
constexpr std::int32_t kPhyPowerDownFirstType = 13;
constexpr std::int32_t kPhyPowerDownLastType = 17;
// Bit 9 has two meanings, chosen in ReadEecd: on rows with eecd_bit9_is_size it marks a 256-word
// Microwire part, on PCI Express rows it says the auto-read is done.
constexpr std::uint32_t kEecdBit9 = 0x200;
constexpr std::uint32_t kEecdWideAddress = 0x400;
// HICR.
constexpr std::uint32_t kHicrEnable = 0x001;
constexpr std::uint32_t kHicrCommand = 0x002;
constexpr std::uint32_t kHicrStatusValid = 0x004;
constexpr std::uint32_t kHicrResetA = 0x040;
constexpr std::uint32_t kHicrResetB = 0x080;
constexpr std::uint32_t kHicrMemoryBase = 0x200;

// The registers the old (Mobry) layout keeps elsewhere: at the later
// offsets it has nothing.
struct OldLayoutHole {
  std::uint32_t first, last;
};
// BuildRegions adds these after the standard regions, and the first match wins, so a hole takes
// effect only at offsets that no earlier region covers. Bounds are inclusive.
constexpr OldLayoutHole kOldLayoutHoles[] = {
    {0x2160, 0x2160}, {0x2168, 0x2168}, {0x2410, 0x2410}, {0x2418, 0x2418}, {0x2800, 0x2800},
    {0x2804, 0x2804}, {0x2808, 0x2808}, {0x2810, 0x2810}, {0x2818, 0x2818}, {0x2820, 0x2820},
    {0x2900, 0x2900}, {0x2904, 0x2904}, {0x2908, 0x2908}, {0x2910, 0x2910}, {0x2918, 0x2918},
    {0x3410, 0x3410}, {0x3418, 0x3418}, {0x3800, 0x3800}, {0x3804, 0x3804}, {0x3808, 0x3808},
    {0x3810, 0x3810}, {0x3818, 0x3818}, {0x3820, 0x3820},
    {0x5200, 0x53FC},  // multicast table
    {0x5400, 0x54FC},  // receive addresses
    {0x5600, 0x57FC},  // VLAN filter table
};

// Hosmi family: the Marvell PHY of a Jarnel board and the external SGMII
// PHY of the Gaspo boards.
constexpr std::uint32_t kM88HosmiId = 0x01410CC0;
constexpr std::uint32_t kM88SgmiiId = 0x01410DD0;
constexpr std::uint32_t kM88SgmiiQuadId = 0x01410EA0;

// Type ranges are inclusive and the rows need no order, but they must not overlap, since the first
// match is taken. Other code tests first_type to recognise a row (1 and 18, for example), so
// splitting or merging rows can change behaviour elsewhere. A PHY id of 0 leaves the model without
// a PHY unless one is configured on the I2C bus.
constexpr TolvaRow kRows[] = {
    // first, last, name, old layout, bus, NVM, grant, bit 9 size, EERD, host if, semaphores, CTRL at 4, mailbox, PHY
    {1, 1, "Mobry", true, TolvaBus::kPci, TolvaNvm::kMicrowire, false, false, false, false, false, false,
     TolvaMailbox::kNone, 0},
    {2, 2, "Kelfi", false, TolvaBus::kPci, TolvaNvm::kMicrowire, false, false, false, false, false, false,
     TolvaMailbox::kNone, 0x01410C50},
    {3, 3, "Sorvo", false, TolvaBus::kPciX, TolvaNvm::kMicrowire, false, false, false, false, false, false,
     TolvaMailbox::kNone, 0x01410C30},
    {4, 5, "Kallup", false, TolvaBus::kPciX, TolvaNvm::kMicrowire, true, true, false, false, false, false,
     TolvaMailbox::kNone, 0x01410C20},
    {6, 6, "Plinde rev 3", false, TolvaBus::kPciX, TolvaNvm::kMicrowire, true, true, false, false, false, true,
     TolvaMailbox::kNone, 0x01410C20},
    {7, 7, "Grotha", false, TolvaBus::kPciX, TolvaNvm::kMicrowire, true, true, false, false, false, false,
     TolvaMailbox::kNone, 0x01410C20},
    {8, 8, "Grotha rev 3", false, TolvaBus::kPciX, TolvaNvm::kMicrowire, true, true, false, false, false, true,
     TolvaMailbox::kNone, 0x01410C20},
    {9, 12, "Trasp/Wuzel", false, TolvaBus::kPci, TolvaNvm::kMicrowire, false, false, false, false, false, false,
     TolvaMailbox::kNone, OMBEL_PANDREL_PHY_ID},
    {13, 14, "Faddo", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kNone, OMBEL_PANDREL_2_PHY_ID},
    {15, 15, "Brenlo", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kNone, 0x01410CC0},
    {16, 17, "Cuvat", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kNone, 0x01410CD0},
    {18, 18, "Quenzal", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kNone, 0x01410CA0},
    {28, 28, "Hosmi", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kNone, OMBEL_PANDREL_3_PHY_ID},
    {29, 29, "Jarnel", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kPf, kM88HosmiId},
    {30, 30, "Lottu", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kNone, OMBEL_LOTTU_PHY_ID},
    {31, 31, "Fennet", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kPf, OMBEL_LOTTU_PHY_ID_B},
    {32, 32, "Gaspo", false, TolvaBus::kPciExpress, TolvaNvm::kSpi, true, false, true, true, true, false,
     TolvaMailbox::kPf, kM88SgmiiId},
    {33, 34, "Pembrix", false, TolvaBus::kPciExpress, TolvaNvm::kNone, false, false, true, true, true, false,
     TolvaMailbox::kNone, 0x01410C00},
    {35, 35, "Zorpa", false, TolvaBus::kPciExpress, TolvaNvm::kNone, false, false, true, true, true, false,
     TolvaMailbox::kNone, OMBEL_SARVID_PHY_ID},
    {19, 21, "Wobra", false, TolvaBus::kPciExpress, TolvaNvm::kNone, false, false, false, false, true, false,
     TolvaMailbox::kNone, OMBEL_PANDREL_3_PHY_ID},
    {22, 24, "Stelp", false, TolvaBus::kPciExpress, TolvaNvm::kNone, false, false, false, false, true, false,
     TolvaMailbox::kNone, OMBEL_NAMRI_PHY_ID},
    {25, 27, "Stelp hindrak", false, TolvaBus::kPciExpress, TolvaNvm::kNone, false, false, false, false, true, false,
     TolvaMailbox::kNone, OMBEL_NAMRI_PHY_ID},
    {36, 37, "virtual function", false, TolvaBus::kVirtual, TolvaNvm::kNone, false, false, false, false, false,
     false, TolvaMailbox::kVf, 0},
};

// The shift promotes to int, so the cast is what drops the upper bits: 0x1234 becomes 0x123412 and
// then 0x3412.
std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }

// Rounds down, and gives 0 for both 0 and 1; 1024 gives 10.
unsigned Log2(std::uint32_t v) {
  unsigned n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

// The machine's lock comes before the model's own, and the destructor releases them in reverse;
// keeping this one order stops two threads from each holding the lock the other needs. An 8-byte
// Write calls Write again while holding both, so both must let the same thread lock them twice.
// Without a machine only the model's own mutex is taken.
TolvaModelLock::TolvaModelLock(Machine* machine, std::recursive_mutex& own) : machine_(machine), own_(own) {
  if (machine_ != nullptr) machine_->lock().lock();
  own_.lock();
}

TolvaModelLock::~TolvaModelLock() {
  own_.unlock();
  if (machine_ != nullptr) machine_->lock().unlock();
}

// The result points into the static table, so it stays valid for the life of the program. An
// unknown type gives null, which the constructor turns into an exception.
const TolvaRow* FindTolvaRow(std::int32_t mac_type) {
  for (const TolvaRow& r : kRows)
    if (mac_type >= r.first_type && mac_type <= r.last_type) return &r;
  return nullptr;
}

// Sums words 0 to 0x3E and returns the word that brings the total to 0xBABA modulo 65536. For a
// part full of 0xFFFF the 63 words sum to 0xFFC1, so the result is 0xBAF9. A shorter list is
// summed as far as it goes.
std::uint16_t TolvaModel::ChecksumWord(const std::vector<std::uint16_t>& words) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 0x3F && i < words.size(); ++i) sum = static_cast<std::uint16_t>(sum + words[i]);
  return static_cast<std::uint16_t>(0xBABA - sum);
}

// The steps depend on each other: the row comes first, the NVM, PHY and channels follow from it,
// the regions are sized from the channels, and power-up comes last because it reads the NVM into
// registers. An unknown device id or an impossible part size throws std::invalid_argument.
TolvaModel::TolvaModel(TolvaModelConfig config, std::shared_ptr<NvmImage> image)
    : config_(std::move(config)), pending_image_(std::move(image)) {
  mac_type_ = OmbelMacTypeOfDeviceId(config_.device_id);
  row_ = FindTolvaRow(mac_type_);
  if (row_ == nullptr)
    throw std::invalid_argument("no 1G model row for device id " + std::to_string(config_.device_id));
  bar0_size_ = Bar0Size(config_);
  if (config_.parallel_flash.present && TolvaTakesParallelFlash(row_->first_type))
    parallel_flash_ = std::make_unique<ParallelFlash>(config_.parallel_flash.part);

  // NVM.
  if (row_->nvm == TolvaNvm::kMicrowire) {
    std::uint32_t words = config_.nvm_words != 0 ? config_.nvm_words : 64;
    // Row 1 takes 64 words whatever the configuration asks for, so a request for 256 is overruled
    // here and does not throw.
    if (row_->first_type == 1) words = 64;
    if (words != 64 && words != 256) throw std::invalid_argument("a Microwire part has 64 or 256 words");
    microwire_ = std::make_unique<TolvaMicrowireEeprom>(words, words == 256 ? 8 : 6, config_.microwire_write_ns);
  } else if (row_->nvm == TolvaNvm::kSpi) {
    const unsigned bits = config_.spi_address_bits;
    if (bits != 8 && bits != 16) throw std::invalid_argument("an SPI part has 8 or 16 address bits");
    std::uint32_t words = config_.nvm_words != 0 ? config_.nvm_words : (bits == 8 ? 256 : 1024);
    // The size must be a power of two because ReadEecd reports it as a logarithm: 1024 & 1023 is 0
    // and passes, 1000 & 999 is not and throws. Eight address bits reach 256 words at most. The
    // lower limit of 64 keeps word 0x3F, the checksum, inside the part.
    if (words < 64 || (words & (words - 1)) != 0 || (bits == 8 && words > 256) || words > 0x8000)
      throw std::invalid_argument("SPI part size out of range");
    spi_ = std::make_unique<TolvaSpiEeprom>(words, bits, bits == 8 ? 8 : 32, config_.spi_write_ns);
  }
  if (WrappingEeprom* e = eeprom()) {
    // Starts as an erased part. Words 0 to 2 then take the station address with the lower-numbered
    // byte in the low half, so an address that begins 02 11 gives word 0 = 0x1102.
    std::vector<std::uint16_t> words(e->size(), 0xFFFF);
    for (int k = 0; k < 3; ++k)
      words[static_cast<std::size_t>(k)] =
          static_cast<std::uint16_t>(config_.mac[static_cast<std::size_t>(2 * k)] |
                                     config_.mac[static_cast<std::size_t>(2 * k + 1)] << 8);
    if (words.size() > 0x12) words[0x12] = 0x4000;  // valid-image signature (bits 15:14 = 01)
    // Configured words come after the defaults and so can replace the address and the signature.
    // Entries beyond the part's size are dropped.
    for (const auto& [at, value] : config_.nvm_contents)
      if (at < words.size()) words[at] = value;
    // This comes last so that the checksum covers the final contents. A configured word 0x3F is
    // left as given, which allows an image with a wrong checksum.
    if (config_.nvm_checksum && config_.nvm_contents.count(0x3F) == 0) words[0x3F] = ChecksumWord(words);
    e->Load(words);
  }

  // PHY and the I2C bus.
  if (config_.phy_present && (row_->phy_id != 0 || config_.phy_on_i2c)) {
    // Works on a copy and fills in the fields the configuration left at 0 according to the PHY's
    // maker; a port or page register that is already set is kept.
    TolvaPhyConfig p = config_.phy;
    if (config_.phy_on_i2c) p.addresses = {config_.i2c_phy_address};
    const std::uint32_t word = p.id >> 16;
    // Dropping the low 12 bits leaves the maker's part of the id, so 0x01410CC0 and 0x01410DD0
    // both match here.
    if ((p.id >> 12) == 0x01410) {
      p.m88_status = true;
      // The SGMII parts of this maker carry the clause-45 EEE and PCS
      // registers behind 13/14; the older ones have plain registers there.
      if (p.id == kM88SgmiiId || p.id == kM88SgmiiQuadId) p.mmd = true;
      if (p.indirect_port == 0) p.indirect_port = 29;
      if (p.page_register_at_1 == 0) p.page_register_at_1 = 22;
    } else if (word == 0x004D) {
      // No page select: register 31 is a plain register; debug port 29/30.
      if (p.indirect_port == 0) p.indirect_port = 29;
    } else if (word == 0x0154) {
      // Page select in register 31; test registers behind the pair 16/17 at
      // the PHY's own address; registers 13 and 14 are plain.
      if (p.page_register_at_1 == 0) p.page_register_at_1 = 31;
      if (p.indirect_port == 0) p.indirect_port = 16;
    } else if (word == 0x67C9) {
      // Page select in register 31, MMD devices through 13/14.
      if (p.page_register_at_1 == 0) p.page_register_at_1 = 31;
      p.mmd = true;
    } else {
      // PHY ids of the remaining makers get two page registers, 31 for address 1 and 22 for
      // address 2.
      if (p.page_register_at_1 == 0) p.page_register_at_1 = 31;
      if (p.page_register_at_2 == 0) p.page_register_at_2 = 22;
      p.wakeup_page = true;
      p.mmd = true;
      // The maker's PHYs answer at address 1 and, for their second page set, at 2.
      if (!config_.phy_on_i2c && p.addresses == std::vector<std::uint8_t>{1}) p.addresses = {1, 2};
      if (p.indirect_port == 0) {
        // The indirect pair sits at address 2, not at the PHY's first address. CompleteMdic
        // reaches it only if the PHY answers at 2, which is why a plain list of {1} was widened to
        // {1, 2} above.
        p.indirect_port = 16;
        p.indirect_address = 2;
      }
    }
    // The id must be read before the next line moves p away.
    p.tdr_layout = TolvaTdrLayoutOf(p.id, row_->first_type == 18);
    phy_ = std::make_unique<TolvaPhy>(std::move(p));
  }
  module_bytes_ = config_.module_bytes;
  // CompleteI2c masks its offsets with 0x1FF and does not check the size, so a module needs
  // exactly 512 bytes: a shorter list is padded with 0xFF and a longer one cut. An empty list
  // stays empty and means that no module is plugged in.
  if (!module_bytes_.empty()) module_bytes_.resize(512, 0xFF);

  // A PF row gets one channel per configured VF, while a VF row sees itself as channel 0.
  // BuildRegions sizes the mailbox regions from this count, so it has to be set before.
  if (row_->mailbox == TolvaMailbox::kPf) channels_.resize(config_.vfs);
  if (row_->mailbox == TolvaMailbox::kVf) channels_.resize(1);

  BuildRegions();
  // The sink keeps a raw pointer to this model, so the model must not change its address while the
  // PHY lives.
  if (phy_ && datapath_)
    phy_->SetEchoSink([this](std::vector<std::uint8_t> frame) { datapath_->FromPhy(std::move(frame)); });
  nvm_steps_.Configure(config_.nvm_steps);
  // The flash-emulated NVM counts the words of its flash updates instead.
  if (spi_ && !legacy_.flash_nvm) spi_->CountSteps(&nvm_steps_);
  if (microwire_) microwire_->CountSteps(&nvm_steps_);
  // The image was needed only while the parts and regions were being built; BindImage is what
  // connects storage for good.
  pending_image_.reset();
  PowerUp();
  // Runs after PowerUp, so that the configured starting states have the last word. GlobalReset
  // calls PowerUp without this step and so does not bring them back.
  ApplyKnobsAtPowerUp();
}

void TolvaModel::ApplyKnobsAtPowerUp() {
  legacy_.serdes_sync = config_.serdes_sync;
  legacy_.serdes_config = config_.serdes_config_words;
  legacy_.serdes_invalid = config_.serdes_invalid;
  legacy_.page_readback_wrong = config_.sobrant_page_wrong;
  device_reset_done_ = config_.device_reset_done;
  misc_.eee_indications = config_.eee_indications;
  misc_.wake_status = config_.wake_status;
  misc_.thermal_alarms = config_.thermal_alarms;
  // Such a PHY starts gated, with its reset line asserted.
  if (config_.phy_needs_lanphypc) {
    phy_gated_ = true;
    lanphypc_driven_ = false;
    if (phy_) phy_->SetResetLine(true);
  }
}

// Works from its arguments and not from a live model. BAR0 gets its size from the same Bar0Size
// that the constructor stores, so the advertised window and the limit checked in Read agree.
void TolvaModel::ConfigureFunction(PciFunction& function, const TolvaModelConfig& config, const TolvaRow& row) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id, 0x0557, config.ports > 1, 0xDC});
  // Power management.
  c.Set8(0xDC, 0x01);
  // Next-capability pointer: the list goes on at 0xE4, where the branch below puts either the
  // PCI-X capability (id 0x07) or the PCI Express one (id 0x10).
  c.Set8(0xDD, 0xE4);
  c.Set16(0xDE, 0xC823);
  if (row.bus == TolvaBus::kPciX) {
    // PCI-X: command word at 0xE6 (maximum memory read byte count, bits
    // 2-3), status dword at 0xE8 (designed maximum read count, bits 21-22).
    c.Set8(0xE4, 0x07);
    c.Set8(0xE5, 0x00);
    // A configured value of 2 lands in bits 2-3 as 0x0008, which PCI-X defines as 2048 bytes. The
    // write mask 0x000C on the next line lets a driver change this field and no other bit of the
    // word.
    c.Set16(0xE6, static_cast<std::uint16_t>((config.pcix_command_mmrbc & 3) << 2));
    c.SetWriteMask(0xE6, 2, 0x000C);
    // Bits 21-22 carry the designed maximum: a value of 2 gives 0x00430000.
    c.Set32(0xE8, static_cast<std::uint32_t>(config.pcix_designed_mmrbc & 3) << 21 | 0x00030000u);
  } else {
    // PCI Express endpoint, one lane at 2.5 GT/s.
    c.Set8(0xE4, 0x10);
    c.Set8(0xE5, 0x00);
    c.Set16(0xE6, 0x0002);
    // Link status, at offset 0x12 of the capability: speed code 1 and a width of one lane.
    c.Set16(0xF6, 0x0011);
    AddTolvaInterruptCapabilities(c, 0xE4, HasMsix(config, row), config.interrupts);
  }
  // Clears BARs left from before, so that only those assigned below exist. The assignments run in
  // order, and a later one to the same index replaces the earlier.
  function.bars = {};
  function.bars[0] = {BarDescription::Kind::kMemory32, Bar0Size(config), false};
  if (row.bus != TolvaBus::kVirtual) function.bars[kIoBar] = {BarDescription::Kind::kIo, kIoBarSize, false};
  if (ChipsetFlashBar(row)) function.bars[kChipsetBar] = {BarDescription::Kind::kMemory32, kChipsetBarSize, false};
  if (HasSerialFlash(config, row)) {
    const SpiFlashConfig& part = config.serial_flash.present ? config.serial_flash.part : config.mirabo.flash.part;
    // A BAR size must be a power of two, so the window doubles from 4 KB until it holds the part:
    // 512 KB fits exactly, while 384 KB would get a 512 KB window.
    std::uint64_t window = 4096;
    while (window < part.size) window <<= 1;
    function.bars[kFlashWindowBar] = {BarDescription::Kind::kMemory32, window, false};
  }
  if (HasMsix(config, row)) function.bars[kMsixBar] = {BarDescription::Kind::kMemory32, kMsixBarSize, false};
  if (config.parallel_flash.present && TolvaTakesParallelFlash(row.first_type)) {
    std::uint64_t window = 4096;
    while (window < config.parallel_flash.part.size) window <<= 1;
    function.bars[kFlashWindowBar] = {BarDescription::Kind::kMemory32, window, false};
  }
  ConfigureSriov(function, config);
}

// The constructor builds one serial part at most, so the order of the tests does not matter. The
// result is null on rows without an NVM, and callers have to test for it.
WrappingEeprom* TolvaModel::eeprom() {
  if (spi_) return &spi_->memory();
  if (microwire_) return &microwire_->memory();
  return nullptr;
}

// The special NVM kinds are asked first, and one that returns true has done the whole binding.
// Otherwise the image needs two bytes for each word of the part: a smaller one throws, and the
// tail of a larger one is not touched.
void TolvaModel::BindImage(std::shared_ptr<NvmImage> image) {
  const TolvaModelLock lock(machine_, mutex_);
  if (BindFlashBenchImage(image)) return;
  if (BindShadowRamImage(image)) return;
  if (BindChipsetImage(image)) return;
  WrappingEeprom* e = eeprom();
  if (e == nullptr || !image) return;
  const std::size_t bytes = static_cast<std::size_t>(e->size()) * 2;
  if (image->size() < bytes) throw std::invalid_argument("the NVM image is smaller than the part");
  std::vector<std::uint8_t> raw(bytes);
  image->Read(0, raw.data(), bytes);
  // An image of nothing but 0xFF counts as new. It is then seeded from the contents that the
  // constructor made, whereas any other image replaces those contents.
  bool blank = true;
  for (std::uint8_t b : raw) blank = blank && b == 0xFF;
  if (blank) {
    const std::vector<std::uint16_t> words = e->Contents();
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Words are stored low byte first: 0x1102 becomes the bytes 02 11.
      raw[2 * i] = static_cast<std::uint8_t>(words[i]);
      raw[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    image->Seed(0, raw.data(), bytes);
  } else {
    std::vector<std::uint16_t> words(e->size());
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    e->Load(words);
    // The constructor's power-up filled the receive address from the configured contents. It has
    // to be read again here, or the registers would keep an address that the image does not hold.
    AutoRead();
  }
  image_ = std::move(image);
  // Writes a programmed word through to the image: word 3 goes to bytes 6 and 7. The hook uses the
  // member image_ and not the argument, which has been moved from by now.
  auto hook = [this](std::uint32_t word, std::uint16_t value) {
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    image_->Write(static_cast<std::size_t>(word) * 2, le, 2);
  };
  if (spi_) spi_->OnProgram(hook);
  if (microwire_) microwire_->OnProgram(hook);
  // An image the user cannot write is a write-protected part.
  auto write_protect = [this] { return image_ && !image_->writable(); };
  if (spi_) spi_->OnWriteProtect(write_protect);
  if (microwire_) microwire_->OnWriteProtect(write_protect);
}

// ---- the register window in PCI configuration space ----

constexpr std::uint32_t kConfigIoAddress = 0x98;
constexpr std::uint32_t kConfigIoData = 0x9C;
constexpr std::uint32_t kConfigIoEnable = 0x80000000u;

// Besides the configuration switch, this depends on the MAC type: 23 to 27 and from 30 up have the
// window, and virtual functions do not.
bool TolvaModel::HasConfigIoWindow() const {
  if (!config_.pci_io_window || row_->bus == TolvaBus::kVirtual) return false;
  return (mac_type_ >= 23 && mac_type_ <= 27) || mac_type_ >= 30;
}

// False means that the access is not for this window and the caller must handle it. Only 4-byte
// accesses exactly at 0x98 or 0x9C count. With 0x80000008 in the address register, a data read
// returns STATUS; with the enable bit clear it returns 0 and touches no register.
bool TolvaModel::ReadConfigIoWindow(std::uint32_t offset, unsigned width, std::uint32_t* value) {
  if (!HasConfigIoWindow() || width != 4 || (offset != kConfigIoAddress && offset != kConfigIoData)) return false;
  if (offset == kConfigIoAddress)
    *value = config_io_address_;
  else
    *value = (config_io_address_ & kConfigIoEnable) != 0 ? ReadDword(config_io_address_ & 0x1FFFC) : 0;
  return true;
}

// A data write with the enable bit clear is dropped but still returns true, because the window has
// taken it.
bool TolvaModel::WriteConfigIoWindow(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (!HasConfigIoWindow() || width != 4 || (offset != kConfigIoAddress && offset != kConfigIoData)) return false;
  if (offset == kConfigIoAddress) {
    config_io_address_ = value;
  } else if ((config_io_address_ & kConfigIoEnable) != 0) {
    const std::uint32_t at = config_io_address_ & 0x1FFFC;
    // The last field marks a write that came by an address and data pair, here or through the I/O
    // BAR; direct BAR0 writes carry false.
    if (recording_) writes_.push_back({at, value, true});
    WriteDword(at, value);
  }
  return true;
}

// ---- regions ----

void TolvaModel::AddRegion(std::uint32_t first, std::uint32_t last, const char* name, ReadFn read, WriteFn write) {
  // Position in the list is priority, because FindRegion stops at the first match.
  regions_.push_back({first, last, name, read, write});
}

// The special builders run first, so that a region of theirs hides a standard one at the same
// offset. Moving a call changes which handler answers wherever two ranges overlap.
void TolvaModel::BuildRegions() {
  const TolvaRow& r = *row_;
  BuildDatapathRegions();
  BuildShadowRamRegions();
  BuildChipsetRegions();
  BuildLegacyRegions();
  BuildHosmiRegions();
  BuildLoopbackRegions();
  AddRegion(kTolvaModelCtrl, kTolvaModelCtrl, "CTRL", &TolvaModel::ReadCtrl, &TolvaModel::WriteCtrl);
  if (r.ctrl_alias_4) AddRegion(kCtrlAlias, kCtrlAlias, "CTRL_DUP", &TolvaModel::ReadCtrl, &TolvaModel::WriteCtrl);
  AddRegion(kTolvaModelStatus, kTolvaModelStatus, "STATUS", &TolvaModel::ReadStatus, &TolvaModel::WriteIgnored);
  // A virtual function stops here: apart from what the builders above added, it has CTRL, STATUS
  // and its mailbox, and its other offsets are plain storage.
  if (r.mailbox == TolvaMailbox::kVf) {
    AddRegion(kVfMailbox, kVfMailbox, "V2PMAILBOX", &TolvaModel::ReadVfMailbox, &TolvaModel::WriteVfMailbox);
    AddRegion(kVfBuffer, kVfBuffer + 0x3C, "VMBMEM", &TolvaModel::ReadVfBuffer, &TolvaModel::WriteVfBuffer);
    return;
  }
  AddRegion(kTolvaModelEecd, kTolvaModelEecd, "EECD", &TolvaModel::ReadEecd, &TolvaModel::WriteEecd);
  if (r.eerd) AddRegion(kEerd, kEerd, "EERD", &TolvaModel::ReadEerd, &TolvaModel::WriteEerd);
  AddRegion(kCtrlExt, kCtrlExt, "CTRL_EXT", &TolvaModel::ReadCtrlExt, &TolvaModel::WriteCtrlExt);
  AddRegion(kTolvaModelMdic, kTolvaModelMdic, "MDIC", &TolvaModel::ReadMdic, &TolvaModel::WriteMdic);
  AddRegion(kIcr, kIcr, "ICR", &TolvaModel::ReadIcr, &TolvaModel::WritePlain);
  BuildInterruptRegions();
  BuildBreakerRegions();
  AddRegion(kExtcnf, kExtcnf, "EXTCNF_CTRL", &TolvaModel::ReadExtcnf, &TolvaModel::WriteExtcnf);
  if (r.bus == TolvaBus::kPciExpress) {
    AddRegion(kI2ccmd, kI2ccmd, "I2CCMD", &TolvaModel::ReadI2ccmd, &TolvaModel::WriteI2ccmd);
    AddRegion(kEewr, kEewr, "EEWR", &TolvaModel::ReadEewr, &TolvaModel::WriteIgnored);
  }
  // With frame engines the statistics are theirs (tolva_datapath_regions.cpp).
  if (!datapath_)
    AddRegion(kCountersFirst, kCountersLast, "statistics", &TolvaModel::ReadClearOnRead, &TolvaModel::WritePlain);
  BuildFifoRegions();
  BuildMiscRegions();
  BuildDmacRegion();
  if (r.semaphores) {
    AddRegion(kSwSemaphore, kSwSemaphore, "SW_SEMAPHORE", &TolvaModel::ReadSwSemaphore,
              &TolvaModel::WriteSwSemaphore);
    AddRegion(kFwsm, kFwsm, "FWSM", &TolvaModel::ReadFwsm, &TolvaModel::WriteIgnored);
    AddRegion(kSwFwSync, kSwFwSync, "SW_FW_SYNC", &TolvaModel::ReadSwFwSync, &TolvaModel::WriteSwFwSync);
  }
  BuildQuindleRegions();
  if (r.host_interface) {
    AddRegion(kFwResetStatus, kFwResetStatus, "FW_RESET_STATUS", &TolvaModel::ReadFwResetStatus,
              &TolvaModel::WriteIgnored);
    AddRegion(kHostRam, kHostRamLast, "HOST_RAM", &TolvaModel::ReadHostRam, &TolvaModel::WriteHostRam);
    AddRegion(kHicr, kHicr, "HICR", &TolvaModel::ReadHicr, &TolvaModel::WriteHicr);
    AddRegion(kPageSelect, kPageSelect, "RAM_PAGE", &TolvaModel::ReadPageSelect, &TolvaModel::WritePageSelect);
  }
  if (r.mailbox == TolvaMailbox::kPf) {
    const auto vfs = static_cast<std::uint32_t>(channels_.size());
    // Without VFs the ends of both ranges would be computed below their starts. With 8 VFs the
    // buffers run from 0x0800 to 0x09FC, 64 bytes each, and the mailboxes from 0x0C00 to 0x0C1C.
    if (vfs > 0) {
      AddRegion(kPfBuffer, kPfBuffer + 64 * vfs - 4, "VMBMEM", &TolvaModel::ReadPfBuffer, &TolvaModel::WritePfBuffer);
      AddRegion(kPfMailbox, kPfMailbox + 4 * (vfs - 1), "PFMAILBOX", &TolvaModel::ReadPfMailbox,
                &TolvaModel::WritePfMailbox);
    }
    AddRegion(kVfEventCause, kVfEventCause, "VFICR", &TolvaModel::ReadVfEventCause, &TolvaModel::WriteVfEventCause);
    AddRegion(kVfResetCause, kVfResetCause, "VFLRE", &TolvaModel::ReadVfResetCause, &TolvaModel::WriteVfResetCause);
  }
  if (r.old_layout)
    for (const OldLayoutHole& h : kOldLayoutHoles)
      AddRegion(h.first, h.last, "old-layout hole", &TolvaModel::ReadHole, &TolvaModel::WriteHole);
  BuildFlashBenchRegions();
  BuildOffloadRegions();
}

// Both ends of a region are inclusive. Null is a normal result and makes the caller use plain
// storage.
const TolvaModel::Region* TolvaModel::FindRegion(std::uint32_t offset) const {
  for (const Region& r : regions_)
    if (offset >= r.first && offset <= r.last) return &r;
  return nullptr;
}

// Settling first lets the handler see events that are already due. Handlers can have side effects,
// such as clearing on read, so a call here counts as a real read. The stuck bits change the
// returned value alone: with mask 0xFF and value 0x55, a register holding 0x12345678 reads as
// 0x12345655, and its stored state stays as it was.
std::uint32_t TolvaModel::ReadDword(std::uint32_t offset) {
  Settle();
  const Region* r = FindRegion(offset);
  std::uint32_t v = r != nullptr ? (this->*(r->read))(offset) : ReadPlain(offset);
  // Stuck cells read as their fixed value whatever was written.
  for (const TolvaFaultBits& f : config_.faults.stuck_registers)
    if (f.at == offset) v = (v & ~f.mask) | (f.value & f.mask);
  return v;
}

void TolvaModel::WriteDword(std::uint32_t offset, std::uint32_t value) {
  Settle();
  // Bits this MAC type does not hold at the offset are removed before the handler runs, so
  // handlers and plain storage see the reduced value.
  value &= TolvaHeldBits(mac_type_, offset);
  const Region* r = FindRegion(offset);
  if (r != nullptr)
    (this->*(r->write))(offset, value);
  else
    WritePlain(offset, value);
}

// A narrow read fetches the whole dword and cuts out its part: two bytes at 0x0A read register
// 0x08, shift it right by 16 and keep the low 16 bits. Side effects hit the full register, so one
// byte of a clear-on-read counter clears all of it.
std::uint64_t TolvaModel::Read(int bar, std::uint64_t offset, unsigned width) {
  const TolvaModelLock lock(machine_, mutex_);
  if (bar == 0) {
    // Beyond the BAR the answer is all ones, as for a PCI read that nobody claims. Between
    // kBar0Size and bar0_size_ lies a window that ReadWindow serves.
    if (offset >= bar0_size_) return ~0ull;
    if (offset >= kBar0Size) return ReadWindow(offset, width);
    const auto dword = static_cast<std::uint32_t>(offset & ~3ull);
    std::uint64_t v = ReadDword(dword);
    // The low dword is read first. The high half stays 0 when it would fall past the register
    // space.
    if (width == 8 && dword + 4 < kBar0Size) v |= static_cast<std::uint64_t>(ReadDword(dword + 4)) << 32;
    v >>= (offset & 3) * 8;
    // Eight bytes need their own case because shifting a 64-bit one by 64 is undefined.
    return width >= 8 ? v : v & ((1ull << (width * 8)) - 1);
  }
  if (bar == kFlashWindowBar && serial_flash_) return ReadFlashWindow(offset, width);
  if (bar == kFlashWindowBar && parallel_flash_) return ReadParallelFlashWindow(*parallel_flash_, offset, width);
  if (bar == kChipsetBar) return ReadChipsetBar(offset, width);
  if (bar == kMsixBar && HasMsixTable()) return ReadMsixWindow(offset, width);
  if (bar == kIoBar && row_->bus != TolvaBus::kVirtual) {
    // Offset 0 holds the register address and offset 4 its data. The mask aligns the address to a
    // dword and keeps it below 0x20000.
    if (offset == 0) return io_address_;
    if (offset == 4) return ReadDword(io_address_ & 0x1FFFC);
    return 0;
  }
  return ~0ull;
}

void TolvaModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  if (bar == 0) {
    if (offset >= kBar0Size) return;  // registers only: the flash window is read-only
    const auto dword = static_cast<std::uint32_t>(offset & ~3ull);
    // Two 4-byte writes, low half first; they take the lock again and are recorded separately.
    if (width == 8) {
      Write(0, dword, 4, value & 0xFFFFFFFFu);
      Write(0, dword + 4, 4, value >> 32);
      return;
    }
    auto v = static_cast<std::uint32_t>(value);
    if (width < 4 && WriteChipsetWindowNarrow(static_cast<std::uint32_t>(offset), width, v)) return;
    // Registers take whole dwords. Writing the byte 0xAB one above a dword that holds 0x11223344
    // gives shift 8 and mask 0x0000FF00, so 0x1122AB44 is written. Host RAM does not live in
    // regs_, so its old value comes from ReadHostRam, which also follows a mapped firmware page.
    if (width < 4) {
      // A narrow write merges into what the register last held.
      const unsigned shift = static_cast<unsigned>(offset & 3) * 8;
      const std::uint32_t mask = ((1u << (width * 8)) - 1) << shift;
      const Region* r = FindRegion(dword);
      const std::uint32_t old = r != nullptr && r->read == &TolvaModel::ReadHostRam ? ReadHostRam(dword) : regs_[dword];
      v = (old & ~mask) | ((v << shift) & mask);
    }
    // Recorded after the merge but before WriteDword masks it, so the log can show bits that the
    // register does not keep.
    if (recording_) writes_.push_back({dword, v, false});
    WriteDword(dword, v);
    return;
  }
  if (bar == kFlashWindowBar && serial_flash_) {
    WriteFlashWindow(offset, width, value);
    return;
  }
  if (bar == kFlashWindowBar && parallel_flash_) {
    WriteParallelFlashWindow(*parallel_flash_, offset, width, value);
    return;
  }
  if (bar == kChipsetBar) {
    WriteChipsetBar(offset, width, value);
    return;
  }
  if (bar == kMsixBar && HasMsixTable()) {
    WriteMsixWindow(offset, width, value);
    return;
  }
  if (bar == kIoBar && row_->bus != TolvaBus::kVirtual) {
    if (offset == 0) {
      io_address_ = static_cast<std::uint32_t>(value);
    } else if (offset == 4) {
      const std::uint32_t at = io_address_ & 0x1FFFC;
      if (recording_) writes_.push_back({at, static_cast<std::uint32_t>(value), true});
      WriteDword(at, static_cast<std::uint32_t>(value));
    }
  }
}

// ---- power-up and resets ----

void TolvaModel::PowerUp() {
  // Clearing has to come first: the power-up values, the EEE enables and the receive address from
  // AutoRead all go into this map afterwards.
  regs_.clear();
  if (config_.manc != 0) regs_[kManc] = config_.manc;
  TolvaSetPowerUpValues(mac_type_, regs_);
  // A PHY with low-power idle: the part loads its EEE enables from the NVM.
  if (config_.lpi.present) regs_[0x0E30] |= kTolvaEeeEnables;
  thermal_ = {};
  ctrl_ = 0x00000040 | TolvaPowerUpCtrlBits(mac_type_);  // set link up
  master_disable_ = false;
  eecd_ = 0;
  granted_ = false;
  ctrl_ext_ = 0;
  eerd_ = 0;
  // Bit 28 is the ready bit, as bit 29 is for I2CCMD below. Both start set, so a driver that polls
  // before its first operation does not wait.
  mdic_ = 0x10000000;
  mdic_pending_ = false;
  i2ccmd_ = 0x20000000;
  i2c_pending_ = false;
  extcnf_ = 0;
  sw_semaphore_ = 0;
  sw_fw_sync_ = 0;
  // Firmware can own semaphore bits for a while after power-up; ReadSwFwSync shows them until this
  // time.
  sw_fw_hold_until_ns_ = config_.sw_fw_sync_hold_mask != 0 ? now_ns() + config_.sw_fw_sync_hold_ns : 0;
  hicr_ = (config_.host_enabled ? kHicrEnable : 0) | (config_.host_memory_base ? kHicrMemoryBase : 0);
  AutoRead();
  // At power-up the auto-read counts as done at once. A reset through GlobalReset or CTRL_EXT
  // takes autoread_ns instead.
  autoread_done_ns_ = config_.autoread_never ? kNever : now_ns();
  HosmiPowerUp();
  ResetExtendedCauses();
  if (datapath_) datapath_->Reset();
}

// A reset is a power-up with three differences: the NVM shadow is reloaded, the HICR enable and
// memory-base bits are carried over, and the auto-read takes time.
void TolvaModel::GlobalReset() {
  const std::uint32_t hicr = hicr_;
  // Comes before PowerUp, whose AutoRead takes the station address from the NVM.
  ReloadNvmShadow();
  PowerUp();
  hicr_ = hicr & (kHicrEnable | kHicrMemoryBase);
  // Adding to kNever would wrap round and make the auto-read look finished.
  if (autoread_done_ns_ != kNever) autoread_done_ns_ = now_ns() + config_.autoread_ns;
}

std::uint32_t TolvaModel::ReceiveAddressBase() const { return row_->old_layout ? 0x0040 : 0x5400; }

// Loads the station address from NVM words 0 to 2 into the first receive address pair. Words
// 0x1102, 0x3322 and 0x5544 give 0x33221102 and 0x80005544, where bit 31 marks the entry valid. On
// a multi-port part an odd function flips bit 8 of word 2, so 0x5544 becomes 0x5444 and the last
// address byte changes from 0x55 to 0x54.
void TolvaModel::AutoRead() {
  if (ShadowRamAutoRead()) return;
  WrappingEeprom* e = eeprom();
  if (e == nullptr) return;
  std::uint32_t high = e->Read(2);
  // The second port of a multi-port part answers with the last address bit flipped.
  if (config_.ports > 1 && (config_.lan_function & 1) != 0) high ^= 0x0100;
  regs_[ReceiveAddressBase()] = e->Read(0) | static_cast<std::uint32_t>(e->Read(1)) << 16;
  regs_[ReceiveAddressBase() + 4] = high | 0x80000000u;
}

// ReadDword and WriteDword call this before they look at a register, so a due host answer or
// mailbox event takes effect at the next access, however long ago it fell due.
void TolvaModel::Settle() {
  SettleHost();
  for (Channel& c : channels_) SettleMailbox(c);
}

// ---- plain storage ----

std::uint32_t TolvaModel::ReadPlain(std::uint32_t offset) {
  auto it = regs_.find(offset);
  return it == regs_.end() ? 0 : it->second;
}
void TolvaModel::WritePlain(std::uint32_t offset, std::uint32_t value) { regs_[offset] = value; }
// A hole answers 0 and leaves a note in strays_, where a test can see that a driver used the wrong
// layout. The offset is noted in decimal.
std::uint32_t TolvaModel::ReadHole(std::uint32_t offset) {
  strays_.push_back("read of " + std::to_string(offset) + " (nothing there in this layout)");
  return 0;
}
void TolvaModel::WriteHole(std::uint32_t offset, std::uint32_t /*value*/) {
  strays_.push_back("write of " + std::to_string(offset) + " (nothing there in this layout)");
}
// The cause register: a change of the PHY's link since the last read sets
// the link-status-change cause (bit 2).
std::uint32_t TolvaModel::ReadIcr(std::uint32_t offset) {
  std::uint32_t v = ReadClearOnRead(offset);
  if (phy_) {
    // Compares a counter of changes and not the link state, so a link that dropped and came back
    // between two reads is still reported, and reported once.
    const std::uint64_t changes = phy_->LinkChanges();
    if (changes != icr_link_changes_) v |= 0x4u;
    icr_link_changes_ = changes;
  }
  return v;
}
// Erasing the entry makes the next read return 0. The statistics regions and ICR depend on this.
std::uint32_t TolvaModel::ReadClearOnRead(std::uint32_t offset) {
  const std::uint32_t v = ReadPlain(offset);
  regs_.erase(offset);
  return v;
}
void TolvaModel::WriteIgnored(std::uint32_t /*offset*/, std::uint32_t /*value*/) {}

// Looks into plain storage without Settle, handlers or stuck bits, so it does not clear counters.
// Registers that keep their state in members, such as CTRL in ctrl_, do not show here.
std::uint32_t TolvaModel::Peek(std::uint32_t offset) {
  const TolvaModelLock lock(machine_, mutex_);
  return ReadPlain(offset);
}
void TolvaModel::Poke(std::uint32_t offset, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  regs_[offset] = value;
}

// ---- CTRL, STATUS, CTRL_EXT ----

std::uint32_t TolvaModel::ReadCtrl(std::uint32_t /*offset*/) { return ctrl_; }

// The reset bit clears itself. On a physical function the rest of the value is lost, because
// GlobalReset puts CTRL back to its power-up value; a VF keeps the other bits and resets only its
// mailbox channel.
void TolvaModel::WriteCtrl(std::uint32_t /*offset*/, std::uint32_t value) {
  if ((value & kCtrlReset) != 0) {
    if (row_->mailbox == TolvaMailbox::kVf) {
      StartVfReset(channels_[0]);  // a function-level reset of the VF
      ctrl_ = value & ~kCtrlReset;
    } else {
      GlobalReset();
    }
    return;
  }
  ctrl_ = value;
  // The PHY's reset line follows the level of bit 31, so the PHY stays in reset until a write
  // clears the bit. A PHY on the I2C bus is not wired to it.
  if (phy_ && !config_.phy_on_i2c) phy_->SetResetLine((value & kCtrlPhyReset) != 0);
  // Only the first write with the bit set starts the clock; repeating it does not push back the
  // time at which mastering stops.
  if ((value & kCtrlMasterDisable) != 0 && !master_disable_) {
    master_disable_ = true;
    master_off_ns_ = now_ns() + config_.master_disable_ns;
  } else if ((value & kCtrlMasterDisable) == 0) {
    master_disable_ = false;
  }
}

// Computed afresh at each read. A gigabit full-duplex link on function 1 of a PCI Express part
// gives 0x87, plus 0x80000 while it may still master the bus. At 10 Mb/s both speed bits stay
// clear. Without a PHY the link comes from fiber_link, at 1000 Mb/s full duplex.
std::uint32_t TolvaModel::ReadStatus(std::uint32_t /*offset*/) {
  std::uint32_t v = 0;
  bool up = false, full = false;
  unsigned speed = 0;
  if (row_->bus == TolvaBus::kVirtual) {
    up = config_.vf_link;
    full = true;
    speed = 1000;
  } else if (phy_) {
    up = phy_->link();
    full = phy_->full_duplex();
    speed = phy_->speed();
  } else {
    up = config_.fiber_link;
    full = true;
    speed = 1000;
  }
  if (up) {
    v |= 0x2;
    if (full) v |= 0x1;
    if (speed == 1000) v |= 0x80;
    if (speed == 100) v |= 0x40;
  }
  v |= static_cast<std::uint32_t>(config_.lan_function & 3) << 2;
  switch (row_->bus) {
    case TolvaBus::kPci:
      if (config_.pci_66mhz) v |= 0x800;
      if (config_.bus_64bit) v |= 0x1000;
      break;
    case TolvaBus::kPciX:
      v |= 0x2000 | static_cast<std::uint32_t>(config_.pcix_speed & 3) << 14;
      if (config_.bus_64bit) v |= 0x1000;
      break;
    case TolvaBus::kPciExpress: {
      // The bit drops once master disable has been requested and its delay has passed; drivers
      // poll for that before a reset. master_stuck keeps it set.
      const bool still_mastering = !master_disable_ || config_.master_stuck || now_ns() < master_off_ns_;
      if (still_mastering) v |= 0x80000;
      break;
    }
    case TolvaBus::kVirtual:
      break;
  }
  return v;
}

std::uint32_t TolvaModel::ReadCtrlExt(std::uint32_t /*offset*/) { return ctrl_ext_; }

// Bit 13 starts an NVM reload and is not stored, so it reads back 0. The address registers change
// at once, but on PCI Express rows EECD bit 9 goes away until autoread_ns has passed.
void TolvaModel::WriteCtrlExt(std::uint32_t /*offset*/, std::uint32_t value) {
  ctrl_ext_ = value & ~0x2000u;
  if ((value & 0x2000) != 0) {
    // NVM reload: the auto-read runs again.
    AutoRead();
    if (autoread_done_ns_ != kNever) autoread_done_ns_ = now_ns() + config_.autoread_ns;
  }
}

// ---- EEPROM interface ----

void TolvaModel::DriveEeprom() {
  // The cast gives both arms of the conditional the same pointer type.
  TolvaSerialEeprom* part = spi_ ? static_cast<TolvaSerialEeprom*>(spi_.get()) : microwire_.get();
  if (part == nullptr) return;
  // On rows with a grant the pins stay with the MAC until it is given, and what software drives
  // before that does not reach the part.
  if (row_->eeprom_grant && !granted_) return;
  TolvaEepromPins pins;
  pins.clock = (eecd_ & 0x1) != 0;
  pins.select = (eecd_ & 0x2) != 0;
  pins.data_in = (eecd_ & 0x4) != 0;
  part->Drive(pins);
}

std::uint32_t TolvaModel::ReadEecd(std::uint32_t /*offset*/) {
  // The grant is given by the first access at or after grant_ns_. Driving the pins straight away
  // passes on the levels that software set while it was waiting.
  if ((eecd_ & kEecdRequest) != 0 && !granted_ && !config_.grant_never && now_ns() >= grant_ns_) {
    granted_ = true;
    DriveEeprom();
  }
  std::uint32_t v = (eecd_ & kEecdDriven) | TolvaEecdFixedBits(mac_type_);
  const bool lines = !row_->eeprom_grant || granted_;
  if (lines && spi_ && spi_->data_out()) v |= kEecdDataOut;
  if (lines && microwire_ && microwire_->data_out()) v |= kEecdDataOut;
  if (granted_) v |= kEecdGrant;
  // Present means a valid signature in word 0x12: 0x4000 passes the mask, while an erased 0xFFFF
  // gives 0xC000 and does not. eecd_present_never beats eecd_present_always.
  if (WrappingEeprom* e = eeprom();
      !config_.eecd_present_never && e != nullptr && e->size() > 0x12 &&
      (config_.eecd_present_always || (e->Read(0x12) & 0xC000) == 0x4000))
    v |= kEecdPresent;
  if (row_->eecd_bit9_is_size) {
    if (microwire_ && microwire_->memory().size() == 256) v |= kEecdBit9;
  } else if (row_->bus == TolvaBus::kPciExpress && now_ns() >= autoread_done_ns_) {
    v |= kEecdBit9;
  }
  if (spi_) {
    if (config_.spi_address_bits == 16) v |= kEecdWideAddress;
    // The size field holds log2 of the word count minus 6: 64 words give 0, and 1024 words give 4,
    // which is 0x2000 in the register.
    v |= ((Log2(spi_->memory().size()) - 6) & 0xF) << 11;
  }
  return v;
}

// Only the pins that software drives are stored; ReadEecd adds the rest. The release is handled
// before the new levels go out, so on rows with a grant DriveEeprom does nothing after one.
void TolvaModel::WriteEecd(std::uint32_t /*offset*/, std::uint32_t value) {
  const std::uint32_t old = eecd_;
  eecd_ = value & kEecdDriven;
  // The wait starts when the request bit goes from 0 to 1, so repeating the bit with later clock
  // edges does not start it again.
  if ((eecd_ & kEecdRequest) != 0 && (old & kEecdRequest) == 0) grant_ns_ = now_ns() + config_.grant_ns;
  if ((eecd_ & kEecdRequest) == 0 && granted_) {
    // The lines go back to the MAC: the part is deselected.
    TolvaEepromPins idle;
    idle.select = spi_ != nullptr;  // SPI select is active low
    if (spi_) spi_->Drive(idle);
    if (microwire_) microwire_->Drive(idle);
    granted_ = false;
  }
  // With a grant time of 0 the request is granted in this same write, and its pin levels reach the
  // part.
  if ((eecd_ & kEecdRequest) != 0 && !granted_ && !config_.grant_never && now_ns() >= grant_ns_) granted_ = true;
  DriveEeprom();
}

// Finishes the read when it is polled after its time. Writing 0x0000000D asks for word 3; if that
// word is 0x1234, the result is 0x1234000E: data above, done bit set and start bit cleared, so
// further polls return the same value. Without an NVM the data is 0xFFFF.
std::uint32_t TolvaModel::ReadEerd(std::uint32_t /*offset*/) {
  if ((eerd_ & 0x1) != 0 && now_ns() >= eerd_done_ns_) {
    // The address field is 14 bits wide; the part mirrors beyond its size.
    const std::uint32_t address = (eerd_ >> 2) & 0x3FFF;
    const std::uint16_t word = eeprom() != nullptr ? eeprom()->Read(address) : 0xFFFF;
    eerd_ = (eerd_ & 0xFFFC) | 0x2 | static_cast<std::uint32_t>(word) << 16;
  }
  return eerd_;
}

void TolvaModel::WriteEerd(std::uint32_t /*offset*/, std::uint32_t value) {
  // Drops the done bit and the old data, so a poll cannot take the previous result for the new
  // one.
  eerd_ = value & 0xFFFD;
  if ((value & 0x1) != 0) eerd_done_ns_ = now_ns() + config_.eerd_ns;
}

// Bit 1 is the done bit; it reads as set, and writes to this register are ignored.
std::uint32_t TolvaModel::ReadEewr(std::uint32_t /*offset*/) { return 0x2; }

// ---- MDIC and I2CCMD ----

std::uint32_t TolvaModel::ReadMdic(std::uint32_t /*offset*/) {
  if (mdic_pending_ && !config_.mdic_stuck && now_ns() >= mdic_done_ns_) CompleteMdic();
  return mdic_;
}

void TolvaModel::WriteMdic(std::uint32_t /*offset*/, std::uint32_t value) {
  // An operation whose time has passed has happened, polled or not.
  if (mdic_pending_ && now_ns() >= mdic_done_ns_) CompleteMdic();
  // Clears the ready bit (28) and the error bit (30) left by the previous operation; CompleteMdic
  // sets them again.
  mdic_ = value & ~0x50000000u;
  mdic_pending_ = true;
  mdic_done_ns_ = now_ns() + config_.mdic_ns;
}

// Carries out the stored command. For example 0x08210000 reads register 1 of the PHY at address 1;
// if the PHY returns 0x796D, the register ends as 0x1821796D. A command with both or neither of
// the read and write bits takes the error path, just like an address where nobody answers.
void TolvaModel::CompleteMdic() {
  const auto address = static_cast<std::uint8_t>((mdic_ >> 21) & 0x1F);
  const auto reg = static_cast<std::uint8_t>((mdic_ >> 16) & 0x1F);
  const bool read = (mdic_ & 0x08000000) != 0;
  const bool write = (mdic_ & 0x04000000) != 0;
  // CTRL bit 24 powers the PHY down on MAC types 13 to 17 alone. Reads then return zero data and
  // writes are lost, both without the error bit.
  const bool powered_down = (ctrl_ & kCtrlPhyPowerDown) != 0 && mac_type_ >= kPhyPowerDownFirstType &&
                            mac_type_ <= kPhyPowerDownLastType && !config_.phy_live_when_off;
  if (powered_down && phy_ && phy_->Answers(address)) {
    // The PHY is powered down: the bus reads nothing but zeros.
    if (read) mdic_ &= 0xFFFF0000u;
  } else if (phy_ && !config_.phy_on_i2c && phy_->Answers(address) && read != write) {
    if (read)
      mdic_ = (mdic_ & 0xFFFF0000u) | phy_->Read(address, reg);
    else
      phy_->Write(address, reg, static_cast<std::uint16_t>(mdic_ & 0xFFFF));
  } else {
    mdic_ |= 0x40000000u;  // nobody answered at that address
  }
  // Ready is set on failure too, so polling ends and software finds the error bit.
  mdic_ |= 0x10000000u;
  mdic_pending_ = false;
}

std::uint32_t TolvaModel::ReadI2ccmd(std::uint32_t /*offset*/) {
  if (i2c_pending_ && now_ns() >= i2c_done_ns_) CompleteI2c();
  return i2ccmd_;
}

void TolvaModel::WriteI2ccmd(std::uint32_t /*offset*/, std::uint32_t value) {
  // Clears ready (bit 29) and error (bit 31) from the previous transfer.
  i2ccmd_ = value & ~0xA0000000u;
  i2c_pending_ = true;
  i2c_done_ns_ = now_ns() + config_.i2c_ns;
}

// The bus carries either the PHY or a module's memory, and the PHY is looked for first. With
// neither, or with a PHY that does not answer at the 3-bit address, the error bit is set along
// with ready.
void TolvaModel::CompleteI2c() {
  const bool read = (i2ccmd_ & 0x08000000) != 0;
  bool ok = false;
  if (phy_ && config_.phy_on_i2c) {
    const auto address = static_cast<std::uint8_t>((i2ccmd_ >> 24) & 0x7);
    const auto reg = static_cast<std::uint8_t>((i2ccmd_ >> 16) & 0x1F);
    if (phy_->Answers(address)) {
      // The PHY sends the high byte first: the register carries it swapped.
      if (read)
        i2ccmd_ = (i2ccmd_ & 0xFFFF0000u) | Swap16(phy_->Read(address, reg));
      else
        phy_->Write(address, reg, Swap16(static_cast<std::uint16_t>(i2ccmd_ & 0xFFFF)));
      ok = true;
    }
  } else if (!module_bytes_.empty()) {
    // The module's memory in 16-bit transfers: the byte at the offset in
    // bits 0-7, the next byte in bits 8-15.
    const std::uint32_t at = (i2ccmd_ >> 16) & 0x1FF;
    // The byte after offset 511 is byte 0 again. With the bytes 03 and 04 at the offset, a read
    // returns 0x0403 in the low half.
    const std::uint32_t next = (at + 1) & 0x1FF;
    if (read) {
      i2ccmd_ = (i2ccmd_ & 0xFFFF0000u) | module_bytes_[at] | static_cast<std::uint32_t>(module_bytes_[next]) << 8;
    } else {
      module_bytes_[at] = static_cast<std::uint8_t>(i2ccmd_);
      module_bytes_[next] = static_cast<std::uint8_t>(i2ccmd_ >> 8);
    }
    ok = true;
  }
  if (!ok) i2ccmd_ |= 0x80000000u;
  i2ccmd_ |= 0x20000000u;
  i2c_pending_ = false;
}

// ---- semaphores ----

std::uint32_t TolvaModel::ReadExtcnf(std::uint32_t /*offset*/) {
  return extcnf_ | (config_.swflag_stuck ? 0x20u : 0u);
}
void TolvaModel::WriteExtcnf(std::uint32_t /*offset*/, std::uint32_t value) { extcnf_ = value; }

// The reader that takes SMBI sees it as 0, and later reads see 1 until a write clears it. This
// makes a read a real attempt to take the semaphore and not just a look.
std::uint32_t TolvaModel::ReadSwSemaphore(std::uint32_t /*offset*/) {
  const std::uint32_t v = sw_semaphore_ | (config_.smbi_stuck ? 0x1u : 0u);
  // SMBI is test-and-set: only the read that finds it clear takes it.
  if ((v & 0x1) == 0) sw_semaphore_ |= 0x1;
  return v;
}
// The write replaces both bits, so writing 0 releases both. A refused SWESMBI shows as 0 when read
// back, which is how software learns that it did not get it.
void TolvaModel::WriteSwSemaphore(std::uint32_t /*offset*/, std::uint32_t value) {
  // SWESMBI only sticks when the firmware does not hold it.
  sw_semaphore_ = value & (config_.swesmbi_refused ? 0x1u : 0x3u);
}

// From a firmware reset until the loaded image has started, the value comes from the reset's
// progress: 0 until fw_mode_ns_, then bit 15 with the mode in bits 1-3, so mode 2 reads as 0x8004.
// Otherwise it is the configured value plus the counter bits.
std::uint32_t TolvaModel::ReadFwsm(std::uint32_t /*offset*/) {
  if (fw_resetting_ || fw_loading_) {
    if (config_.fw_reset_never || now_ns() < fw_mode_ns_) return 0;
    return 0x8000u | static_cast<std::uint32_t>(config_.fw_mode_after_reset & 7) << 1;
  }
  return config_.fwsm | QuindleResetCounterBits();
}

// Software bits are in the low half and firmware bits in the high half: a firmware hold mask of
// 0x0002 reads as 0x00020000. Writes keep the low half only, so software cannot change the
// firmware's bits.
std::uint32_t TolvaModel::ReadSwFwSync(std::uint32_t /*offset*/) {
  std::uint32_t v = sw_fw_sync_;
  if (now_ns() < sw_fw_hold_until_ns_) v |= static_cast<std::uint32_t>(config_.sw_fw_sync_hold_mask) << 16;
  return v;
}
void TolvaModel::WriteSwFwSync(std::uint32_t /*offset*/, std::uint32_t value) { sw_fw_sync_ = value & 0xFFFF; }

// ---- host interface ----

std::uint32_t TolvaModel::ReadHostRam(std::uint32_t offset) {
  // With bit 16 of the page select set, the first 256 words show a firmware page: 0x10400 selects
  // page 1, image words 256 to 511. Image words not written yet read as 0. The words after the
  // first 256 stay ordinary host RAM.
  const std::uint32_t index = (offset - kHostRam) / 4;
  if ((page_select_ & 0x10000) != 0 && index < 256) {
    const std::size_t at = ((page_select_ & 0xFFFF) >> 10) * 256 + index;
    return at < fw_image_.size() ? fw_image_[at] : 0;
  }
  return host_ram_[index];
}

void TolvaModel::WriteHostRam(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t index = (offset - kHostRam) / 4;
  if ((page_select_ & 0x10000) != 0 && index < 256) {
    // A firmware page is mapped into the first kilobyte of the window.
    const std::size_t at = ((page_select_ & 0xFFFF) >> 10) * 256 + index;
    // The image grows as it is written, and skipped words are filled with 0.
    if (fw_image_.size() <= at) fw_image_.resize(at + 1, 0);
    fw_image_[at] = value;
    return;
  }
  host_ram_[index] = value;
}

std::uint32_t TolvaModel::ReadHicr(std::uint32_t /*offset*/) { return hicr_; }

void TolvaModel::WriteHicr(std::uint32_t /*offset*/, std::uint32_t value) {
  const std::uint32_t fixed = kHicrEnable | kHicrMemoryBase;
  const std::uint32_t old = hicr_;
  // Software can change only the two reset bits directly. Enable and memory base keep their
  // values, and the command and status-valid bits are carried over so that a write cannot cancel a
  // running command.
  hicr_ = (hicr_ & fixed) | (value & (kHicrResetA | kHicrResetB)) | (hicr_ & (kHicrCommand | kHicrStatusValid));
  if ((value & kHicrResetA) != 0 && (old & kHicrResetA) == 0) {
    // Firmware reset: the reset-done bit and then the mode follow.
    fw_resetting_ = true;
    fw_loading_ = false;
    fw_reset_done_ns_ = config_.fw_reset_never ? kNever : now_ns() + config_.fw_reset_ns;
    fw_mode_ns_ = config_.fw_reset_never ? kNever : fw_reset_done_ns_ + config_.fw_mode_ns;
    fw_image_.clear();
  }
  // A command starts only when its bit goes from 0 to 1 with the interface enabled, so writing the
  // bit again during a command does not start another.
  if ((value & kHicrCommand) == 0 || (old & kHicrCommand) != 0 || (hicr_ & kHicrEnable) == 0) return;
  hicr_ |= kHicrCommand;
  hicr_ &= ~kHicrStatusValid;
  host_pending_ = true;
  // Once the reset firmware has reached its mode, a command means "start the loaded image". It is
  // therefore not logged in host_commands_.
  if (fw_resetting_ && now_ns() >= fw_mode_ns_) {
    // The loaded image starts.
    fw_resetting_ = false;
    fw_loading_ = true;
    host_done_ns_ = now_ns() + config_.fw_start_ns;
    return;
  }
  // Saves the whole host RAM now, because the answer will overwrite its first words.
  host_commands_.emplace_back(host_ram_.begin(), host_ram_.end());
  host_done_ns_ = now_ns() + config_.host_answer_ns;
  QuindleHostCommand(static_cast<std::uint8_t>(host_ram_[0]));
}

void TolvaModel::SettleHost() {
  if (!host_pending_ || now_ns() < host_done_ns_) return;
  if (fw_loading_) {
    fw_loading_ = false;
    fw_started_ = true;
    host_pending_ = false;
    // Unmaps the firmware page, so the window shows host RAM again. Clearing the reset bits just
    // below lets a later write of reset bit A count as a new edge.
    page_select_ = 0;
    hicr_ &= ~(kHicrCommand | kHicrResetA | kHicrResetB);
    hicr_ |= kHicrStatusValid;
    return;
  }
  switch (config_.host_answer) {
    case TolvaHostAnswer::kNever:
      // The command stays pending with its bit set, so changing the answer with SetHostAnswer lets
      // the next register access complete it.
      return;
    case TolvaHostAnswer::kNoStatus:
      hicr_ &= ~kHicrCommand;
      break;
    case TolvaHostAnswer::kNormal:
      // Only the reply's own words are overwritten; the rest of the RAM still holds the command.
      for (std::size_t i = 0; i < host_reply_.size() && i < host_ram_.size(); ++i) host_ram_[i] = host_reply_[i];
      hicr_ = (hicr_ & ~kHicrCommand) | kHicrStatusValid;
      break;
  }
  host_pending_ = false;
}

std::uint32_t TolvaModel::ReadPageSelect(std::uint32_t /*offset*/) { return page_select_; }
void TolvaModel::WritePageSelect(std::uint32_t /*offset*/, std::uint32_t value) {
  page_select_ = value;
  page_selects_.push_back(value);
}

std::uint32_t TolvaModel::ReadFwResetStatus(std::uint32_t offset) {
  // Bit 18 reports a finished firmware reset and is worked out here, whatever software stored in
  // it. It goes away when the image is started.
  std::uint32_t v = ReadPlain(offset) & ~0x40000u;
  if (fw_resetting_ && now_ns() >= fw_reset_done_ns_) v |= 0x40000u;
  return v;
}

// ---- mailbox ----

std::uint32_t TolvaModel::ReadPfBuffer(std::uint32_t offset) {
  // Each VF has 64 bytes, or 16 words: offset 0x0848 is 0x48 into the area, which is word 2 of VF
  // 1.
  const std::uint32_t rel = offset - kPfBuffer;
  return channels_[rel / 64].buffer[(rel % 64) / 4];
}

void TolvaModel::WritePfBuffer(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t rel = offset - kPfBuffer;
  Channel& c = channels_[rel / 64];
  // The buffer is shared by both sides, so a write without the lock is dropped and noted for the
  // test to find.
  if (!c.pf_lock) {
    strays_.push_back("PF mailbox buffer write without the PF lock");
    return;
  }
  if (config_.pf_mailbox_drop) return;
  c.buffer[(rel % 64) / 4] = value;
}

std::uint32_t TolvaModel::ReadPfMailbox(std::uint32_t offset) {
  const Channel& c = channels_[(offset - kPfMailbox) / 4];
  return (c.pf_lock ? 0x8u : 0u) | (c.vf_lock ? 0x4u : 0u);
}

// The lock fails if the VF holds it, and software learns the result by reading back. The status
// and acknowledge flags are only set here; they stay until the VF reads its control register.
void TolvaModel::WritePfMailbox(std::uint32_t offset, std::uint32_t value) {
  Channel& c = channels_[(offset - kPfMailbox) / 4];
  // The lock is held only while the PF keeps writing its bit.
  c.pf_lock = (value & 0x8) != 0 && !c.vf_lock;
  if ((value & 0x1) != 0) c.pf_status = true;
  if ((value & 0x2) != 0) c.pf_ack = true;
}

// Requests are in bits 0-15 and acknowledgements in bits 16-31, so an acknowledgement from VF 2 is
// bit 18. Reading does not clear them; the write handler clears the bits that are written as 1.
std::uint32_t TolvaModel::ReadVfEventCause(std::uint32_t /*offset*/) {
  std::uint32_t v = 0;
  for (std::size_t n = 0; n < channels_.size() && n < 16; ++n) {
    if (channels_[n].vf_request) v |= 1u << n;
    if (channels_[n].vf_ack) v |= 1u << (16 + n);
  }
  return v;
}

void TolvaModel::WriteVfEventCause(std::uint32_t /*offset*/, std::uint32_t value) {
  for (std::size_t n = 0; n < channels_.size() && n < 16; ++n) {
    if ((value & (1u << n)) != 0) channels_[n].vf_request = false;
    if ((value & (1u << (16 + n))) != 0) channels_[n].vf_ack = false;
  }
}

std::uint32_t TolvaModel::ReadVfResetCause(std::uint32_t /*offset*/) {
  std::uint32_t v = 0;
  for (std::size_t n = 0; n < channels_.size() && n < 32; ++n)
    if (channels_[n].vf_reset) v |= 1u << n;
  return v;
}

void TolvaModel::WriteVfResetCause(std::uint32_t /*offset*/, std::uint32_t value) {
  for (std::size_t n = 0; n < channels_.size() && n < 32; ++n)
    if ((value & (1u << n)) != 0) channels_[n].vf_reset = false;
}

std::uint32_t TolvaModel::ReadVfBuffer(std::uint32_t offset) { return channels_[0].buffer[(offset - kVfBuffer) / 4]; }

void TolvaModel::WriteVfBuffer(std::uint32_t offset, std::uint32_t value) {
  VfBufferWrite(channels_[0], (offset - kVfBuffer) / 4, value);
}

void TolvaModel::VfBufferWrite(Channel& c, std::uint32_t index, std::uint32_t value) {
  if (!c.vf_lock) {
    strays_.push_back("VF mailbox buffer write without the VF lock");
    return;
  }
  c.buffer[index] = value;
}

std::uint32_t TolvaModel::ReadVfMailbox(std::uint32_t /*offset*/) { return VfControlRead(channels_[0]); }

// Reading uses up the PF's status, its acknowledgement and reset-done, so the caller must act on
// every bit of the returned value: a second read no longer has them. The locks and
// reset-in-progress stay.
std::uint32_t TolvaModel::VfControlRead(Channel& c) {
  const std::uint32_t v = (c.vf_lock ? 0x4u : 0u) | (c.pf_lock ? 0x8u : 0u) | (c.pf_status ? 0x10u : 0u) |
                          (c.pf_ack ? 0x20u : 0u) | (c.reset_in_progress ? 0x40u : 0u) |
                          (c.reset_done ? 0x80u : 0u);
  // The PF indications and reset-done clear when read.
  c.pf_status = c.pf_ack = c.reset_done = false;
  return v;
}

void TolvaModel::WriteVfMailbox(std::uint32_t /*offset*/, std::uint32_t value) {
  VfControlWrite(channels_[0], value, config_.pf_responder);
}

// stand_in: the PF driver stand-in of a VF row answers the request.
void TolvaModel::VfControlWrite(Channel& c, std::uint32_t value, bool stand_in) {
  c.vf_lock = (value & 0x4) != 0 && !c.pf_lock;
  if ((value & 0x1) != 0) {
    c.vf_request = true;
    if (stand_in) {
      c.respond = true;
      c.respond_ns = now_ns() + config_.pf_response_ns;
    }
  }
  if ((value & 0x2) != 0) c.vf_ack = true;
}

// Empties the buffer, breaks both locks, cancels an answer that is on its way and raises the flag
// that the PF sees in VFLRE. The VF reads reset-in-progress until vf_reset_ns has passed and then
// reset-done once. Clear-to-send is lost until the next type 1 message.
void TolvaModel::StartVfReset(Channel& c) {
  c.buffer.fill(0);
  c.pf_lock = c.vf_lock = false;
  c.pf_status = c.pf_ack = false;
  c.reset_in_progress = true;
  c.reset_done = false;
  c.reset_done_ns = now_ns() + config_.vf_reset_ns;
  c.vf_reset = true;
  c.respond = false;
  c.clear_to_send = false;
}

void TolvaModel::SettleMailbox(Channel& c) {
  if (c.reset_in_progress && now_ns() >= c.reset_done_ns) {
    c.reset_in_progress = false;
    c.reset_done = true;
  }
  // An answer overwrites the request in the shared buffer, so it waits for the VF to give up the
  // lock. While pf_silent is set the request stays pending, and it is answered after the knob is
  // cleared.
  if (c.respond && !config_.pf_silent && !c.vf_lock && now_ns() >= c.respond_ns) PfRespond(c);
}

void TolvaModel::PfRespond(Channel& c) {
  c.respond = false;
  c.vf_request = false;
  // Must be saved before the switch overwrites the buffer; dropped answers are also restored from
  // this copy.
  pf_received_.emplace_back(c.buffer.begin(), c.buffer.end());
  const std::uint32_t header = c.buffer[0];
  const std::uint32_t type = header & 0xFFFF;
  const std::uint32_t ready = c.clear_to_send ? 0x20000000u : 0u;
  constexpr std::uint32_t kAck = 0x80000000u;
  constexpr std::uint32_t kNack = 0x40000000u;
  const auto& mac = config_.vf_mac;
  switch (type) {
    case 1:  // reset: the permanent address follows the header
      c.buffer[0] = kAck | 1;
      // The address bytes 02 11 22 33 44 55 become 0x33221102 and 0x00005544, behind a header of
      // 0x80000001.
      c.buffer[1] = mac[0] | mac[1] << 8 | mac[2] << 16 | static_cast<std::uint32_t>(mac[3]) << 24;
      c.buffer[2] = mac[4] | mac[5] << 8;
      c.clear_to_send = true;
      break;
    case 2:
      c.buffer[0] = (config_.pf_refuse_mac ? kNack : kAck) | ready | 2;
      break;
    case 3:
    case 4:
    case 5:
      // Accepts and returns the low 24 bits of the header: 0x00010003 comes back as 0xA0010003
      // once a type 1 message has set clear-to-send, and as 0x80010003 before that.
      c.buffer[0] = kAck | ready | (header & 0x00FFFFFF);
      break;
    case 6:
      c.buffer[0] = (config_.pf_refuse_mode ? kNack : kAck) | ready | (header & 0x00FFFFFF);
      break;
    default:
      c.buffer[0] = kNack | ready | (header & 0x00FFFFFF);
      break;
  }
  c.pf_ack = true;
  for (TolvaPfAnswerChange& change : pf_answer_changes_) {
    if (change.type != type) continue;
    const std::uint32_t seen = ++change.seen;
    // The change applies from the nth message of its type, for count messages, or without end when
    // count is 0. With nth 2 and count 1 only the second message is changed: at the third, 3 - 2
    // >= 1 skips it.
    if (seen < change.nth || (change.count != 0 && seen - change.nth >= change.count)) continue;
    if (change.drop) {
      // Read and acknowledged, never answered: the request stays in the buffer.
      std::copy(pf_received_.back().begin(), pf_received_.back().end(), c.buffer.begin());
      // Leaves before pf_status is set, so the VF sees its message acknowledged but gets no
      // answer. Changes further down the list do not count this message.
      return;
    }
    for (const auto& [at, value] : change.words)
      if (at < c.buffer.size()) c.buffer[at] = value;
  }
  c.pf_status = true;
}

// ---- knobs and observations ----

void TolvaModel::RecordWrites(bool on) {
  // Switching recording off or on keeps the writes logged so far; ClearWrites empties the log.
  const TolvaModelLock lock(machine_, mutex_);
  recording_ = on;
}
std::vector<TolvaWrite> TolvaModel::writes() const {
  const TolvaModelLock lock(machine_, mutex_);
  return writes_;
}
void TolvaModel::ClearWrites() {
  const TolvaModelLock lock(machine_, mutex_);
  writes_.clear();
}
std::vector<std::string> TolvaModel::strays() const {
  const TolvaModelLock lock(machine_, mutex_);
  return strays_;
}
void TolvaModel::SetHostAnswer(TolvaHostAnswer answer) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.host_answer = answer;
}
void TolvaModel::SetHostReply(std::vector<std::uint32_t> words) {
  const TolvaModelLock lock(machine_, mutex_);
  host_reply_ = std::move(words);
}
// The offset is in bytes from the start of the host RAM, not a register offset. Words past the end
// are dropped, and a mapped firmware page plays no part.
void TolvaModel::SetHostRam(std::uint32_t offset, const std::vector<std::uint32_t>& words) {
  const TolvaModelLock lock(machine_, mutex_);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t at = offset / 4 + i;
    if (at < host_ram_.size()) host_ram_[at] = words[i];
  }
}
void TolvaModel::SetFwsm(std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.fwsm = value;
}
void TolvaModel::SetSmbiStuck(bool stuck) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.smbi_stuck = stuck;
}
void TolvaModel::SetSwesmbiRefused(bool refused) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.swesmbi_refused = refused;
}
void TolvaModel::HoldSwFwSync(std::uint16_t firmware_mask, std::uint64_t ns) {
  const TolvaModelLock lock(machine_, mutex_);
  // The mask goes into the configuration, so a later global reset holds the same bits again, then
  // for sw_fw_sync_hold_ns and not for the time given here.
  config_.sw_fw_sync_hold_mask = firmware_mask;
  sw_fw_hold_until_ns_ = now_ns() + ns;
}
void TolvaModel::SetGrantNever(bool never) {
  // Stops future grants; one already given lasts until software drops its request.
  const TolvaModelLock lock(machine_, mutex_);
  config_.grant_never = never;
}
void TolvaModel::SetMdicStuck(bool stuck) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.mdic_stuck = stuck;
}
void TolvaModel::SetSwflagStuck(bool stuck) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.swflag_stuck = stuck;
}
void TolvaModel::SetMasterStuck(bool stuck) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.master_stuck = stuck;
}
std::vector<std::vector<std::uint32_t>> TolvaModel::host_commands() const {
  const TolvaModelLock lock(machine_, mutex_);
  return host_commands_;
}
std::vector<std::uint32_t> TolvaModel::page_selects() const {
  const TolvaModelLock lock(machine_, mutex_);
  return page_selects_;
}
std::vector<std::uint32_t> TolvaModel::firmware_image() const {
  const TolvaModelLock lock(machine_, mutex_);
  return fw_image_;
}
bool TolvaModel::firmware_started() const {
  const TolvaModelLock lock(machine_, mutex_);
  return fw_started_;
}

// Plays the VF's side for a PF driver under test. It writes the buffer and raises the request
// without taking the VF lock, and does nothing while the PF holds its own. A VF number without a
// channel throws std::out_of_range.
void TolvaModel::VfSend(int vf, const std::vector<std::uint32_t>& words) {
  const TolvaModelLock lock(machine_, mutex_);
  Channel& c = channels_.at(static_cast<std::size_t>(vf));
  if (c.pf_lock) return;  // the VF cannot take the lock
  for (std::size_t i = 0; i < words.size() && i < c.buffer.size(); ++i) c.buffer[i] = words[i];
  c.vf_request = true;
}
void TolvaModel::VfAcknowledge(int vf) {
  const TolvaModelLock lock(machine_, mutex_);
  channels_.at(static_cast<std::size_t>(vf)).vf_ack = true;
}
std::vector<std::uint32_t> TolvaModel::VfBuffer(int vf) {
  const TolvaModelLock lock(machine_, mutex_);
  const Channel& c = channels_.at(static_cast<std::size_t>(vf));
  return {c.buffer.begin(), c.buffer.end()};
}
// Raises only the flag that VFLRE shows; unlike StartVfReset it leaves the buffer and the locks
// alone.
void TolvaModel::VfReset(int vf) {
  const TolvaModelLock lock(machine_, mutex_);
  channels_.at(static_cast<std::size_t>(vf)).vf_reset = true;
}
std::vector<std::vector<std::uint32_t>> TolvaModel::pf_received() const {
  const TolvaModelLock lock(machine_, mutex_);
  return pf_received_;
}
void TolvaModel::SetPfSilent(bool silent) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.pf_silent = silent;
}
void TolvaModel::SetPfRefuseMac(bool refuse) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.pf_refuse_mac = refuse;
}
void TolvaModel::SetPfRefuseMode(bool refuse) {
  const TolvaModelLock lock(machine_, mutex_);
  config_.pf_refuse_mode = refuse;
}
void TolvaModel::AddPfAnswerChange(TolvaPfAnswerChange change) {
  const TolvaModelLock lock(machine_, mutex_);
  pf_answer_changes_.push_back(std::move(change));
}
// The counts of messages seen are part of the entries, so a change added afterwards starts
// counting from zero.
void TolvaModel::ClearPfAnswerChanges() {
  const TolvaModelLock lock(machine_, mutex_);
  pf_answer_changes_.clear();
}
void TolvaModel::ClearPfReceived() {
  const TolvaModelLock lock(machine_, mutex_);
  pf_received_.clear();
}
std::size_t TolvaModel::pf_received_count() const {
  const TolvaModelLock lock(machine_, mutex_);
  return pf_received_.size();
}
// Looks at channel 0 without clearing any flags. Without channels, or past the end of the buffer,
// the result is 0.
std::uint32_t TolvaModel::vf_side_word(unsigned i) const {
  const TolvaModelLock lock(machine_, mutex_);
  return channels_.empty() || i >= channels_[0].buffer.size() ? 0 : channels_[0].buffer[i];
}

}  // namespace sim
