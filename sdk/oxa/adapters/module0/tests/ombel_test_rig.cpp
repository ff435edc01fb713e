/*
 * Runs the 1G hardware code against simulated registers and a virtual clock. A Device allocates an
 * adapter record and puts two static routes into its register operations; they log each access and
 * hand it to the device in g_device, the one constructed last. FakeDevice answers from a register
 * map and from small state machines for its serial parts, while ModelDevice forwards to the
 * simulated controller. The clock belongs to a machine that a global test environment sets up;
 * MachineSwap takes that machine down before loading its own and brings it back at the end.
 */
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace ombel_test {

namespace {

// A machine without PCI functions: only its kernel-driver stand-in is used,
// for the virtual clock behind the OS layer's delays.
class ClockEnvironment;
// Not owned; the test framework owns the environment. The null here is a constant initialiser, so
// it is in place before g_environment below constructs the object that overwrites it.
ClockEnvironment* g_clock_environment = nullptr;

class ClockEnvironment : public ::testing::Environment {
 public:
  ClockEnvironment() { g_clock_environment = this; }
  // Also called between tests when a machine is given back, so it must work repeatedly. The
  // machine has to exist before its driver can be opened.
  void SetUp() override {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array();
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the OS layer lets go of the handle before it is closed, and the
    // machine goes last.
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
    machine_.reset();
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
};

// Opens the kernel-driver stand-in of the current machine for the OS layer.
void* OpenDriver() {
  // The handle belongs to the machine current at this moment, so the machine must be created
  // before this call and destroyed only after CloseDriver.
  void* driver = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver);
  return driver;
}

void CloseDriver(void* driver) {
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver);
}

// Runs during static initialisation, so the environment is registered before the tests start. The
// framework takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// Not owned. The routes ignore the adapter handle they are given, so accesses through any device's
// record end up at this one device.
Device* g_device = nullptr;

constexpr std::uint32_t kCapturedMasks = 0x40;

}  // namespace

// Whole microseconds, rounded down: 1,999 ns gives 1.
std::uint64_t NowUs() { return sim::now_ns() / 1000; }

// Pair each call with a resume before suspending again, because TearDown closes driver_ without
// clearing it.
void SuspendEnvironmentMachine() {
  if (g_clock_environment != nullptr) g_clock_environment->TearDown();
}

// Builds a new machine from the default description; changes made to the earlier one are not
// carried over.
void ResumeEnvironmentMachine() {
  if (g_clock_environment != nullptr) g_clock_environment->SetUp();
}

// Guards must not be nested: the inner one's destructor would bring the environment's machine back
// while the outer one still holds its own.
MachineSwap::MachineSwap(const nlohmann::json& description) {
  g_clock_environment->TearDown();
  temp_ = std::make_unique<sim::TempMachine>(description);
  driver_ = OpenDriver();
}

MachineSwap::~MachineSwap() {
  // The driver handle is given up while its machine still exists, and the environment's machine
  // returns only after this one is gone.
  CloseDriver(driver_);
  temp_.reset();
  g_clock_environment->SetUp();
}

sim::Machine& MachineSwap::machine() { return temp_->machine(); }

// ---- device behind an adapter record ----

Device::Device() {
  g_device = this;
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000900;
  // A constructor has no status to return and cannot use the framework's fatal assertions, so a
  // failed allocation ends the program.
  if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS || record_ == nullptr) std::abort();
  handle_ = _OxaAdapterHandleFromStructure(record_);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record_->Operations, &ReadRoute);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(record_->Operations, &WriteRoute);
}

// Frees the adapter record behind handle(), so a Record on this device must not be used for
// register accesses afterwards.
Device::~Device() {
  (void)_OxaFreeAdapterStructure(record_);
  // A device made to replace this one is already the current one.
  if (g_device == this) g_device = nullptr;
}

OXA_STATUS Device::ReadRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = g_device->Read(offset);
  // The device is read exactly once and that value is logged, because a read can change state, as
  // with kSwsm in FakeDevice.
  g_device->accesses_.push_back({false, offset, *value});
  return OXA_SUCCESS;
}

OXA_STATUS Device::WriteRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  // Logged before the device acts, so the log holds what the software wrote even where the device
  // drops a bit of it.
  g_device->accesses_.push_back({true, offset, value});
  g_device->Write(offset, value);
  return OXA_SUCCESS;
}

