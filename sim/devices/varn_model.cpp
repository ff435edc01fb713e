/*
 * Simulates a PCI network port at register level: each BAR access first brings timed work up to
 * date, then goes to the first block that claims the offset, and otherwise to a register file
 * whose special registers call back into the model. Delays are simulated as due times compared
 * with the clock, so work finishes on a later access or time tick, not on a thread here.
 * Non-volatile memory, semaphores and the EEPROM grant live in an adapter object that functions of
 * one device can share, guarded by its own mutex. Attach must run before traffic, because it picks
 * that adapter, loads its image and sets the station address.
 */
#include "sim/devices/varn_model.h"

#include <algorithm>
#include <filesystem>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/devices/wake_detector.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnModelAll = 0xFFFFFFFFu;

// EEC bits.
constexpr std::uint32_t kEecSk = 1u << 0;
constexpr std::uint32_t kEecCs = 1u << 1;
constexpr std::uint32_t kEecDi = 1u << 2;
constexpr std::uint32_t kEecDo = 1u << 3;
constexpr std::uint32_t kEecReq = 1u << 6;
constexpr std::uint32_t kEecGnt = 1u << 7;
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecAddress16 = 1u << 10;
constexpr unsigned kEecSizeShift = 11;
constexpr std::uint32_t kEecFlashUpdate = 1u << 23;
constexpr std::uint32_t kEecBank1 = 1u << 25;
constexpr std::uint32_t kEecUpdateDone = 1u << 26;
constexpr std::uint32_t kEecFlashWriteBits = 3u << 4;  // flash write enable (10b) / disable (01b)
// Only these bits of an EEC write are stored. The grant, presence, size, bank and commit bits are
// worked out afresh by EecValue on each read, so software cannot fake them.
constexpr std::uint32_t kEecSoftwareBits = kEecSk | kEecCs | kEecDi | kEecReq | kEecFlashWriteBits;

// EERD/EEWR.
constexpr std::uint32_t kWordStart = 1u << 0;
constexpr std::uint32_t kWordDone = 1u << 1;

// Semaphores.
constexpr std::uint32_t kSmbi = 1u << 0;
constexpr std::uint32_t kSwesmbi = 1u << 1;
constexpr std::uint32_t kRegsmp = 1u << 31;
constexpr std::uint32_t kSyncHardwareNvm = 1u << 4;
// Firmware bits: resource m's is m << 5 in the first scheme (bits 5-9 and
// 15), (m & 0xF) << 5 | (m & 0x1800) << 2 in the REGSMP scheme.
constexpr std::uint32_t kSyncFirmwareGeneric = 0x83E0u;
constexpr std::uint32_t kSyncFirmwareRegsmp = 0x61E0u;
constexpr std::uint32_t kSyncNvm = 1u << 0;
constexpr std::uint32_t kSyncManageability = 1u << 10;

// CTRL / STATUS.
constexpr std::uint32_t kVarnModelCtrlMasterDisable = 1u << 2;
constexpr std::uint32_t kCtrlLinkReset = 1u << 3;
constexpr std::uint32_t kVarnModelCtrlReset = 1u << 26;
constexpr std::uint32_t kStatusMasterEnabled = 1u << 19;

// Host-interface control.
constexpr std::uint32_t kHicEnable = 1u << 0;
constexpr std::uint32_t kHicCommand = 1u << 1;
constexpr std::uint32_t kHicStatusValid = 1u << 2;
constexpr std::uint32_t kHicMaxBytes = VarnModel::kHicBufferDwords * 4;
constexpr std::uint8_t kHicOk = 0x01;
constexpr std::uint8_t kHicFailed = 0x02;

// Receive control: bit 0 receive enable (the firmware's receive disable clears it).
constexpr std::uint32_t kVarnModelRxControl = 0x3000;
constexpr std::uint32_t kRxEnable = 1u << 0;

// Row addresses serve as identity: FindVarnRow hands out pointers into this table, and Attach
// compares the addresses of two rows before letting functions share an adapter. A copied row would
// no longer compare equal. A bank size of 0 selects the SPI EEPROM, any other size the shadow RAM
// with two flash banks.
constexpr VarnRow kVarnModelRows[] = {
    {VarnGeneration::kSulvek, "Sulvek", 0x20000, 0x10010, 0x10140, 0x10160, 0x10148, 0x10150, 0, false, 0x60, false,
     false},
    {VarnGeneration::kFrandle, "Frandle", 0x20000, 0x10010, 0x10140, 0x10160, 0x10148, 0x10150, 0, false, 0x70, true,
     false},
    {VarnGeneration::kYarvel, "Yarvel", 0x20000, 0x10010, 0x10140, 0x10160, 0x10148, 0x10150, 4096, true, 0x70, true,
     false},
    {VarnGeneration::kMendo, "Mendo", 0x40000, 0x10010, 0x10140, 0x10160, 0x10148, 0x10150, 16384, true, 0x70, true,
     true},
    {VarnGeneration::kMendoEmX, "MendoEM_x", 0x40000, 0x10010, 0x10140, 0x10160, 0x10148, 0x10150, 16384, true, 0x70,
     true, true},
    {VarnGeneration::kMendoEmA, "MendoEM_a", 0x40000, 0x15FF8, 0x15F70, 0x15F78, 0x15F74, 0x15FEC, 16384, true, 0x70,
     true, true},
};

// Rounds down, so 8192 gives 13 and 8193 also gives 13, while 0 gives 0. The value must stay below
// 2^31, since beyond that the loop would shift by 32.
unsigned VarnModelLog2(std::uint32_t v) {
  unsigned n = 0;
  while ((1u << (n + 1)) <= v) ++n;
  return n;
}

// Host-command addresses arrive high byte first. The casts come before the shifts because a byte
// promotes to int, and a first byte of 0x80 or more shifted by 24 would not fit in one.
std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Statistics counters (clear on read) of a row.
std::vector<std::uint32_t> CounterOffsets(VarnGeneration g) {
  // Two layouts exist: Sulvek keeps several of its counters at other offsets and has fewer per
  // queue. DefineRegisters turns each offset returned here into a clear-on-read register, so an
  // offset left out would not count or clear like the rest.
  const bool sulvek = g == VarnGeneration::kSulvek;
  std::vector<std::uint32_t> c = {0x4000, 0x4004, 0x4008, 0x4010, 0x4034, 0x4038, 0x4040, 0x3F60, 0x3F68,
                                  0x4088, 0x408C, 0x4090, 0x4094, 0xCF90, 0x40C0, 0x40C4};
  // Each base starts a bank of eight consecutive dwords; base 0x3FA0 covers 0x3FA0 to 0x3FBC.
  for (std::uint32_t i = 0; i < 8; ++i) {
    for (std::uint32_t base : {0x3FA0u, 0x3F00u, 0x3F20u}) c.push_back(base + 4 * i);
    if (sulvek) {
      for (std::uint32_t base : {0xCF00u, 0xCF20u, 0x3FC0u}) c.push_back(base + 4 * i);
    } else {
      for (std::uint32_t base : {0x4140u, 0x4160u, 0x3240u}) c.push_back(base + 4 * i);
    }
  }
  if (sulvek) c.insert(c.end(), {0xCF60, 0xCF68});
  else c.insert(c.end(), {0x41A4, 0x41A8});
  // Both ends of these ranges are included, so this one adds ten registers and the next two add
  // six and ten.
  for (std::uint32_t r = 0x405C; r <= 0x4080; r += 4) c.push_back(r);
  for (std::uint32_t r = 0x40A4; r <= 0x40B8; r += 4) c.push_back(r);
  for (std::uint32_t r = 0x40D0; r <= 0x40F4; r += 4) c.push_back(r);
  c.push_back(0x4120);  // checksum errors
  // Sixteen queues at a stride of 0x40, except the pair at 0x8700 and 0x8704, which repeats every
  // 8 bytes. For queue 15 that gives 0x13F0 in the first bank and 0x8778 for the pair.
  for (std::uint32_t q = 0; q < 16; ++q) {
    c.push_back(0x1030 + 0x40 * q);
    c.push_back(0x6030 + 0x40 * q);
    c.push_back(0x1034 + 0x40 * q);
    if (sulvek) {
      c.push_back(0x6034 + 0x40 * q);
    } else {
      c.push_back(0x1038 + 0x40 * q);
      c.push_back(0x8700 + 8 * q);
      c.push_back(0x8704 + 8 * q);
      c.push_back(0x1430 + 0x40 * q);
    }
  }
  return c;
}

}  // namespace