// Values come in the order they were written; the result is empty if the offset was never written
// since the last ClearAccesses.
std::vector<std::uint32_t> Device::WritesTo(std::uint32_t offset) const {
  std::vector<std::uint32_t> values;
  for (const Access& a : accesses_) {
    if (a.write && a.offset == offset) values.push_back(a.value);
  }
  return values;
}

int Device::ReadsOf(std::uint32_t offset) const {
  int n = 0;
  for (const Access& a : accesses_) {
    if (!a.write && a.offset == offset) ++n;
  }
  return n;
}

// ---- the fake ----

FakeDevice::FakeDevice() = default;
FakeDevice::~FakeDevice() = default;

std::uint32_t FakeDevice::Read(std::uint32_t offset) {
  switch (offset) {
    case kEecd: {
      // Bits 0x80 (grant) and 0x8 (data out) are driven by the device, so whatever the software
      // wrote there is masked off. With 0x41 written, a grant and data out high, the read gives
      // 0xC9.
      std::uint32_t value = eecd_ & ~0x88u;
      if ((eecd_ & 0x40) != 0 && !grant_never) value |= 0x80;
      if (data_out_) value |= 0x8;
      return value;
    }
    case kSwsm: {
      // Copied before the bit is taken: the first read returns it clear and later ones return it
      // set, until a write clears it.
      std::uint32_t value = regs[kSwsm];
      if (smbi_stuck) value |= 0x1;
      // Test-and-set: the read that finds SMBI clear takes it.
      if (!smbi_stuck) regs[kSwsm] |= 0x1;
      return value;
    }
    case kExtcnf:
      return regs[kExtcnf] | (swflag_stuck ? 0x20u : 0u);
    default:
      // A register never written is created here and reads as 0.
      return regs[offset];
  }
}

void FakeDevice::Write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kEecd:
      Eecd(value);
      return;
    case kEerd: {
      // The word address starts at bit 2. Writing 0x15 asks for word 5; if that holds 0x1234, the
      // register becomes 0x12340016, with bit 1 marking the read as done at once.
      const std::uint32_t address = (value >> 2) & 0x3FFF;
      eerd_addresses.push_back(address);
      // An address past the end reads as 0xFFFF, unlike the serial parts below, where it wraps
      // round.
      const std::uint16_t word = address < words.size() ? words[address] : 0xFFFF;
      regs[kEerd] = static_cast<std::uint32_t>(word) << 16 | (address << 2) | 0x2;
      return;
    }
    case kMdic: {
      // Bits 16-20 hold the register, bits 21-25 the PHY address, and bit 27 marks a read.
      // 0x08220000 thus reads register 2 of PHY 1 and is answered with 0x1822 in the upper half.
      const std::uint32_t reg = (value >> 16) & 0x1F;
      const std::uint32_t address = (value >> 21) & 0x1F;
      if (address != phy_address) {
        regs[kMdic] = value & ~0x10000000u;  // never ready
        return;
      }
      std::uint32_t answer = value & 0xFFFF0000u;
      if ((value & 0x08000000) != 0) {
        answer |= phy[reg];
      } else {
        phy[reg] = static_cast<std::uint16_t>(value);
        answer |= value & 0xFFFF;
      }
      regs[kMdic] = answer | 0x10000000;
      return;
    }
    case kI2ccmd: {
      const std::uint32_t reg = (value >> 16) & 0x1FF;
      if ((value & 0x08000000) != 0) {
        regs[kI2ccmd] = (value & 0xFFFF0000u) | module_words[reg] | 0x20000000;
      } else {
        i2c_writes.push_back(value);
        module_words[reg] = static_cast<std::uint16_t>(value);
        regs[kI2ccmd] = (value & ~0x08000000u) | 0x20000000;
      }
      return;
    }
    case kSwsm:
      // The bit does not stick, so software that writes it and reads it back finds it clear.
      if (swesmbi_refused) value &= ~0x2u;
      regs[kSwsm] = value;
      return;
    default:
      regs[offset] = value;
  }
}