// Group membership is tested in a fixed order and the first match wins. An ID outside these groups
// gives nullptr, so the caller has to check before building a model from the result.
const VarnRow* FindVarnRow(std::uint16_t id) {
  VarnGeneration g;
  if (VarnDeviceInGroup(VARN_DEVICES_SULVEK, id)) g = VarnGeneration::kSulvek;
  else if (VarnDeviceInGroup(VARN_DEVICES_FRANDLE, id)) g = VarnGeneration::kFrandle;
  else if (VarnDeviceInGroup(VARN_DEVICES_YARVEL, id)) g = VarnGeneration::kYarvel;
  else if (VarnDeviceInGroup(VARN_DEVICES_MENDO, id)) g = VarnGeneration::kMendo;
  else if (VarnDeviceInGroup(VARN_DEVICES_MENDOEM_X, id)) g = VarnGeneration::kMendoEmX;
  else if (VarnDeviceInGroup(VARN_DEVICES_MENDOEM_A, id)) g = VarnGeneration::kMendoEmA;
  else return nullptr;
  // The row is looked up by generation and not by position, so the table may be reordered freely.
  for (const VarnRow& r : kVarnModelRows)
    if (r.generation == g) return &r;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The adapter's shared state

VarnAdapter::VarnAdapter(const VarnRow& row, VarnModelConfig config)
    : row_(row), config_(std::move(config)), sync_(config_.firmware_sync_bits & ~kSyncHardwareNvm) {}

// Functions sharing this adapter each call it from Attach; the first call decides the image and
// later ones return at once. The mutex has to be recursive, because methods here call each other
// while holding it, for example ReadNvmWord, then Settle, then WriteNvmWord.
void VarnAdapter::Load(std::shared_ptr<NvmImage> image) {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  loaded_ = true;
  const bool spi = row_.bank_bytes == 0;
  const std::size_t size = spi ? std::size_t{config_.eeprom_words} * 2 : config_.flash_size;
  bool fresh = false;
  if (!image) {
    std::string error;
    image = NvmImage::Open({}, size, 0xFF, &error);
    fresh = true;
  } else if (std::error_code ec; image->dirty() || !std::filesystem::exists(image->path(), ec)) {
    // An image file that did not exist yet starts erased.
    fresh = image->Holds(0xFF, 0, std::min<std::size_t>(image->size(), spi ? size : 2 * row_.bank_bytes));
  }
  image_ = image;
  if (fresh && config_.factory_image) {
    VarnImageOptions options = config_.image;
    options.generation = row_.generation;
    // A factory image covers the whole EEPROM, or just one bank: 16384 bytes make 8192 words.
    options.words = spi ? config_.eeprom_words : row_.bank_bytes / 2;
    std::vector<std::uint8_t> bytes;
    if (options.full) {
      std::string error;
      bytes = BuildVarnFactoryNvm(options, static_cast<std::uint32_t>(image_->size()), &error);
      if (bytes.empty()) Misuse(0, "factory image: " + error);
    } else {
      const std::vector<std::uint16_t> words = BuildVarnDefaultImage(options);
      bytes.resize(words.size() * 2);
      for (std::size_t i = 0; i < words.size(); ++i) {
        // Words are stored low byte first, matching the order in which LoadStationAddress splits
        // them again.
        bytes[2 * i] = static_cast<std::uint8_t>(words[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
      }
    }
    // Seeding comes before the EEPROM or shadow RAM takes the image, so what they find there is
    // already the factory content.
    image_->Seed(0, bytes.data(), bytes.size());
  }
  if (spi) {
    SpiEepromConfig e;
    e.bytes = config_.eeprom_words * 2;
    e.eight_bit_address = config_.eeprom_address_bits == 8;
    e.page_bytes = config_.eeprom_page_words * 2;
    e.write_cycle_ns = config_.eeprom_write_cycle_ns;
    eeprom_ = std::make_unique<SpiEeprom>(e, image_);
    // The gate lets ProgramWord decide over each word, so the write-failure and power-loss
    // settings act on SPI writes and on flash commits through one shared count.
    eeprom_->SetProgramGate([this] { return ProgramWord(); });
  } else {
    shadow_ = std::make_unique<VarnShadowRam>();
    shadow_->Attach(image_, row_.bank_bytes, config_.no_valid_bank);
    shadow_->set_lost_word(config_.lost_write_word);
  }
  AttachFlash();
}

// The shadow RAM mirrors one bank, so a 4096-byte bank gives 2048 words.
std::uint32_t VarnAdapter::nvm_words() const { return eeprom_ ? config_.eeprom_words : row_.bank_bytes / 2; }

// Settling first makes a queued write whose time has come visible to this read. Before Load has
// run there is no store at all, and the word reads as 0xFFFF.
std::uint16_t VarnAdapter::ReadNvmWord(std::uint32_t word) {
  std::lock_guard lock(mutex_);
  Settle();
  if (eeprom_) return eeprom_->ReadWord(word);
  return shadow_ ? shadow_->Read(word) : 0xFFFF;
}

// It must not call Settle. Settle calls this method while the write is still at the front of the
// queue, so the two would recurse without end. On shadow RAM devices only the RAM copy changes
// here; CommitNow takes it to flash.
void VarnAdapter::WriteNvmWord(std::uint32_t word, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  if (eeprom_) eeprom_->WriteWord(word, value);
  else if (shadow_) shadow_->Write(word, value);
}

bool VarnAdapter::ProgramWord() {
  std::lock_guard lock(mutex_);
  if (power_lost_) return false;
  // An image file the user cannot write is a write-protected part: no word
  // it is asked to program takes.
  if (image_ && !image_->writable()) return false;
  // The count starts at 1, so a setting of 0 matches no word. With a power loss at 3, words 1 and
  // 2 take, word 3 fails and everything after it is refused before being counted. The
  // write-failure setting spoils just its own word, and the words after it program normally.
  const std::uint32_t n = ++words_programmed_;
  if (n == config_.nvm_power_loss_at) {
    power_lost_ = true;
    if (eeprom_) eeprom_->Freeze();
    return false;
  }
  return n != config_.nvm_write_fail_at;
}

// Runs the whole commit in one step and returns whether it succeeded. It serves two callers:
// Settle, when a commit started through EEC comes due, and the host command that must finish its
// commit before it answers.
bool VarnAdapter::CommitNow() {
  std::lock_guard lock(mutex_);
  if (!shadow_ || power_lost_) return false;
  // A negative setting turns the stuck bank off, and 0 makes even the first commit stick. The sign
  // is tested first because the cast would turn -1 into a huge count.
  const bool stuck = config_.bank_stuck_after >= 0 &&
                     shadow_->commits() >= static_cast<std::uint32_t>(config_.bank_stuck_after);
  return shadow_->Commit([this] { return ProgramWord(); }, stuck);
}

void VarnAdapter::StartCommit() {
  std::lock_guard lock(mutex_);
  // Settling first lets an overdue commit finish, so that this request starts a new one. A request
  // made while a commit is still running is dropped, not queued.
  Settle();
  if (!shadow_ || commit_running_) return;
  commit_running_ = true;
  settle_work_.store(true, std::memory_order_release);
  commit_done_ = false;
  // An end time of ~0 stands for a commit that does not finish: the busy bit stays set and the
  // done bit stays clear.
  commit_end_ns_ = config_.commit_never_done || power_lost_ ? ~0ull : now_ns() + config_.commit_ns;
}

// Settle looks only at the front of the queue, so writes must be queued in order of due time. An
// entry with a due time of ~0 also holds back everything queued behind it.
void VarnAdapter::QueueWordWrite(std::uint32_t word, std::uint16_t value, std::uint64_t due_ns) {
  std::lock_guard lock(mutex_);
  pending_writes_.push_back({word, value, due_ns});
  settle_work_.store(true, std::memory_order_release);
}

void VarnAdapter::Settle() {
  // The flag keeps the common case, with nothing outstanding, free of the lock. Whoever adds work
  // must set it, or that work is not noticed here.
  if (!settle_work_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  const std::uint64_t now = now_ns();
  // Due writes are applied before the commit is looked at, so a word that came due before the
  // commit ended is part of what reaches flash.
  while (!pending_writes_.empty() && now >= pending_writes_.front().due_ns) {
    WriteNvmWord(pending_writes_.front().word, pending_writes_.front().value);
    pending_writes_.erase(pending_writes_.begin());
  }
  if (commit_running_ && now_ns() >= commit_end_ns_) {
    const bool done = CommitNow();
    if (power_lost_) {
      commit_end_ns_ = ~0ull;  // cut off: it never ends
    } else {
      // A word that did not program ends the commit without its done bit.
      commit_running_ = false;
      commit_done_ = done;
    }
  }
  // The flag is worked out again under the lock, so work queued by another thread is not lost.
  // After a power loss in a commit it stays set, because that commit still counts as running.
  settle_work_.store(!pending_writes_.empty() || commit_running_, std::memory_order_release);
}

bool VarnAdapter::CommitRunning() {
  std::lock_guard lock(mutex_);
  Settle();
  return commit_running_;
}

std::uint32_t VarnAdapter::ReadSwsm() {
  std::lock_guard lock(mutex_);
  // The value is taken before the bit is set, and that order is what makes the semaphore work: the
  // first reader sees 0 and owns it, the next sees 1 until WriteSwsm stores a 0 there.
  const std::uint32_t value = swsm_ | (config_.smbi_stuck ? kSmbi : 0u);
  // SMBI: the read that finds it clear takes it.
  if (!config_.smbi_stuck) swsm_ |= kSmbi;
  return value;
}

// A write replaces both semaphore bits at once: 0 releases both, and a caller taking SWESMBI must
// write SMBI back as set to keep it.
void VarnAdapter::WriteSwsm(std::uint32_t value) {
  std::lock_guard lock(mutex_);
  swsm_ = value & (kSmbi | kSwesmbi);
}

std::uint32_t VarnAdapter::ReadSync() {
  std::lock_guard lock(mutex_);
  Settle();
  // The hardware bit is not stored in sync_; it is added here from the running commit. The
  // constructor and WriteSync mask it out to keep it that way.
  std::uint32_t value = sync_ | (commit_running_ ? kSyncHardwareNvm : 0u);
  if (row_.regsmp) {
    if (config_.regsmp_stuck) value |= kRegsmp;
    else sync_ |= kRegsmp;  // REGSMP: the read that finds it clear takes it
  }
  return value;
}

// Access without the guarding semaphore is logged, but the write still takes effect.
void VarnAdapter::WriteSync(int function, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  if (row_.regsmp ? (sync_ & kRegsmp) == 0 : (swsm_ & kSwesmbi) == 0)
    Misuse(function, row_.regsmp ? "SW_FW_SYNC written without REGSMP" : "SW_FW_SYNC written without SWESMBI");
  // Software may clear the firmware's bits (a hung holder is forced out) but
  // never set them; the hardware bit is the hardware's alone.
  const std::uint32_t firmware = row_.regsmp ? kSyncFirmwareRegsmp : kSyncFirmwareGeneric;
  // With firmware mask 0x83E0, sync_ at 0x20 and a written value of 0x61, the first half keeps
  // 0x01 and the second 0x20, giving 0x21. Bit 6 is dropped because the firmware did not hold it.
  sync_ = (value & ~firmware & ~kSyncHardwareNvm) | (value & sync_ & firmware);
  // Bit 31 is a semaphore only under the REGSMP scheme. There it is kept as written, so writing it
  // as 0 is how the semaphore is released.
  if (!row_.regsmp) sync_ &= ~kRegsmp;
}

// One function at a time holds the grant, and -1 means that nobody does. Asking again while
// holding it succeeds, which matters because every EEC read and write with the request bit set
// calls this.
bool VarnAdapter::GrantTo(int function) {
  std::lock_guard lock(mutex_);
  if (config_.grant_stuck) return false;
  if (granted_ != -1 && granted_ != function) return false;
  granted_ = function;
  return true;
}

void VarnAdapter::Ungrant(int function) {
  std::lock_guard lock(mutex_);
  // Only the holder can give the grant back. EecWritten calls this on every write that does not
  // end up granted, including those from functions that are still waiting.
  if (granted_ == function) granted_ = -1;
}

void VarnAdapter::Misuse(int function, const std::string& what) {
  std::lock_guard lock(mutex_);
  misuse_.push_back("function " + std::to_string(function) + ": " + what);
}

std::vector<std::string> VarnAdapter::misuse() const {
  std::lock_guard lock(mutex_);
  return misuse_;
}

// ---------------------------------------------------------------------------
// The function

namespace {

VarnModelConfig Completed(const VarnRow& row, VarnModelConfig config) {
  // The flash has to hold two banks. With 16384-byte banks, a configured 20000 bytes is below
  // 32768 and becomes 65536. EEPROM devices, with a bank size of 0, keep their setting.
  if (row.bank_bytes != 0 && config.flash_size < 2 * row.bank_bytes) config.flash_size = 4 * row.bank_bytes;
  return config;
}

}  // namespace

VarnModel::VarnModel(const VarnRow& row, VarnModelConfig config)
    : row_(row), config_(Completed(row, std::move(config))), adapter_(std::make_shared<VarnAdapter>(row, config_)) {
  // Registers and tables_ come first, because the blocks built below define or wrap registers on
  // top of them and their callbacks read tables_.
  DefineRegisters();
  // Sulvek has none of the four blocks built here. Their pointers stay null, so code that uses
  // them has to test them first, as Read and Write do.
  if (row_.generation != VarnGeneration::kSulvek)
    mailbox_ = std::make_unique<VarnMailbox>(row_.generation, config_.mailbox,
                                             [this](std::uint32_t offset) { return Peek(0, offset); });
  if (row_.generation != VarnGeneration::kSulvek)
    skimmet_ = std::make_unique<VarnSkimmet>(row_.generation, config_.skimmet);
  if (row_.generation != VarnGeneration::kSulvek) {
    timesync_ = std::make_unique<VarnTimeSync>(row_.generation, config_.timesync);
    ipsec_ = std::make_unique<VarnIpsec>(config_.ipsec);
  }
  // Both are needed before link_, whose callback reads them to decide whether the partner is
  // visible.
  mdio_ = std::make_unique<VarnMdio>(config_.mdio);
  i2c_ = std::make_unique<VarnI2c>(row_.generation, config_.i2c);
  link_ = std::make_unique<VarnLink>(row_.generation, config_.link, [this] {
    // With the cage's laser off the partner sees no light: no link.
    VarnLinkPartner partner = tables_->link_partner();
    // A loopback plug is the port's own partner, at any speed it takes.
    if (config_.datapath.loopback_plug) {
      partner.up = true;
      partner.offered = 0xF;
    }
    // This comes after the loopback plug has raised the partner, so a laser that is off, a pulled
    // cable or a test pattern wins over the plug.
    if (i2c_->transmitter_disabled() || cable_unplugged_ || TestSignal()) partner.up = false;
    return partner;
  });
  link_->Define(*this);
  if (row_.generation == VarnGeneration::kMendoEmX || row_.generation == VarnGeneration::kMendoEmA) {
    mendoem_ = std::make_unique<VarnMendoem>(
        config_.mendoem, [this] { return tables_->link_partner(); },
        [this](const std::string& what) { adapter_->Misuse(function_number(), what); });
    mendoem_->Define(*this);
  }
  VarnInterruptHost interrupt_host;
  interrupt_host.function = [this] { return function_; };
  // Until Attach has supplied a machine there is no memory to reach, and the transfer reports
  // failure instead. The datapath callbacks below follow the same rule.
  interrupt_host.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) {
    return machine_ != nullptr && machine_->WritePhysicalBlock(a, data, n);
  };
  interrupt_host.msix_capability = row_.msix_capability;
  interrupt_host.pending_register = row_.generation != VarnGeneration::kSulvek;
  interrupts_ = std::make_unique<VarnInterrupts>(config_.interrupts, std::move(interrupt_host));
  interrupts_->Define(*this);
  // The tested registers wrap what the blocks above defined.
  storage_ = std::make_unique<VarnStorage>(row_.generation, config_.storage);
  storage_->Define(*this);
  if (config_.bypass.present &&
      (row_.generation == VarnGeneration::kFrandle || row_.generation == VarnGeneration::kYarvel))
    bypass_ = std::make_unique<VarnBypass>(row_.generation, config_.bypass);
  VarnDatapathHost host;
  host.read_dma = [this](std::uint64_t a, void* out, std::size_t n) {
    return machine_ != nullptr && machine_->ReadPhysicalBlock(a, out, n);
  };
  host.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) {
    return machine_ != nullptr && machine_->WritePhysicalBlock(a, data, n);
  };
  host.peek = [this](std::uint32_t offset) { return Peek(0, offset); };
  host.poke = [this](std::uint32_t offset, std::uint32_t value) { Poke(0, offset, value); };
  host.looped = [this] { return PortLooped(); };
  host.test_signal = [this] { return TestSignal(); };
  host.accepts = [this](const std::uint8_t* mac) { return tables_->Accepts(mac); };
  host.vlan_accepted = [this](std::uint32_t vlan) { return tables_->VlanAccepted(vlan); };
  host.matching_entry = [this](const std::uint8_t* mac) { return tables_->MatchingEntry(mac); };
  host.entry_pools = [this](std::uint32_t entry) { return tables_->Entry(entry).pools; };
  host.steer = [this](const VarnSkimmetPacket& packet) {
    // The result is a queue number, -1 when no filter decides and the datapath has to choose, or
    // -2 for a packet to be dropped. A drop is tested before a match, so it wins when both are
    // set.
    if (!skimmet_ || !skimmet_->ready() || skimmet_->filters() == 0) return -1;
    const VarnSkimmetHit hit = skimmet_->Classify(packet);
    return hit.dropped ? -2 : hit.matched ? int{hit.queue} : -1;
  };
  host.flex_offset = [this] { return skimmet_ ? skimmet_->flex_offset() : std::size_t{0}; };
  host.to_cable = [this](const std::vector<std::uint8_t>& frame, std::uint64_t at_ns) { return ToCable(frame, at_ns); };
  host.latch = [this](bool transmit, std::uint16_t sequence_id) {
    // A received frame is stamped at its arrival (it may have waited on the cable).
    if (timesync_)
      (void)timesync_->LatchFrame(transmit, sequence_id, transmit ? now_ns() : datapath_->arrival_ns());
  };
  host.queue_traffic = [this](std::uint32_t q, bool transmit, std::uint32_t octets, bool multicast) {
    CountQueueTraffic(q, transmit, octets, multicast);
  };
  if (ipsec_) {
    host.ipsec_seal = [this](std::vector<std::uint8_t>& frame, std::uint32_t sa, std::uint32_t segment) {
      ipsec_->Seal(frame, sa, segment);
    };
    host.ipsec_recognise = [this](const std::vector<std::uint8_t>& frame, std::size_t end) {
      return ipsec_->Recognise(frame, end);
    };
  }
  if (row_.generation != VarnGeneration::kSulvek) host.wake = [this](const std::vector<std::uint8_t>& frame) { DetectWakeUp(frame); };
  datapath_ = std::make_unique<VarnDatapath>(row_.generation, false, config_.datapath, std::move(host));
}

void VarnModel::DetectWakeUp(const std::vector<std::uint8_t>& frame) {
  const VarnTables::ReceiveAddress station = tables_->Entry(0);
  const std::uint32_t seen = WakeUpBits(frame.data(), frame.size(), station.mac.data());
  // Bits pile up until software clears them by writing 1. With status 0x10, a frame matching 0x3
  // and filters 0x2, the new status is 0x12. The stuck bits are added on every frame, whether or
  // not it matched.
  const std::uint32_t status = Peek(0, kWakeUpStatus);
  Poke(0, kWakeUpStatus, status | (seen & Peek(0, kWakeUpFilters)) | config_.wake_stuck_bits);
}

namespace {
// The MAC's test-pattern registers.
constexpr std::uint32_t kPatternControl = 0x42B8;    // bits 31:29 control, 28:25 lane flags
constexpr std::uint32_t kPatternLow = 0x42C4;
constexpr std::uint32_t kPatternHigh = 0x42C8;
constexpr std::uint32_t kPatternExtra = 0x42F0;      // bit 19
}  // namespace

// Splits the control register into its fields: 0x42000000 gives control 2 and lanes 1.
VarnModel::PatternState VarnModel::pattern_state() {
  PatternState s;
  s.generator = (link_->autoc() & 1u) != 0;  // 0x42A0 is the link's register
  const std::uint32_t control = Peek(0, kPatternControl);
  s.control = control >> 29;
  s.lanes = (control >> 25) & 0xFu;
  s.low = Peek(0, kPatternLow);
  s.high = Peek(0, kPatternHigh);
  s.bit19 = (Peek(0, kPatternExtra) & (1u << 19)) != 0;
  return s;
}

// A pattern sent by the MAC or by the device behind mdio_ counts. While this is true, the link
// callback reports the partner as down.
bool VarnModel::TestSignal() {
  return (Peek(0, kPatternControl) >> 29) != 0 || mdio_->TestSignal();
}

// Finds the port at the other end from either side, though the cable may be described on one side
// only. Returns nullptr when there is no machine, when nothing of this model sits there, or when
// the cable leads back to this port.
VarnModel* VarnModel::CablePeer() {
  if (machine_ == nullptr) return nullptr;
  if (!config_.datapath.cable) {
    // A port described without the cable: the one whose cable ends here.
    for (const std::unique_ptr<PciFunction>& f : machine_->functions) {
      auto* other = dynamic_cast<VarnModel*>(f->model.get());
      // The recursion is one level deep: it is made only on ports that describe a cable, and those
      // take the lookup below instead of this scan.
      if (other != nullptr && other != this && other->config_.datapath.cable && other->CablePeer() == this) return other;
    }
    return nullptr;
  }
  const VarnDatapathConfig& c = config_.datapath;
  PciFunction* other = machine_->FindFunction(function_ != nullptr ? function_->segment : 0, c.cable_bus,
                                              c.cable_device, c.cable_function);
  auto* peer = other != nullptr ? dynamic_cast<VarnModel*>(other->model.get()) : nullptr;
  return peer == this ? nullptr : peer;
}

// False means no port is there to take the frame. True does not promise reception, since Arrive
// drops the frame if the cable is out.
bool VarnModel::ToCable(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns) {
  VarnModel* peer = CablePeer();
  if (peer == nullptr) return false;
  peer->Arrive(frame, at_ns);
  return true;
}

void VarnModel::Arrive(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns) {
  std::lock_guard lock(state_mutex_);
  Settle();
  if (cable_unplugged_) return;
  datapath_->Arrive(frame, at_ns);
}

// Runs as a time listener, so frames waiting on the line are delivered even when the driver makes
// no register access.
void VarnModel::CableTick() {
  std::lock_guard lock(state_mutex_);
  datapath_->DeliverArrived();
}

// The inner block releases this port's lock before the peer's is taken. Holding both would let two
// ports that pull the cable at the same moment wait for each other.
void VarnModel::SetCableUnplugged(bool out) {
  {
    std::lock_guard lock(state_mutex_);
    cable_unplugged_ = out;
    datapath_->line().SetUnplugged(out);
  }
  if (VarnModel* peer = CablePeer()) {
    std::lock_guard lock(peer->state_mutex_);
    peer->cable_unplugged_ = out;
    peer->datapath_->line().SetUnplugged(out);
  }
}

// The list replaces the earlier offer instead of adding to it: 1000 and 10000 give 0xC, and an
// empty list offers nothing. Speeds outside the four listed here are ignored.
void VarnModel::SetPartnerSpeeds(const std::vector<unsigned>& speeds) {
  std::lock_guard lock(state_mutex_);
  VarnLinkPartner p = tables_->link_partner();
  p.offered = 0;
  for (const unsigned s : speeds) {
    if (s == 10) p.offered |= 1u << 0;
    if (s == 100) p.offered |= 1u << 1;
    if (s == 1000) p.offered |= 1u << 2;
    if (s == 10000) p.offered |= 1u << 3;
  }
  tables_->SetLinkPartner(p);
}

// Gives a register behaviour by routing its accesses to OnRead and OnWrite. One region can serve
// several registers, and the captured offset tells the handlers which one was meant.
void VarnModel::DefineRegion(std::uint32_t offset, const char* name, std::uint32_t value, Region region) {
  Register reg;
  reg.name = name;
  reg.value = value;
  reg.on_read = [this, region, offset](std::uint32_t stored) { return OnRead(region, offset, stored); };
  reg.on_write = [this, region, offset](std::uint32_t old_value, std::uint32_t written) {
    OnWrite(region, offset, old_value, written);
  };
  Define(0, offset, std::move(reg));
}

void VarnModel::DefineRegisters() {
  auto plain = [this](std::uint32_t offset, const char* name, std::uint32_t value, std::uint32_t read_only,
                      std::uint32_t self_clearing, bool read_to_clear) {
    Register reg;
    reg.name = name;
    reg.value = value;
    reg.read_only_mask = read_only;
    reg.self_clearing_mask = self_clearing;
    reg.read_to_clear = read_to_clear;
    Define(0, offset, std::move(reg));
  };
  DefineRegion(kCtrl, "CTRL", 0, Region::kCtrl);
  DefineRegion(kStatus, "STATUS", 0, Region::kStatus);
  DefineRegion(row_.eec, "EEC", 0, Region::kEec);
  // Idle word registers report done: software waits for an earlier access first.
  DefineRegion(kEerd, "EERD", kWordDone, Region::kEerd);
  DefineRegion(kEewr, "EEWR", kWordDone, Region::kEewr);
  DefineRegion(row_.swsm, "SWSM", 0, Region::kSwsm);
  DefineRegion(row_.sw_fw_sync, "SW_FW_SYNC", 0, Region::kSync);
  DefineRegion(row_.fwsm, "FWSM", 0, Region::kFwsm);
  // Bit 30 comes from the port-swap setting alone. It is masked out of the extra bits so that the
  // two settings cannot contradict each other.
  plain(row_.factps, "FACTPS", (config_.port_swap ? 1u << 30 : 0u) | (config_.factps_extra & ~(1u << 30)),
        kVarnModelAll, 0, false);
  plain(kManc, "MANC", config_.manc, 0, 0, false);
  plain(kManageabilityControl, "MNGCTL", config_.manageability ? 1u : 0u, 0, 0, false);
  plain(kRxSecurityStatus, "SECRXSTAT", 1, kVarnModelAll, 0, false);
  if (row_.generation != VarnGeneration::kSulvek) {
    plain(kWakeUpFilters, "WUFC", 0, 0, 0, false);
    DefineRegion(kWakeUpStatus, "WUS", 0, Region::kWakeStatus);
  }
  if (row_.host_interface)
    DefineRegion(kHicControl, "HICR", config_.host_interface_enabled ? kHicEnable : 0u, Region::kHicControl);
  for (std::uint32_t offset : CounterOffsets(row_.generation))
    plain(offset, "COUNTER", config_.counter_start, 0, 0, true);
  DefineFlashRegisters();
  DefineHealthRegisters();
  DefineVfCounters();
  tables_ = std::make_unique<VarnTables>(*this, row_.generation, config_.link_partner);
  tables_->Define();
}

// Builds the capability chain by hand: power management at 0x40, MSI at 0x50, MSI-X at the row's
// offset, then PCI Express at 0xA0, which ends it. Each next pointer must match the offset of the
// block that follows, or a driver walking the list loses the rest.
void VarnModel::ConfigureFunction(PciFunction& function, const VarnRow& row, const VarnModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id, 0x0547, true, 0x40});
  // Power management.
  c.Set8(0x40, 0x01);
  c.Set8(0x41, 0x50);
  c.Set16(0x42, 0xC823);
  c.Set16(0x44, 0x0008);
  c.SetWriteMask(0x44, 2, 0x8103);
  // MSI: 64-bit, no per-vector masking (0x50-0x5D); without it power
  // management leads to MSI-X.
  if (config.interrupts.msi) {
    c.Set8(0x50, 0x05);
    c.Set8(0x51, row.msix_capability);
    // Marks the capability as 64-bit, which puts the message data at 0x5C and not at 0x58. The
    // write mask opens only the enable bit and the number of enabled vectors.
    c.Set16(0x52, 0x0080);
    c.SetWriteMask(0x52, 2, 0x0071);
    c.SetWriteMask(0x54, 4, 0xFFFFFFFCu);
    c.SetWriteMask(0x58, 4, 0xFFFFFFFFu);
    c.SetWriteMask(0x5C, 2, 0xFFFF);
  } else {
    c.Set8(0x41, row.msix_capability);
  }
  // MSI-X: table at 0 and pending bits at 0x2000 of BAR 3.
  const std::uint8_t x = row.msix_capability;
  const std::uint16_t vectors =
      config.msix_vectors != 0 ? config.msix_vectors : (row.generation == VarnGeneration::kSulvek ? 19 : 64);
  c.Set8(x, 0x11);
  c.Set8(x + 1, 0xA0);
  // The table size field holds the count less one, so 64 vectors are written as 63.
  c.Set16(x + 2, static_cast<std::uint16_t>((vectors - 1) & 0x7FF));
  c.SetWriteMask(x + 2, 2, 0xC000);
  // The low three bits of these two registers name the BAR and the rest is the offset, hence the 3
  // in each.
  c.Set32(x + 4, 0x00000000u | 3u);
  c.Set32(x + 8, 0x00002000u | 3u);
  // PCI Express: endpoint; device status (0xAA), link status (0xB2), device control 2 (0xC8).
  c.Set8(0xA0, 0x10);
  c.Set8(0xA1, 0x00);
  c.Set16(0xA2, 0x0002);
  c.Set32(0xA4, 0x00008CC2u);
  c.Set16(0xA8, 0x2810);
  c.SetWriteMask(0xA8, 2, 0x7CFF);
  c.Set16(0xAA, config.transactions_pending ? 0x0020 : 0x0000);
  c.Set32(0xAC, 0x0003F400u | 0x80u | (config.pcie_speed & 0xFu));
  // Speed sits in the low four bits and width from bit 4 up, so speed 2 with width 8 reads 0x82.
  c.Set16(0xB2, static_cast<std::uint16_t>((config.pcie_speed & 0xF) | (config.pcie_width & 0x3F) << 4));
  c.Set32(0xC4, 0x0000001Fu);  // device capabilities 2: completion time-out ranges
  c.Set16(0xC8, config.completion_timeout_range & 0xF);
  c.SetWriteMask(0xC8, 2, 0x041F);
  // The BARs are cleared before ConfigureWindows fills in its own; clearing them later would wipe
  // that out.
  function.bars = {};
  ConfigureWindows(function, row, config);  // BAR 0 with the flash window after the registers (Sulvek: BAR 1)
  function.bars[3] = {BarDescription::Kind::kMemory32, 16 * 1024, false};
  ConfigureSriov(function, row);
}

int VarnModel::function_number() const { return function_ != nullptr ? function_->function : 0; }

void VarnModel::Attach(Machine& machine, PciFunction& function) {
  // The base class goes first, because the code below relies on machine_ and function_, for
  // instance when CablePeer searches for the other port.
  RegisterFileModel::Attach(machine, function);
  // Coalesced packets are written back when their flow has been idle long
  // enough, register accesses or not.
  machine.AddTimeListener([this] {
    std::lock_guard lock(state_mutex_);
    if (datapath_->coalescing()) datapath_->FlushCoalesced();
  });
  if (config_.datapath.cable) {
    machine.AddTimeListener([this] { CableTick(); });
    if (!config_.datapath.line.partner_speeds.empty()) SetPartnerSpeeds(config_.datapath.line.partner_speeds);
    // Either end's knob takes the cable out for both.
    VarnModel* peer = CablePeer();
    if (config_.datapath.line.unplugged || (peer != nullptr && peer->config_.datapath.line.unplugged)) {
      cable_unplugged_ = true;
      datapath_->line().SetUnplugged(true);
      if (peer != nullptr) peer->cable_unplugged_ = true;  // also a far end described without the cable
    }
  }
  std::shared_ptr<NvmImage> image = function.nvm;
  if (function.function != 0) {
    PciFunction* owner = machine.FindFunction(function.segment, function.bus, function.device, 0);
    if (owner != nullptr && owner->model) {
      // Another function shares function 0's adapter only if both use the same table row. In that
      // case it also takes function 0's image, and its own is not used. Otherwise it keeps the
      // adapter made in its constructor.
      if (auto* first = dynamic_cast<VarnModel*>(owner->model.get()); first != nullptr && &first->row_ == &row_) {
        adapter_ = first->adapter_;
        image = owner->nvm;
      }
    }
  }
  adapter_->Load(image);
  if (config_.retimer.present) {
    // The first function that has one creates it and the others reuse it. It must exist before the
    // I2C parts below, which are given its pointer.
    if (!adapter_->retimer) adapter_->retimer = std::make_shared<VarnRetimer>(config_.retimer);
    i2c_->AttachBoard(adapter_->retimer.get());
  }
  if (!config_.i2c_parts.empty()) {
    i2c_parts_ = std::make_unique<VarnI2cParts>(config_.i2c_parts, adapter_->retimer.get());
    i2c_->AttachBoard(i2c_parts_.get());
  }
  datapath_->set_revision0(row_.generation == VarnGeneration::kSulvek && function.config.Read(0x08, 1) == 0);
  // 0xFF means that no LAN ID was configured and the function number is used. This must be set
  // before LoadStationAddress, which picks the port's NVM pointer by its low bit.
  lan_id_ = static_cast<std::uint8_t>((config_.lan_id == 0xFF ? function.function : config_.lan_id) & 3u);
  LoadStationAddress();
}