void FakeDevice::Eecd(std::uint32_t value) {
  // Has to be worked out before eecd_ is replaced. Data is taken only when the clock bit goes from
  // 0 to 1, so repeating a write with the clock high shifts nothing.
  const bool rising = (eecd_ & 0x1) == 0 && (value & 0x1) != 0;
  const bool select_bit = (value & 0x2) != 0;
  eecd_ = value;
  if (eeprom == Eeprom::kSpi) {
    const bool granted = !needs_grant || ((value & 0x40) != 0 && !grant_never);
    // SPI is selected while the bit is low; Microwire below is selected while it is high.
    const bool selected = !select_bit && granted;
    if (selected && !selected_) {
      spi.emplace_back();
      spi_stage_ = 0;
      spi_bits_ = 0;
      spi_shift_ = 0;
      out_left_ = 0;
    } else if (!selected && selected_) {
      // Write enable is lost when a write command ends, not after its first byte, so a whole page
      // can be written in one transaction and the next write needs opcode 0x06 again.
      if (spi_opcode_ == 0x02 || spi_opcode_ == 0x0A) spi_wel_ = false;
      spi_opcode_ = 0;
    }
    selected_ = selected;
    if (selected && rising) SpiBit((value & 0x4) != 0);
  } else if (eeprom == Eeprom::kMicrowire) {
    // Dropping select abandons a half-sent command. The data line then shows ready, or stays low
    // when microwire_never_ready is set.
    if (!select_bit) {
      mw_started_ = false;
      mw_count_ = 0;
      mw_bits_ = 0;
      out_left_ = 0;
      data_out_ = !microwire_never_ready;
    }
    if (select_bit && rising) MicrowireBit((value & 0x4) != 0);
  }
}

// One clock moves a bit out and a bit in, so input bytes are still collected and logged while data
// is being read. A byte cut short by deselecting is not logged.
void FakeDevice::SpiBit(bool bit) {
  if (out_left_ > 0) {
    --out_left_;
    data_out_ = ((out_shift_ >> out_left_) & 1) != 0;
  }
  spi_shift_ = spi_shift_ << 1 | (bit ? 1u : 0u);
  if (++spi_bits_ < 8) return;
  const std::uint8_t byte = static_cast<std::uint8_t>(spi_shift_);
  spi_bits_ = 0;
  spi_shift_ = 0;
  spi.back().push_back(byte);
  const std::uint32_t bytes = static_cast<std::uint32_t>(words.size()) * 2;
  // The low byte of a word comes first: 0x1234 gives 0x34 at the even address and 0x12 at the odd
  // one.
  auto byte_at = [this](std::uint32_t a) {
    const std::uint16_t w = words[(a / 2) % words.size()];
    return static_cast<std::uint8_t>((a & 1) != 0 ? w >> 8 : w);
  };
  if (spi_stage_ == 0) {
    spi_opcode_ = byte;
    spi_address_bytes_ = 0;
    // One address byte reaches only 256 bytes, so opcode bit 3 carries the ninth address bit: 0x0B
    // reads from 0x100 upwards.
    spi_byte_address_ = (spi_address_bits == 8 && (byte & 0x08) != 0) ? 0x100 : 0;
    if (byte == 0x06) spi_wel_ = true;
    if (byte == 0x05) {
      out_shift_ = 0;  // never busy
      out_left_ = 8;
    }
    // Opcodes that take no address stay in stage 0, so a further byte in the same transaction is
    // taken as a new opcode.
    if ((byte & ~0x08u) == 0x03 || (byte & ~0x08u) == 0x02) spi_stage_ = 1;
    return;
  }
  if (spi_stage_ == 1) {
    // The high address byte comes first: with 16 bits the first byte is shifted by 8 and the
    // second by 0. The OR keeps the 0x100 taken from the opcode.
    spi_byte_address_ |= static_cast<std::uint32_t>(byte) << (8 * (spi_address_bits / 8 - 1 - spi_address_bytes_));
    if (++spi_address_bytes_ < spi_address_bits / 8) return;
    spi_stage_ = 2;
    if ((spi_opcode_ & ~0x08u) == 0x03) {
      // Stream bytes from the address on; each is sent most significant bit first.
      out_shift_ = 0;
      out_left_ = 0;
      // Four bytes are made ready now, because the very next clock already has to deliver the
      // first data bit.
      std::uint32_t stream = 0;
      for (int i = 0; i < 4; ++i) stream = stream << 8 | byte_at((spi_byte_address_ + i) % bytes);
      out_shift_ = stream;
      out_left_ = 32;
      spi_byte_address_ += 4;
    }
    return;
  }
  // Without write enable the byte is logged but not stored.
  if ((spi_opcode_ & ~0x08u) == 0x02 && spi_wel_) {
    const std::uint32_t a = spi_byte_address_ % bytes;
    std::uint16_t& w = words[a / 2];
    w = (a & 1) != 0 ? static_cast<std::uint16_t>((w & 0x00FF) | byte << 8)
                     : static_cast<std::uint16_t>((w & 0xFF00) | byte);
    // Addresses wrap inside the page.
    const std::uint32_t page = spi_byte_address_ / spi_page_bytes * spi_page_bytes;
    // With 8-byte pages, address 15 is followed by 8, not 16.
    spi_byte_address_ = page + (spi_byte_address_ + 1 - page) % spi_page_bytes;
  }
  // Adds the next byte while the last one is still waiting to go out, so a read can run on without
  // a gap and wraps at the end of the part.
  if ((spi_opcode_ & ~0x08u) == 0x03 && out_left_ <= 8) {
    out_shift_ = (out_shift_ << 8 | byte_at(spi_byte_address_ % bytes)) & 0xFFFFFFFF;
    out_left_ += 8;
    ++spi_byte_address_;
  }
}