// Reached from Settle once the reset time is over, or straight from OnWrite when that time is 0.
// The reset bits are cleared here, which is how polling software learns that the reset has ended.
void VarnModel::FinishMacReset() {
  mac_reset_pending_ = false;
  Poke(0, kCtrl, Peek(0, kCtrl) & ~(kVarnModelCtrlReset | kCtrlLinkReset));
  link_->Reset();
  storage_->Reset(*this);
  interrupts_->Reset(*this);
  LoadStationAddress();
}

void VarnModel::LoadStationAddress() {
  // Power-up loads receive address 0 from the port's LAN section.
  const std::uint16_t pointer = adapter_->ReadNvmWord(kVarnLanPointerWord[lan_id_ & 1u]);
  // A pointer of 0 or 0xFFFF means that no section was programmed. Three words follow the
  // pointed-to one, so pointer 0x50 reads 0x51 to 0x53, and the last must lie inside the NVM. If
  // not, receive address 0 is left as it was.
  if (pointer == 0 || pointer == 0xFFFF || pointer + 3u >= adapter_->nvm_words()) return;
  std::uint8_t mac[6];
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint16_t w = adapter_->ReadNvmWord(pointer + 1u + k);
    mac[2 * k] = static_cast<std::uint8_t>(w);
    mac[2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  // The fourth byte is shifted as an unsigned value, since a byte of 0x80 or more would not fit in
  // an int after a shift by 24.
  Poke(0, kRal0, static_cast<std::uint32_t>(mac[0] | mac[1] << 8 | mac[2] << 16) | std::uint32_t{mac[3]} << 24);
  Poke(0, kRah0, static_cast<std::uint32_t>(mac[4] | mac[5] << 8) | 0x80000000u);
}

// Joins two logs: rule breaks noted by the adapter, which include those of other functions sharing
// it, and those noted by this function's register file.
std::vector<std::string> VarnModel::misuse_log() const {
  std::vector<std::string> out = adapter_->misuse();
  for (const Misuse& m : misuse()) out.push_back("register " + std::to_string(m.offset) + ": " + m.what);
  return out;
}

std::uint64_t VarnModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(state_mutex_);
  Settle();
  // Aliases are resolved before any block sees the offset, so the blocks need to know just one
  // address per register. The order below matters too: the first block to claim an offset answers
  // for it.
  offset = SplitAlias(bar, offset);
  if (std::uint64_t value = 0; WindowRead(bar, offset, width, &value)) return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && datapath_->Read(static_cast<std::uint32_t>(offset), &value))
    return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && mailbox_ && mailbox_->Read(static_cast<std::uint32_t>(offset), &value))
    return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && skimmet_ && skimmet_->Read(static_cast<std::uint32_t>(offset), &value))
    return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && timesync_ && timesync_->Read(static_cast<std::uint32_t>(offset), &value))
    return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && ipsec_ && ipsec_->Read(static_cast<std::uint32_t>(offset), &value))
    return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && mdio_->Read(static_cast<std::uint32_t>(offset), &value))
    return value;
  if (std::uint32_t value = 0; bar == 0 && width == 4 && i2c_->Read(static_cast<std::uint32_t>(offset), &value))
    return bypass_ ? bypass_->Read(static_cast<std::uint32_t>(offset), value) : value;
  // What no block claims is kept in the register file. The bypass gets the last word on these
  // values and on those of i2c_, but not on what the other blocks return.
  const std::uint64_t stored = RegisterFileModel::Read(bar, offset, width);
  if (bar == 0 && width == 4 && bypass_) return bypass_->Read(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(stored));
  return stored;
}

void VarnModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(state_mutex_);
  Settle();
  // Traces the offset as the driver wrote it, before aliases are resolved, and keeps only the low
  // 32 bits of the value.
  if (tracing_ && bar == 0) trace_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)});
  offset = SplitAlias(bar, offset);
  if (WindowWrite(bar, offset, width, value)) return;
  if (bar == 0 && width == 4 && datapath_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value))) {
    datapath_->Settle();
    return;
  }
  // The bypass only watches here: its result is not tested and the write goes on to its real
  // owner.
  if (bar == 0 && width == 4 && bypass_) bypass_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
  if (bar == 0 && width == 4 && mailbox_ &&
      mailbox_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  if (bar == 0 && width == 4 && skimmet_ &&
      skimmet_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  if (bar == 0 && width == 4 && timesync_ &&
      timesync_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  if (bar == 0 && width == 4 && ipsec_ && ipsec_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  if (bar == 0 && width == 4 && mdio_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  if (bar == 0 && width == 4 && i2c_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  // The datapath hears of the write before the register file changes, so it can still see the old
  // value.
  if (bar == 0) datapath_->NoteWrite(static_cast<std::uint32_t>(offset), width);
  RegisterFileModel::Write(bar, offset, width, value);
  // The table handler works on whole dwords, so a narrow write at 0x0D is reported as 0x0C.
  if (bar == VarnInterrupts::kTableBar) interrupts_->TableWritten(*this, offset & ~3ull);
  datapath_->Settle();  // a tail or an enable may have given the rings work
}

void VarnModel::Settle() {
  // The adapter settles first: an NVM word written earlier is then in place before a read due at
  // the same moment fetches it.
  adapter_->Settle();
  if (eerd_pending_ || eewr_pending_ || hic_pending_ || mac_reset_pending_) {
    const std::uint64_t now = now_ns();
    // A read of the stuck word never finishes; the next start replaces it.
    const bool word_stuck = config_.eerd_stuck_word >= 0 &&
                            ((Peek(0, kEerd) >> 2) & 0x3FFF) == static_cast<std::uint32_t>(config_.eerd_stuck_word);
    if (eerd_pending_ && now >= eerd_done_ns_ && !config_.eerd_stuck && !word_stuck) WordAccessDone(Region::kEerd);
    if (eewr_pending_ && now >= eewr_done_ns_ && !config_.eerd_stuck) WordAccessDone(Region::kEewr);
    if (hic_pending_ && now >= hic_done_ns_ && !config_.host_interface_silent) HostInterfaceDone();
    if (mac_reset_pending_ && now >= mac_reset_done_ns_ && !config_.link.reset_stuck) FinishMacReset();
  }
  datapath_->Settle();
}

void VarnModel::WordAccessDone(Region region) {
  if (region == Region::kEerd) {
    eerd_pending_ = false;
    const std::uint32_t stored = Peek(0, kEerd);
    const std::uint32_t word = (stored >> 2) & 0x3FFF;
    // Puts the data in the upper half, keeps the address, drops the start bit and sets done.
    // Reading word 0x10 starts as 0x41; with 0xABCD stored there the result is 0xABCD0042.
    Poke(0, kEerd, std::uint32_t{adapter_->ReadNvmWord(word)} << 16 | (stored & 0xFFFCu) | kWordDone);
  } else {
    // The word itself landed through the adapter's queue.
    eewr_pending_ = false;
    Poke(0, kEewr, (Peek(0, kEewr) & ~kWordStart) | kWordDone);
  }
}

// Takes only the software bits from the stored value and builds the rest from the adapter. Reading
// has an effect: if the request bit is set and the grant is free, this read takes it, which is how
// a waiting function gets through by polling.
std::uint32_t VarnModel::EecValue(std::uint32_t stored) {
  std::uint32_t v = stored & kEecSoftwareBits;
  SpiEeprom* eeprom = adapter_->eeprom();
  const bool granted = (stored & kEecReq) != 0 && adapter_->GrantTo(function_number());
  if (granted) {
    v |= kEecGnt;
    if (eeprom != nullptr && eeprom->data_out()) v |= kEecDo;
  }
  if (adapter_->config().eeprom_present) v |= kEecPresent;
  if (eeprom != nullptr) {
    if (adapter_->config().eeprom_address_bits != 8) v |= kEecAddress16;
    v |= (VarnModelLog2(adapter_->config().eeprom_words) - 6) << kEecSizeShift;
  } else {
    // The field holds the power of two less 6: a 16384-byte bank has 8192 words, which is 2^13, so
    // 7 goes in. The EEPROM branch counts the same way and needs at least 64 words.
    v |= ((VarnModelLog2(row_.bank_bytes / 2) - 6) & 0xF) << kEecSizeShift;
    if (adapter_->shadow()->valid_bank() == 1) v |= kEecBank1;
    if (adapter_->CommitRunning()) v |= kEecFlashUpdate;
    // Read after CommitRunning, which settles first, so a commit ending right now shows as done
    // and not as neither running nor done.
    if (adapter_->commit_done()) v |= kEecUpdateDone;
  }
  return v;
}

void VarnModel::EecWritten(std::uint32_t written) {
  const int fn = function_number();
  const std::uint32_t kept = written & kEecSoftwareBits;
  Poke(0, row_.eec, kept);
  SpiEeprom* eeprom = adapter_->eeprom();
  const bool granted = (kept & kEecReq) != 0 && adapter_->GrantTo(fn);
  // A write without the request bit gives up the grant. This runs before the lines are driven, so
  // a function that no longer holds the grant can only let go of them.
  if (!granted) adapter_->Ungrant(fn);
  if (eeprom != nullptr) {
    std::lock_guard lock(adapter_->mutex());
    if (granted) {
      // The lines reach the EEPROM only while the grant holds.
      const bool select = (kept & kEecCs) == 0;
      // The sync bit is checked only when the EEPROM becomes selected. Checking on every write
      // would log one mistake again for each clock edge.
      if (select && !eeprom_selected_ && !adapter_->SoftwareHolds(kSyncNvm))
        adapter_->Misuse(fn, "EEPROM selected without the NVM sync bit");
      eeprom_selected_ = select;
      eeprom->Drive(!select, (kept & kEecSk) != 0, (kept & kEecDi) != 0);
    } else if (eeprom_selected_) {
      // Giving up the grant lets go of the lines.
      eeprom_selected_ = false;
      eeprom->Drive(true, false, false);
    }
  }
  // Uses the written value, because the update bit is not among the bits kept. The commit starts
  // without regard to the grant and does nothing if one is already running.
  if ((written & kEecFlashUpdate) != 0 && adapter_->shadow() != nullptr) adapter_->StartCommit();
}

std::uint32_t VarnModel::OnRead(Region region, std::uint32_t /*offset*/, std::uint32_t stored) {
  switch (region) {
    case Region::kStatus: {
      // The master shows as enabled until the disable delay has passed, and for good if it is set
      // to be stuck, so a driver has to poll.
      const bool master_off = master_disable_ && now_ns() >= master_off_ns_ && !config_.master_stuck;
      return std::uint32_t{lan_id_} << 2 | (master_off ? 0u : kStatusMasterEnabled) |
             (config_.overheat ? 1u << 20 : 0u);
    }
    case Region::kEec: return EecValue(stored);
    // This read and the sync read change state, since they may take a semaphore. Their values come
    // from the adapter and not from the stored register, because functions sharing it must see one
    // copy.
    case Region::kSwsm: return adapter_->ReadSwsm();
    case Region::kSync: return adapter_->ReadSync();
    case Region::kFwsm: return FirmwareStatus();
    case Region::kHicControl:
      return (stored & ~kHicEnable) | (config_.host_interface_enabled ? kHicEnable : 0u);
    default: return stored;
  }
}

void VarnModel::OnWrite(Region region, std::uint32_t offset, std::uint32_t old_value, std::uint32_t written) {
  const int fn = function_number();
  switch (region) {
    case Region::kCtrl:
      if (written & (kVarnModelCtrlReset | kCtrlLinkReset)) {
        // A reset ends a master disable.
        master_disable_ = false;
        // The reset bits stay set until the reset is over.
        Poke(0, kCtrl, written & ~kVarnModelCtrlMasterDisable);
        ++mac_resets_;
        mac_reset_pending_ = true;
        mac_reset_done_ns_ = now_ns() + config_.link.reset_ns;
        if (config_.link.reset_ns == 0 && !config_.link.reset_stuck) FinishMacReset();
      } else if ((written & kVarnModelCtrlMasterDisable) != 0 && !master_disable_) {
        master_disable_ = true;
        master_off_ns_ = now_ns() + config_.master_disable_ns;
      } else if ((written & kVarnModelCtrlMasterDisable) == 0) {
        master_disable_ = false;
      }
      break;
    case Region::kStatus:
    case Region::kFwsm:
      // Putting the old value back makes these registers read-only to the driver.
      Poke(0, offset, old_value);
      break;
    case Region::kEec: EecWritten(written); break;
    case Region::kWakeStatus: Poke(0, offset, old_value & ~written); break;  // write 1 to clear
    case Region::kSwsm: adapter_->WriteSwsm(written); break;
    case Region::kSync: adapter_->WriteSync(fn, written); break;
    case Region::kEerd:
    case Region::kEewr: {
      const bool read = region == Region::kEerd;
      if ((written & kWordStart) == 0) break;
      // Only devices with shadow RAM are held to this rule. As elsewhere, the access is logged and
      // then carried out.
      if (row_.bank_bytes != 0 && !adapter_->SoftwareHolds(kSyncNvm))
        adapter_->Misuse(fn, read ? "EERD started without the NVM sync bit" : "EEWR started without the NVM sync bit");
      Poke(0, offset, written & ~kWordDone);
      if (adapter_->power_lost()) break;  // never done
      (read ? eerd_pending_ : eewr_pending_) = true;
      (read ? eerd_done_ns_ : eewr_done_ns_) = now_ns() + config_.eerd_ns;
      // The word is queued with the same due time as the done bit, so software that sees done will
      // also read the new word. The stuck setting keeps both from happening.
      if (!read)
        adapter_->QueueWordWrite((written >> 2) & 0x3FFF, static_cast<std::uint16_t>(written >> 16),
                                 config_.eerd_stuck ? ~0ull : eewr_done_ns_);
      break;
    }
    case Region::kHicControl: {
      const std::uint32_t enable = config_.host_interface_enabled ? kHicEnable : 0u;
      // A command written while one is still pending, or with the interface disabled, starts
      // nothing and falls through to the branch that only preserves the status bits.
      if ((written & kHicCommand) != 0 && enable != 0 && !hic_pending_) {
        const std::uint8_t code = static_cast<std::uint8_t>(Peek(0, kHicBuffer));
        std::uint32_t needed = kSyncManageability;
        // Shadow RAM and flash requests need the NVM sync bit as well (flash ownership).
        if (row_.shadow_commands &&
            (code == 0x31 || code == 0x33 || code == 0x30 || code == 0x32 || code == 0x34 || code == 0x35))
          needed |= kSyncNvm;
        if (!adapter_->SoftwareHolds(needed))
          adapter_->Misuse(fn, "host-interface command without its sync bits");
        hic_pending_ = true;
        hic_done_ns_ = now_ns() + HostCommandTime(code);
        // The status-valid bit of the previous command is dropped here, so software cannot take an
        // old reply for the new one.
        Poke(0, offset, enable | kHicCommand);
      } else {
        Poke(0, offset, (old_value & (kHicCommand | kHicStatusValid)) | enable);
      }
      break;
    }
    default: break;
  }
}

void VarnModel::HostInterfaceDone() {
  hic_pending_ = false;
  if (adapter_->power_lost()) return;  // the command never completes
  // The code must be read before the command is served, because the reply is written over the
  // request in the same buffer.
  const std::uint8_t code = static_cast<std::uint8_t>(Peek(0, kHicBuffer));
  ServeHostCommand();
  // Checked a second time because the command itself may have programmed words and hit the power
  // loss. No status is shown then, just as if it had not finished.
  if (adapter_->power_lost()) return;
  std::lock_guard lock(adapter_->mutex());
  for (HostReplyPatch& patch : reply_patches_) {
    if (patch.code != code) continue;
    const std::uint32_t seen = ++patch.seen;
    // Counting starts at 1: with nth 2 and count 3, replies 2, 3 and 4 to this code are patched. A
    // count of 0 means every reply from nth on. Replies that are skipped still count as seen.
    if (seen < patch.nth || (patch.count != 0 && seen - patch.nth >= patch.count)) continue;
    for (const auto& [at, value] : patch.bytes) {
      if (at >= kHicBufferDwords * 4) continue;
      const std::uint32_t dword = kHicBuffer + (at & ~3u);
      // Byte 6 lies in the second dword, shifted by 16. Only that byte is replaced.
      const std::uint32_t shift = 8u * (at & 3u);
      Poke(0, dword, (Peek(0, dword) & ~(0xFFu << shift)) | std::uint32_t{value} << shift);
    }
  }
  const std::uint32_t enable = config_.host_interface_enabled ? kHicEnable : 0u;
  // Set last, after the reply and its patches are in the buffer, since this bit tells software
  // that it may read them.
  Poke(0, kHicControl, enable | (config_.host_interface_no_status ? 0u : kHicStatusValid));
}

void VarnModel::AddHostReplyPatch(HostReplyPatch patch) {
  std::lock_guard lock(adapter_->mutex());
  reply_patches_.push_back(std::move(patch));
}

void VarnModel::ClearHostReplyPatches() {
  std::lock_guard lock(adapter_->mutex());
  reply_patches_.clear();
}

// Unpacks the buffer, then offers the request to ServeFirmwareRequest, then to mendoem_ if
// present, and handles it here if both decline. A request with a bad checksum skips all of them
// and gets a failure reply.
void VarnModel::ServeHostCommand() {
  std::uint8_t b[kHicMaxBytes];
  for (std::uint32_t i = 0; i < kHicBufferDwords; ++i) {
    const std::uint32_t v = Peek(0, kHicBuffer + 4 * i);
    for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  const std::uint8_t code = b[0];
  adapter_->host_commands.push_back(code);
  std::uint8_t status = kHicOk;
  // A header whose byte 3 is not 0xFF carries a checksum: every byte of the
  // header and data sums to 0.
  if (b[3] != 0xFF) {
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < 4u + b[1]; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    if (sum != 0) status = kHicFailed;
  }
  if (status == kHicOk && ServeFirmwareRequest(b)) return;
  if (std::vector<std::uint8_t> reply; status == kHicOk && mendoem_ && mendoem_->Serve(b, &reply)) {
    if (config_.host_interface_status != 0) reply[2] = config_.host_interface_status;
    // The oversize setting raises only the length the header claims. The bytes actually sent stay
    // the same, so the driver's own length check is put to the test.
    reply[1] = static_cast<std::uint8_t>(reply[1] + config_.host_interface_oversize);
    // Rounded up to whole dwords and filled with zeros, because the loop reads four bytes at a
    // time: 9 bytes become 12.
    reply.resize(std::min<std::size_t>((reply.size() + 3) & ~std::size_t{3}, kHicMaxBytes), 0);
    for (std::size_t k = 0; k < reply.size(); k += 4)
      Poke(0, kHicBuffer + static_cast<std::uint32_t>(k),
           reply[k] | reply[k + 1] << 8 | reply[k + 2] << 16 | static_cast<std::uint32_t>(reply[k + 3]) << 24);
    return;
  }
  std::vector<std::uint16_t> data;  // Shadow RAM words of a read reply
  std::uint32_t reply_words = 0;
  VarnShadowRam* shadow = adapter_->shadow();
  if (status == kHicOk) {
    const bool shadow_command = row_.shadow_commands && shadow != nullptr;
    // Address and count both come high byte first and count bytes, while the shadow RAM is indexed
    // in words, hence the checks for even values and the halving.
    const std::uint32_t address = ReadBe32(&b[4]);
    const std::uint32_t count = static_cast<std::uint32_t>(b[8]) << 8 | b[9];
    switch (code) {
      case 0xDD:
        // Five version bytes, then the text (when the length says so).
        if (b[1] < 5) {
          status = kHicFailed;
          break;
        }
        adapter_->driver_versions.push_back(
            {b[4], b[8], b[7], b[6], b[5], std::string(reinterpret_cast<const char*>(&b[9]), b[1] - 5u)});
        break;
      case 0xDE:
        // Receive disable: the firmware stops receive on the port it is
        // given; it reaches only this function's port, and a firmware told
        // to fail (knob) does nothing.
        if (b[4] != lan_id_ || (config_.host_interface_status != 0 && config_.host_interface_status != kHicOk)) {
          status = kHicFailed;
          break;
        }
        Poke(0, kVarnModelRxControl, Peek(0, kVarnModelRxControl) & ~kRxEnable);
        break;
      case 0x31:
        // At most 1024 bytes, or 512 words, may be read, and the range may end exactly at the last
        // word. A failed check leaves the data empty, so the reply is just a header.
        if (!shadow_command || (address & 1) != 0 || (count & 1) != 0 || count == 0 || count > 1024 ||
            address / 2 + count / 2 > shadow->words()) {
          status = kHicFailed;
          break;
        }
        for (std::uint32_t k = 0; k < count / 2; ++k) data.push_back(shadow->Read(address / 2 + k));
        reply_words = count / 2;
        break;
      case 0x33:
        if (!shadow_command || (address & 1) != 0 || count != 2 || address / 2 >= shadow->words()) {
          status = kHicFailed;
          break;
        }
        // The data word comes low byte first, unlike the address. It changes only the shadow RAM;
        // command 0x36 is what takes it to flash.
        shadow->Write(address / 2, static_cast<std::uint16_t>(b[12] | b[13] << 8));
        break;
      case 0x36:
        // The firmware commits before it answers.
        if (!shadow_command || config_.commit_never_done) {
          status = kHicFailed;
          break;
        }
        if (!adapter_->CommitNow()) status = kHicFailed;
        break;
      default:
        status = kHicFailed;
        break;
    }
  }
  // Applied after the work is done, so a forced failure does not undo a shadow write or a commit.
  // Command 0xDE is the exception and checks the setting beforehand.
  if (config_.host_interface_status != 0) status = config_.host_interface_status;
  if (code == 0x30 || code == 0x31) {
    // 12-byte header; the length counts the bytes after the first four.
    const std::uint32_t length = 8 + 2 * reply_words + config_.host_interface_oversize;
    // The length does not fit in one byte, so its upper three bits share byte 2 with the status. A
    // full read of 512 words has length 1032, or 0x408: byte 1 is 0x08, byte 2 is 0x81, and the
    // dword reads 0x00810831.
    Poke(0, kHicBuffer, code | (length & 0xFF) << 8 | (((length >> 8) & 7u) << 5 | (status & 0x1Fu)) << 16);
    Poke(0, kHicBuffer + 4, ReadBe32(&b[4]));
    Poke(0, kHicBuffer + 8, static_cast<std::uint32_t>(b[8]) << 8 | b[9]);
    for (std::uint32_t k = 0; k < data.size(); k += 2) {
      // Two words go into each dword, the earlier one in the low half. An odd last word is paired
      // with 0.
      const std::uint32_t high = k + 1 < data.size() ? data[k + 1] : 0u;
      Poke(0, kHicBuffer + 12 + 2 * k, data[k] | high << 16);
    }
  } else {
    const std::uint32_t length = config_.host_interface_oversize & 0xFFu;
    // Other commands get a short reply with no data, so the length is 0 unless the oversize
    // setting adds to it, and the status has byte 2 to itself.
    Poke(0, kHicBuffer, code | length << 8 | std::uint32_t{status} << 16);
  }
}

}  // namespace sim