void FakeDevice::MicrowireBit(bool bit) {
  if (out_left_ > 0) {
    --out_left_;
    data_out_ = ((out_shift_ >> out_left_) & 1) != 0;
    return;
  }
  // Zeros before the start bit are skipped, and the start bit itself is not part of the logged
  // command.
  if (!mw_started_) {
    if (bit) {
      mw_started_ = true;
      microwire.push_back({0, 0});
    }
    return;
  }
  mw_bits_ = mw_bits_ << 1 | (bit ? 1u : 0u);
  ++mw_count_;
  // Updated on every clock, so a command that is broken off stays in the log with the bits it got.
  microwire.back() = {mw_bits_, mw_count_};
  const unsigned a = microwire_address_bits;
  // The opcode is the first two bits after the start bit. It is only meaningful at the two lengths
  // tested below; the check for two bits keeps the shift count from wrapping.
  const std::uint32_t op = mw_count_ >= 2 ? (mw_bits_ >> (mw_count_ - 2)) & 3 : 0;
  if (mw_count_ == 2 + a) {
    // With 6 address bits, reading word 5 arrives as 0x85: opcode 2, address 5.
    const std::uint32_t address = mw_bits_ & ((1u << a) - 1);
    if (op == 2) {  // read: the word follows on the next clocks
      out_shift_ = words[address % words.size()];
      out_left_ = 16;
    } else if (op == 0) {
      // Under opcode 0 the top two address bits select the action: 3 enables writes, 0 disables
      // them, and 1 and 2 change nothing.
      const std::uint32_t sub = (address >> (a - 2)) & 3;
      if (sub == 3) microwire_write_enabled = true;
      if (sub == 0) microwire_write_enabled = false;
    }
  } else if (mw_count_ == 2 + a + 16 && op == 1) {
    // With 6 address bits, writing 0x1234 to word 5 arrives as 0x451234; the upper part 0x45
    // masked with 0x3F gives 5.
    const std::uint32_t address = (mw_bits_ >> 16) & ((1u << a) - 1);
    if (microwire_write_enabled) words[address % words.size()] = static_cast<std::uint16_t>(mw_bits_);
  }
}

// ---- the model ----

ModelDevice::ModelDevice(const sim::TolvaModelConfig& config)
    : model_(std::make_shared<sim::TolvaModel>(config)) {}

ModelDevice::~ModelDevice() = default;

std::uint32_t ModelDevice::Read(std::uint32_t offset) {
  return static_cast<std::uint32_t>(model_->Read(0, offset, 4));
}

void ModelDevice::Write(std::uint32_t offset, std::uint32_t value) { model_->Write(0, offset, 4, value); }

// ---- record and log ----

Record::Record(Device& device, std::uint16_t device_id) {
  hw.back = device.handle();
  // Set-up refuses a null hw_addr, so it points at a member of this same object. A copied Record
  // would still point into the original.
  hw.hw_addr = &hw_addr_target;
  hw.device_id = device_id;
}

void LoggedTest::SetUp() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("ombel_") + test->test_suite_name() + "_" + test->name() + "_" +
                     std::to_string(::getpid()) + ".log";
  // Parameterised tests have slashes in their names, which would otherwise be read as directories.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  path_ = (std::filesystem::path(::testing::TempDir()) / name).string();
  _OxaResetDebugState();
  // Removes a file left under the same name, so Logged cannot match text from an earlier run.
  std::filesystem::remove(path_);
  ASSERT_EQ(OxaOpenDebugLogFile(path_.c_str()), OXA_SUCCESS);
  OxaSetDebugPrintMask(kCapturedMasks);
}

void LoggedTest::TearDown() {
  _OxaResetDebugState();
  std::filesystem::remove(path_);
}

// Reads the whole file afresh and consumes nothing, so one message can satisfy several calls. A
// file that cannot be opened counts as empty.
bool LoggedTest::Logged(const std::string& text) {
  std::ifstream in(path_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

}  // namespace ombel_test
