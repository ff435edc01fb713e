// The 40G hardware code against a small register-level stand-in: a register
// file, Shadow RAM behind the SRCTL registers, and a firmware that serves the
// send ring when the tail register is written. Time is virtual: every delay
// the code asks for is added up instead of slept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// The descriptor and buffer are copied before the handler changes them, so tests that look at a
// Command see what the code sent, never the answer written over it.
struct Command {
  FJELK_AQ_DESC desc;
  std::vector<std::uint8_t> buffer;
};

// What the firmware does with one command: fill the answer; false leaves it
// unanswered (the head does not move).
using Handler = std::function<bool(FJELK_AQ_DESC& desc, std::uint8_t* buffer)>;

// Registers live in a map, so one that was never set reads as 0 and no test has to list them all.
// Values a test puts straight into regs have no side effects and do not appear in writes; what
// goes through FakeWrite does both.
struct Device {
  std::map<std::uint32_t, std::uint32_t> regs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  std::vector<std::uint16_t> sram = std::vector<std::uint16_t>(0x8000, 0);
  std::vector<Command> commands;
  std::uint64_t virtual_us = 0;
  Handler handler;
  std::map<std::uint16_t, std::uint16_t> c45;  // clause-45 register -> value (one device)
  std::map<std::uint16_t, std::uint16_t> c22;
  // A clause-45 access takes two commands: the first latches the register number here, the second
  // reads or writes the register it names.
  std::uint16_t c45_address = 0;
};

// The service callbacks are plain functions without captures, so they find their device through
// this pointer. SetUp sets it and TearDown clears it, which allows one live fixture at a time.
Device* g_device = nullptr;

// There are two send rings, with tails at 0x80400 and 0x80440. Tests that set tools_aq work on the
// second one, which is why they poke 0x80240 and 0x80040.
bool IsAsqTail(std::uint32_t offset) { return offset == 0x80400 || offset == 0x80440; }

// Runs inside the tail write, so an answered command is already complete when the write returns.
// The registers of a set lie 0x100 apart: base low, base high, length, head, tail. For tail
// 0x80440 that gives base 0x80040, length 0x80240 and head 0x80340.
void ServeRing(Device& d, std::uint32_t tail_reg, std::uint32_t tail) {
  const std::uint32_t base = tail_reg - 0x400;  // ATQBAL of the same set
  const std::uint64_t ring = d.regs[base] | (static_cast<std::uint64_t>(d.regs[base + 0x100]) << 32);
  // The low ten bits hold the number of entries; whatever else is set in the length register must
  // not reach the modulo below.
  const std::uint32_t count = d.regs[base + 0x200] & 0x3FF;
  std::uint32_t head = d.regs[base + 0x300];
  auto* descs = reinterpret_cast<FJELK_AQ_DESC*>(static_cast<std::uintptr_t>(ring));
  // A count of 0 means the ring is not set up. Stopping there keeps the loop from using a null
  // ring and from dividing by zero when the tail is written during setup or shutdown.
  while (head != tail && count != 0) {
    FJELK_AQ_DESC& desc = descs[head];
    std::uint8_t* buffer = nullptr;
    Command seen{desc, {}};
    if (desc.flags & FJELK_AQ_FLAG_BUF) {
      // The address is split with its high half at byte 24 and its low half at byte 28. It can be
      // cast straight to a pointer because AllocateDma reports the virtual address as the physical
      // one.
      const std::uint64_t pa = (static_cast<std::uint64_t>(fjelk_desc_get32(&desc, 24)) << 32) |
                               fjelk_desc_get32(&desc, 28);
      buffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(pa));
      // The length is taken here because a handler may overwrite datalen with the size of its
      // answer.
      seen.buffer.assign(buffer, buffer + desc.datalen);
    }
    // Recording comes before the handler, so an unanswered command is counted too. As its head
    // stays put, a later tail write can serve and record the same slot again; keep this in mind
    // when counting commands with a silent handler.
    d.commands.push_back(seen);
    if (d.handler && !d.handler(desc, buffer)) return;
    head = (head + 1) % count;
    // The head is stored after each command, not once at the end, so a handler that refuses a
    // later command still leaves the earlier ones completed.
    d.regs[base + 0x300] = head;
  }
}

// Reads go to the register map except for two registers that must look alive: the timer follows
// virtual time, and the Shadow RAM control register reads as done at once. Reading does not
// advance the clock; delays do.
std::uint32_t FakeRead(FJELK_HW*, std::uint32_t offset) {
  Device& d = *g_device;
  if (offset == FJELK_GLVFGEN_TIMER) return static_cast<std::uint32_t>(d.virtual_us);
  // The done bit is added to the returned value and not stored, so the register keeps exactly what
  // the code wrote.
  if (offset == FJELK_GLNVM_SRCTL) return d.regs[offset] | FJELK_GLNVM_SRCTL_DONE;
  return d.regs[offset];
}

// Logs and stores the value, then carries out the side effects before returning. Code that polls
// for completion therefore finds the result on its first read, unless a handler or a replaced read
// callback withholds it.
void FakeWrite(FJELK_HW*, std::uint32_t offset, std::uint32_t value) {
  Device& d = *g_device;
  d.writes.emplace_back(offset, value);
  d.regs[offset] = value;
  if (IsAsqTail(offset)) ServeRing(d, offset, value);
  if (offset == FJELK_GLNVM_SRCTL && (value & FJELK_GLNVM_SRCTL_START)) {
    // The word number starts at bit 14 and the data comes back in the upper half of SRDATA.
    // Reading word 0x7FFF holding 0xBEEF leaves 0xBEEF0000 there.
    const std::uint32_t word = (value >> 14) & 0xFFFF;
    d.regs[FJELK_GLNVM_SRDATA] = static_cast<std::uint32_t>(d.sram[word]) << 16;
  }
  // Bit 30 starts an MDIO command in one of the registers from 0x8818C up, and its data register
  // lies 0x10 higher. Bit 31 selects the clause-45 branch, bits 26 and 27 the operation. The PHY
  // address bits are not looked at, so any address reaches the same registers.
  if (offset >= 0x8818C && offset < 0x8819C && (value & 0x40000000u)) {
    const std::uint32_t data_reg = offset + 0x10;
    const std::uint32_t op = (value >> 26) & 3;
    if (value & 0x80000000u) {
      if (op == 0) d.c45_address = static_cast<std::uint16_t>(value);
      if (op == 1) d.c45[d.c45_address] = static_cast<std::uint16_t>(d.regs[data_reg]);
      // Read data is returned in the upper half of the data register, while write data is taken
      // from the lower half. Mixing the two halves up would make a write followed by a read return
      // 0.
      if (op == 3) d.regs[data_reg] = static_cast<std::uint32_t>(d.c45[d.c45_address]) << 16;
    } else {
      // Clause 22 has no address step: the register number travels in bits 16 to 20 of the same
      // command, and reading is operation 2 instead of 3.
      const std::uint16_t reg = (value >> 16) & 0x1F;
      if (op == 1) d.c22[reg] = static_cast<std::uint16_t>(d.regs[data_reg]);
      if (op == 2) d.regs[data_reg] = static_cast<std::uint32_t>(d.c22[reg]) << 16;
    }
    // Clearing the start bit reports completion. Left set, it would look like a command still
    // running, which is the state MdioBusyBitTimesOut forces.
    d.regs[offset] = value & ~0x40000000u;
  }
}

// Physical and virtual address are the same here, which is what lets ServeRing follow the
// addresses found in registers and descriptors. The memory comes from aligned_alloc, so
// FakeFreeDma can return it with free.
void* AllocateDma(FJELK_HW*, std::uint32_t size, std::uint32_t alignment, std::uint64_t* pa) {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 4097
  // bytes at alignment 4096 become 8192.
  void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  std::memset(p, 0, size);
  *pa = reinterpret_cast<std::uintptr_t>(p);
  return p;
}

void FakeFreeDma(FJELK_HW*, void* va) { std::free(va); }

void FakeDelay(std::uint32_t us) { g_device->virtual_us += us; }

// Answers every command with success and a Shadow RAM behind the NVM read.
bool DefaultFirmware(Device& d, FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
  desc.retval = 0;
  desc.flags |= 0x3;  // done and complete
  // The version answer sits in bytes 24 to 31 and reports firmware 6.1 with API 1.9. That API
  // version is what gives the feature flags 0xFE in the bring-up test, so changing it shifts what
  // other tests run with.
  if (desc.opcode == 0x0001) {
    fjelk_desc_put16(&desc, 24, 6);
    fjelk_desc_put16(&desc, 26, 1);
    fjelk_desc_put16(&desc, 28, 1);
    fjelk_desc_put16(&desc, 30, 9);
  }
  if (desc.opcode == 0x0701 && buffer != nullptr) {
    // The command carries its offset at byte 20 and its length at byte 18, both in bytes, while
    // sram is indexed in words.
    const std::uint32_t offset = fjelk_desc_get32(&desc, 20) / 2;
    const std::uint32_t words = fjelk_desc_get16(&desc, 18) / 2;
    // A range past the end is answered with an error code but still counts as answered, so the
    // sender gets a status and not a timeout.
    if (offset + words > d.sram.size()) {
      desc.retval = FJELK_AQ_RC_EIO;
      return true;
    }
    for (std::uint32_t i = 0; i < words; ++i) {
      // Words are laid out low byte first, whatever the byte order of the host.
      buffer[2 * i] = static_cast<std::uint8_t>(d.sram[offset + i]);
      buffer[2 * i + 1] = static_cast<std::uint8_t>(d.sram[offset + i] >> 8);
    }
  }
  return true;
}

// SetUp installs the fake device and services but leaves the queues down, so a test can change
// hw_, the registers or the handler before it calls BringUp or the init functions itself.
class FjelkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_device = &device_;
    OxaEnableUserMapping();
    FJELK_OS_SERVICES services = {};
    services.read_register = FakeRead;
    services.write_register = FakeWrite;
    services.allocate_dma = AllocateDma;
    services.free_dma = FakeFreeDma;
    services.delay_microseconds = FakeDelay;
    fjelk_set_os_services(&services);
    device_.handler = [this](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
      return DefaultFirmware(device_, desc, buffer);
    };
    // This size has to agree with the 0x8000 words of Device::sram; the bring-up test expects
    // sr_size to come out as exactly that.
    device_.regs[FJELK_GLNVM_GENS] = 6u << 5;  // 32 K words
    device_.regs[FJELK_GLNVM_FLA] = FJELK_GLNVM_FLA_LOCKED;
    hw_.back = reinterpret_cast<OXA_ADAPTER_HANDLE>(&device_);
    hw_.vendor_id = OXA_MAKER_VENDOR_ID;
    hw_.device_id = FJELK_DEV_ID_DERVOSK_SFP;
    // Several tests depend on these sizes: 32 entries leave 31 usable slots, and 4096 bytes is the
    // limit that the 4097-byte send and the 0xFFFF-byte event run into.
    hw_.aq.num_arq_entries = 32;
    hw_.aq.num_asq_entries = 32;
    hw_.aq.arq_buf_size = 4096;
    hw_.aq.asq_buf_size = 4096;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      // Names of parameterised tests contain a slash, as in ExcludedAreasAndCountedWords/0, which
      // would otherwise point the path into a directory that does not exist.
      if (c == '/') c = '_';
    }
    // The process id and the test name keep test processes running side by side from writing to
    // one another's log.
    log_path_ = std::filesystem::temp_directory_path() /
                ("fjelk_hw_" + std::to_string(::getpid()) + "_" + name + ".log");
    _OxaResetDebugState();
    OxaSetDebugPrintMask(FJELK_DEBUG_MESSAGES);
    ASSERT_EQ(OxaOpenDebugLogFile(log_path_.c_str()), 0u);
  }

  // The order matters. The queues go down first because their register writes and frees pass
  // through the fake services, which follow g_device; only then are the services, the log file and
  // the pointer taken away.
  void TearDown() override {
    fjelk_shutdown_asq(&hw_);
    fjelk_shutdown_arq(&hw_);
    fjelk_set_os_services(nullptr);
    OxaDisableUserMapping();
    _OxaResetDebugState();
    std::filesystem::remove(log_path_);
    g_device = nullptr;
  }

  // Rereads the whole file on each call, so a search also finds messages from earlier steps of the
  // same test.
  std::string Log() {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Forgets the commands and writes of the bring-up, so a test counts its own from zero. Virtual
  // time is not reset, which is why tests that measure a duration note a start value first. Shadow
  // RAM words read during init must be set before this call.
  void BringUp() {
    ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
    ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
    device_.commands.clear();
    device_.writes.clear();
  }

  // Puts a valid checksum into word 0x3F of the device's Shadow RAM.
  void SealShadowRam(std::uint16_t vpd, std::uint16_t alt) {
    // The two pointer words are stored before summing because they are themselves part of the
    // checksum; setting them afterwards would make the seal wrong.
    device_.sram[0x2F] = vpd;
    device_.sram[0x3E] = alt;
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i < device_.sram.size(); ++i) {
      // Left out are the checksum word itself and 512 words from each pointer. A word that lies in
      // both areas is skipped once, so equal or overlapping areas need no special case.
      if (i == 0x3F || (i >= vpd && i < vpd + 512u) || (i >= alt && i < alt + 512u)) continue;
      sum = static_cast<std::uint16_t>(sum + device_.sram[i]);
    }
    // The stored word makes the 16-bit sum of all counted words plus itself equal 0xBABA. With a
    // sum of 0xBDFD, for example, the subtraction wraps and stores 0xFCBD.
    device_.sram[0x3F] = static_cast<std::uint16_t>(0xBABA - sum);
  }

  Device device_;
  FJELK_HW hw_ = {};
  std::filesystem::path log_path_;
};

TEST(FjelkDescriptor, DefaultDirectDescriptorBytes) {
  FJELK_AQ_DESC desc;
  // The 0xEE fill makes any byte the function forgets to set show up in the comparison.
  std::memset(&desc, 0xEE, sizeof(desc));
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0001);
  // The first 16-bit word is 0x2000 and the second is the opcode, both low byte first; the
  // remaining 28 bytes must be zero.
  std::uint8_t expected[32] = {0x00, 0x20, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(&desc, expected, sizeof(expected)), 0);
}

TEST(FjelkFlags, FeatureFlagsFromApiVersion) {
  struct Case { FJELK_MAC_TYPE mac; std::uint16_t major, minor; std::uint64_t flags; };
  // Flags build up with the API version and differ by MAC type: going from 1.5 to 1.7 adds 0x16 on
  // a Dervosk. The 2.0 row catches a comparison of the minor number alone, since 2.0 must count as
  // newer than 1.9.
  const Case cases[] = {
      {FJELK_MAC_DERVOSK, 1, 4, 0x0},     {FJELK_MAC_DERVOSK, 1, 5, 0x8},
      {FJELK_MAC_DERVOSK, 1, 7, 0x1E},    {FJELK_MAC_DERVOSK, 1, 9, 0xFE},
      {FJELK_MAC_ROSKIM, 1, 4, 0x9},      {FJELK_MAC_ROSKIM, 1, 6, 0x19},
      {FJELK_MAC_ROSKIM, 2, 0, 0xF9},
  };
  for (const Case& c : cases) {
    FJELK_HW hw = {};
    // Starting with bits set proves that the flags are computed afresh and not merely added to.
    hw.flags = 0xFFFF;
    hw.mac_type = c.mac;
    hw.aq.api_maj_ver = c.major;
    hw.aq.api_min_ver = c.minor;
    fjelk_set_hw_flags(&hw);
    EXPECT_EQ(hw.flags, c.flags) << c.mac << " " << c.major << "." << c.minor;
  }
}

TEST(FjelkPtype, TableIsSelfConsistent) {
  EXPECT_EQ(fjelk_internally_validate_ptype_table(), 256u);
  const std::uint32_t* table = fjelk_ptype_table();
  // Each entry carries its own index in the low byte and its description above it, so entry 22
  // reads 0x800B16. Entries 25 and 200 have no description bits and equal their bare index.
  EXPECT_EQ(table[22], (0x00800Bu << 8) | 22);
  EXPECT_EQ(table[88], (0x00800Fu << 8) | 88);
  EXPECT_EQ(table[89], (0x008007u << 8) | 89);
  EXPECT_EQ(table[153], (0x00D147u << 8) | 153);
  EXPECT_EQ(table[25], 25u);
  EXPECT_EQ(table[200], 200u);
}

TEST_F(FjelkTest, BringUpReadsVersionsAndNvmIdentity) {
  device_.sram[0x18] = 0x0612;
  device_.sram[0x2D] = 0x1234;
  device_.sram[0x2E] = 0x8000;
  BringUp();
  EXPECT_EQ(hw_.mac_type, FJELK_MAC_DERVOSK);
  EXPECT_EQ(hw_.aq.fw_maj_ver, 6);
  EXPECT_EQ(hw_.aq.api_min_ver, 9);
  EXPECT_EQ(hw_.nvm.sr_size, 0x8000);
  EXPECT_EQ(hw_.nvm.version, 0x0612);
  // The identity is put together from two words, 0x2D as the low half and 0x2E as the high half.
  EXPECT_EQ(hw_.nvm.eetrack, 0x80001234u);
  EXPECT_EQ(hw_.flags, 0xFEu);
}

TEST_F(FjelkTest, VersionAnsweredOnThirdTryCostsTwoWaits) {
  int asked = 0;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    // The counter moves only for the version command, so other commands of the bring-up cannot
    // disturb the count.
    if (desc.opcode == 0x0001 && ++asked < 3) return false;
    return DefaultFirmware(device_, desc, buffer);
  };
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  const std::uint64_t start = device_.virtual_us;
  ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(asked, 3);
  // Two unanswered commands of 0.5 s each plus two 100 ms waits.
  EXPECT_GE(device_.virtual_us - start, 2 * 500000u + 2 * 100000u);
  // The upper limit leaves 50 ms of slack, so a further 100 ms wait or a third timed-out command
  // would be noticed.
  EXPECT_LT(device_.virtual_us - start, 2 * 500000u + 2 * 100000u + 50000u);
}

// With no answer at all the init must give up and undo its own work: both counts return to 0, and
// the shutdown calls in TearDown then meet queues that are already down.
TEST_F(FjelkTest, SilentFirmwareTimesOutAndShutsBothQueues) {
  device_.handler = [](FJELK_AQ_DESC&, std::uint8_t*) { return false; };
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(fjelk_init_adminq(&hw_), FJELK_ERR_ADMIN_QUEUE_TIMEOUT);
  EXPECT_EQ(hw_.aq.asq.count, 0);
  EXPECT_EQ(hw_.aq.arq.count, 0);
  EXPECT_NE(Log().find("AQTX: Writeback timeout.\n"), std::string::npos);
}

TEST_F(FjelkTest, NewerApiMajorRefusedUnlessBypassed) {
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    // Byte 28 is the API major version. DefaultFirmware fills in 1 first, so the override has to
    // come after it.
    if (desc.opcode == 0x0001) fjelk_desc_put16(&desc, 28, 2);
    return true;
  };
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(fjelk_init_adminq(&hw_), FJELK_ERR_FIRMWARE_API_VERSION);
  EXPECT_EQ(hw_.aq.asq.count, 0);
  // The second init runs on the same hw_, so it also shows that the refused one left a state from
  // which the queues can be brought up again.
  hw_.api_check_bypass = 1;
  EXPECT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
}

TEST_F(FjelkTest, ZeroBufferSizeRefusedBeforeAnyWrite) {
  hw_.aq.arq_buf_size = 0;
  EXPECT_EQ(fjelk_init_adminq(&hw_), FJELK_ERR_CONFIG);
  EXPECT_TRUE(device_.writes.empty());
}

// 4097 is one byte more than asq_buf_size. The refusal has to come before the tail is written,
// since the device would otherwise copy more than a slot holds.
TEST_F(FjelkTest, OversizedBufferRefusedWithoutRegisterWrite) {
  BringUp();
  std::vector<std::uint8_t> buffer(4097);
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0701);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, buffer.data(), 4097, nullptr),
            FJELK_ERR_INVALID_SIZE);
  EXPECT_TRUE(device_.writes.empty());
  EXPECT_TRUE(device_.commands.empty());
}

TEST_F(FjelkTest, FullRingKeepsOneSlotEmpty) {
  BringUp();
  device_.handler = [](FJELK_AQ_DESC&, std::uint8_t*) { return false; };
  FJELK_ASQ_CMD_DETAILS details = {};
  // An asynchronous send returns without waiting for the answer, which lets the ring fill although
  // nothing is ever completed.
  details.async = true;
  for (int i = 0; i < 31; ++i) {
    FJELK_AQ_DESC desc;
    fjelk_fill_default_direct_cmd_desc(&desc, 0x0001);
    ASSERT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, &details), FJELK_SUCCESS) << i;
  }
  // With 32 slots and the head at 0, a 32nd command would move the tail round to 0 as well. Equal
  // head and tail mean an empty ring, so the last slot must stay unused.
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0001);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, &details), FJELK_ERR_ADMIN_QUEUE_FULL);
  EXPECT_NE(Log().find("AQTX: Error queue is full.\n"), std::string::npos);
}

TEST_F(FjelkTest, FirmwareReturnCodesMapOnLowByte) {
  BringUp();
  struct Case { std::uint16_t retval; FJELK_STATUS status; std::uint32_t last; };
  for (const Case& c : {Case{0x0100, FJELK_SUCCESS, 0}, Case{0x010C, FJELK_ERR_NOT_READY, 12},
                        Case{0x0008, FJELK_ERR_ADMIN_QUEUE_ERROR, 8}}) {
    // The handler sets neither the done nor the complete flag, so these sends finish on the moved
    // head alone. Only the low byte of the code counts: 0x0100 is success and 0x010C is 12, busy.
    device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t*) {
      desc.retval = c.retval;
      return true;
    };
    FJELK_AQ_DESC desc;
    fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
    EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, nullptr), c.status) << c.retval;
    EXPECT_EQ(hw_.aq.asq_last_status, c.last);
  }
}

TEST_F(FjelkTest, LargeBufferFlagAbove512Bytes) {
  BringUp();
  // An element takes 16 bytes, so 32 of them make exactly 512 and stay without the large-buffer
  // flag, while 33 make 528 and need it.
  std::vector<std::uint8_t> list(33 * 16, 0);
  ASSERT_EQ(fjelk_aq_add_macvlan(&hw_, 5, list.data(), 32, nullptr), FJELK_SUCCESS);
  ASSERT_EQ(fjelk_aq_add_macvlan(&hw_, 5, list.data(), 33, nullptr), FJELK_SUCCESS);
  ASSERT_EQ(device_.commands.size(), 2u);
  EXPECT_EQ(device_.commands[0].desc.flags & FJELK_AQ_FLAG_LB, 0);
  EXPECT_EQ(device_.commands[1].desc.flags & FJELK_AQ_FLAG_LB, FJELK_AQ_FLAG_LB);
  EXPECT_EQ(device_.commands[1].desc.flags & (FJELK_AQ_FLAG_BUF | FJELK_AQ_FLAG_RD),
            FJELK_AQ_FLAG_BUF | FJELK_AQ_FLAG_RD);
  // The VSI number 5 is sent with bit 15 set beside it.
  EXPECT_EQ(fjelk_desc_get16(&device_.commands[1].desc, 18), 0x8005);
}

// The offset must fit in 24 bits, so 0xFFFFFF is the last one sent. Its result is ignored because
// it lies far beyond the 0x8000 words of Shadow RAM and the device answers it with an error.
TEST_F(FjelkTest, NvmReadOffsetLimit) {
  BringUp();
  std::uint16_t word = 0;
  EXPECT_EQ(fjelk_aq_read_nvm(&hw_, 0, 0x1000000, 2, &word, true, nullptr), FJELK_ERR_PARAM);
  EXPECT_TRUE(device_.commands.empty());
  (void)fjelk_aq_read_nvm(&hw_, 0, 0xFFFFFF, 2, &word, true, nullptr);
  ASSERT_EQ(device_.commands.size(), 1u);
  EXPECT_EQ(fjelk_desc_get32(&device_.commands[0].desc, 20), 0xFFFFFFu);
}

TEST_F(FjelkTest, AqRunReadSplitsAtSectorBoundary) {
  BringUp();
  for (std::uint32_t i = 0; i < 16; ++i) device_.sram[2040 + i] = static_cast<std::uint16_t>(0x100 + i);
  std::uint16_t words[10] = {};
  // Words 2044 to 2053 cross the boundary at 2048. The single-command read refuses such a range
  // without sending anything; splitting is the job of the buffer read below.
  EXPECT_EQ(fjelk_read_nvm_aq(&hw_, 0, 2044, 10, words, true), FJELK_ERR_NVM);
  EXPECT_TRUE(device_.commands.empty());
  std::uint16_t count = 10;
  ASSERT_EQ(fjelk_read_nvm_buffer_aq(&hw_, 2044, &count, words), FJELK_SUCCESS);
  EXPECT_EQ(count, 10);
  ASSERT_EQ(device_.commands.size(), 2u);
  // The first piece covers the 4 words up to the boundary, 8 bytes, and the second the other 6, 12
  // bytes from byte offset 4096. Bit 0 of byte 16 marks the last command and may be set on the
  // second piece alone.
  EXPECT_EQ(fjelk_desc_get16(&device_.commands[0].desc, 18), 8);
  EXPECT_EQ(fjelk_desc_get8(&device_.commands[0].desc, 16) & 1, 0);
  EXPECT_EQ(fjelk_desc_get32(&device_.commands[1].desc, 20), 2048u * 2);
  EXPECT_EQ(fjelk_desc_get16(&device_.commands[1].desc, 18), 12);
  EXPECT_EQ(fjelk_desc_get8(&device_.commands[1].desc, 16) & 1, 1);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(words[i], 0x104 + i);
}

TEST_F(FjelkTest, RunReadFailingInSecondPieceReportsFirstPiece) {
  BringUp();
  int reads = 0;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    if (desc.opcode == 0x0701 && ++reads == 2) desc.retval = 5;
    return true;
  };
  std::uint16_t words[10];
  std::uint16_t count = 10;
  EXPECT_EQ(fjelk_read_nvm_buffer_aq(&hw_, 2044, &count, words), FJELK_ERR_ADMIN_QUEUE_ERROR);
  // On failure count tells the caller how many words are valid: the 4 of the first piece, not the
  // 10 asked for.
  EXPECT_EQ(count, 4);
}

// The limit is tested from both sides: word 0x8000 is refused before any register is touched, and
// 0x7FFF, the last one, is read.
TEST_F(FjelkTest, SrctlReadBeyondShadowRamTouchesNothing) {
  BringUp();
  std::uint16_t word = 0;
  EXPECT_EQ(fjelk_read_nvm_word_srctl(&hw_, 0x8000, &word), FJELK_ERR_PARAM);
  EXPECT_TRUE(device_.writes.empty());
  device_.sram[0x7FFF] = 0xBEEF;
  EXPECT_EQ(fjelk_read_nvm_word_srctl(&hw_, 0x7FFF, &word), FJELK_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
}

// The parameter chooses the access path: true switches on the admin-queue flag, false leaves the
// flags as the bring-up set them. Both must give the same checksum results.
class FjelkChecksumTest : public FjelkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FjelkChecksumTest, ExcludedAreasAndCountedWords) {
  BringUp();
  if (GetParam()) hw_.flags |= FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE;
  for (std::uint32_t i = 0; i < device_.sram.size(); ++i) {
    // The value changes with the position, so a shifted range or a skipped word alters the sum,
    // which a constant fill could hide.
    device_.sram[i] = static_cast<std::uint16_t>(i * 7 + 3);
  }
  SealShadowRam(0x1000, 0x3000);
  std::uint16_t checksum = 0;
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, &checksum), FJELK_SUCCESS);
  EXPECT_EQ(checksum, device_.sram[0x3F]);

  device_.sram[0x1000 + 511] ^= 0x5555;  // inside the first excluded area
  device_.sram[0x3000] ^= 0x1111;        // inside the second
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_SUCCESS);

  // The excluded area is 512 words long, so offset 511 is its last word and 512 the first that
  // counts again. The change is taken back below so that the next check sees one fault alone.
  device_.sram[0x1000 + 512] ^= 0x0001;  // just past it
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_ERR_NVM_CHECKSUM);
  device_.sram[0x1000 + 512] ^= 0x0001;
  device_.sram[0x3F] ^= 0x0100;
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, &checksum), FJELK_ERR_NVM_CHECKSUM);
  // Even when the check fails, the caller receives the computed checksum and not the stored one:
  // the two differ by just the bit flipped above.
  EXPECT_EQ(static_cast<std::uint16_t>(checksum ^ 0x0100), device_.sram[0x3F]);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FjelkChecksumTest, ::testing::Bool());

TEST_F(FjelkTest, ChecksumWithEqualPointersExcludesOneArea) {
  BringUp();
  for (std::uint32_t i = 0; i < device_.sram.size(); ++i) device_.sram[i] = 1;
  SealShadowRam(0x2000, 0x2000);
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_SUCCESS);
  // 32768 words, minus word 0x3F and one 512-word area, each counted as 1.
  // 32255 counted words: all 1 except the two pointer words.
  EXPECT_EQ(device_.sram[0x3F], static_cast<std::uint16_t>(0xBABA - (32255 - 2 + 2 * 0x2000)));
}

TEST_F(FjelkTest, BusyResourceRetriedUntilGranted) {
  BringUp();
  int asked = 0;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    // The first three requests are answered with 12, busy, and a remaining hold time of 500 ms at
    // byte 20. The fourth is granted, so at least three 10 ms waits must have passed.
    if (desc.opcode == 0x0008 && ++asked < 4) {
      desc.retval = 12;
      fjelk_desc_put32(&desc, 20, 500);
    }
    return true;
  };
  const std::uint64_t start = device_.virtual_us;
  EXPECT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  EXPECT_EQ(asked, 4);
  EXPECT_GE(device_.virtual_us - start, 3 * 10000u);
  EXPECT_NE(hw_.nvm.hw_semaphore_timeout, 0u);
}

TEST_F(FjelkTest, BusyResourceGivesUpAfterDeadline) {
  BringUp();
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    if (desc.opcode == 0x0008) {
      desc.retval = 12;
      fjelk_desc_put32(&desc, 20, 1000);
    }
    return true;
  };
  EXPECT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_WRITE), FJELK_ERR_NOT_READY);
  // A timeout of 0 records that the semaphore is not held, in contrast to the non-zero value after
  // a successful acquire.
  EXPECT_EQ(hw_.nvm.hw_semaphore_timeout, 0u);
  EXPECT_GE(device_.virtual_us, 18000000u);
  EXPECT_NE(Log().find("NVM acquire timed out, wait 1000 ms"), std::string::npos);
}

TEST_F(FjelkTest, PermissionDeniedRetriedOnceAfterRelease) {
  BringUp();
  int asked = 0;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    // Code 10 is a denial, not a busy answer. The expected reaction is a release, a wait of at
    // least 10 ms and one new request, which the opcodes 0x0008, 0x0009 and 0x0008 below confirm.
    if (desc.opcode == 0x0008 && ++asked == 1) desc.retval = 10;
    return true;
  };
  const std::uint64_t start = device_.virtual_us;
  EXPECT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  ASSERT_EQ(device_.commands.size(), 3u);
  EXPECT_EQ(device_.commands[0].desc.opcode, 0x0008);
  EXPECT_EQ(device_.commands[1].desc.opcode, 0x0009);
  EXPECT_EQ(device_.commands[2].desc.opcode, 0x0008);
  EXPECT_GE(device_.virtual_us - start, 10000u);
}

TEST_F(FjelkTest, CriticalErrorOnToolsSetRecoveredFourTimes) {
  hw_.tools_aq = 1;
  BringUp();
  int sent = 0;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    if (desc.opcode == 0x0002) {
      ++sent;
      // 0x80240 is the length register of the second ring, which tools_aq selects. The error is
      // raised again at each send, so recovery never helps and the limit has to end it: one first
      // send plus four resends make 5.
      device_.regs[0x80240] |= FJELK_AQ_LEN_CRITICAL;
      return false;
    }
    return DefaultFirmware(device_, desc, buffer);
  };
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, nullptr),
            FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR);
  EXPECT_EQ(sent, 5);
}

TEST_F(FjelkTest, CriticalErrorWithForeignOwnerStopsAtOnce) {
  hw_.tools_aq = 1;
  BringUp();
  int sent = 0;
  device_.handler = [&](FJELK_AQ_DESC&, std::uint8_t*) {
    ++sent;
    device_.regs[0x80240] |= FJELK_AQ_LEN_CRITICAL;
    // Once the base register no longer holds this ring's address, the queue belongs to someone
    // else, and recovering it would tear down their ring. So the command is sent once and not
    // again.
    device_.regs[0x80040] = 0x1000;  // another agent's ring
    return false;
  };
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, nullptr),
            FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR);
  EXPECT_EQ(sent, 1);
}

// The recovery gives flash ownership back and takes it again; when the
// firmware answers every release with a critical error, those nested commands
// fail without recoveries of their own, and the four tries of the outer send
// still bound the whole call.
FJELK_HW* g_recovering_hw = nullptr;

TEST_F(FjelkTest, CriticalErrorsInsideARecoveryStartNoRecoveryOfTheirOwn) {
  hw_.tools_aq = 1;
  BringUp();
  g_recovering_hw = &hw_;
  FJELK_OS_SERVICES services = fjelk_get_os_services();
  services.flash_ownership_mode = [](OXA_ADAPTER_HANDLE) -> std::uint32_t { return 2; };
  services.release_flash_ownership = [](OXA_ADAPTER_HANDLE) -> OXA_STATUS {
    // Captureless lambdas cannot reach hw_, hence the global pointer. The release is itself an
    // admin command, so it runs into the critical error while a recovery is already under way.
    fjelk_release_nvm(g_recovering_hw);
    return OXA_SUCCESS;
  };
  services.acquire_flash_ownership = [](OXA_ADAPTER_HANDLE, std::uint8_t) -> OXA_STATUS {
    return fjelk_acquire_nvm(g_recovering_hw, 1) == FJELK_SUCCESS ? OXA_SUCCESS : 0xC86A0A02;
  };
  fjelk_set_os_services(&services);
  int releases = 0;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    if (desc.opcode == 0x0009) {
      ++releases;
      device_.regs[0x80240] |= FJELK_AQ_LEN_CRITICAL;
      return false;
    }
    return DefaultFirmware(device_, desc, buffer);
  };
  auto versions = [&] {
    return std::count_if(device_.commands.begin(), device_.commands.end(),
                         [](const Command& c) { return c.desc.opcode == 0x0001; });
  };
  EXPECT_EQ(fjelk_aq_release_resource(&hw_, FJELK_NVM_RESOURCE_ID, 0, nullptr),
            FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR);
  // Each recovery asks for the firmware version once: four recoveries, none nested.
  EXPECT_EQ(versions(), 4);
  EXPECT_GE(releases, 1 + 4 * 2);  // the first send, then per recovery a nested release and the resend
  // The marker has to be back at 0 when the call returns; the second release below checks that
  // recoveries are possible again.
  EXPECT_EQ(hw_.aq_recovering, 0);
  // A later command recovers again as usual.
  device_.commands.clear();
  EXPECT_EQ(fjelk_aq_release_resource(&hw_, FJELK_NVM_RESOURCE_ID, 0, nullptr),
            FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR);
  EXPECT_EQ(versions(), 4);
  // hw_ ends with the test, so the pointer must not outlive it.
  g_recovering_hw = nullptr;
}

TEST_F(FjelkTest, EventLengthBoundedByCallerBuffer) {
  BringUp();
  // The firmware posts one event of 600 bytes into slot 0.
  auto* ring = static_cast<FJELK_AQ_DESC*>(hw_.aq.arq.desc_buf.va);
  ring[0].opcode = 0x0607;
  ring[0].datalen = 600;
  std::memset(hw_.aq.arq.r_array[0].va, 0xAB, 600);
  // 0x80380 is the head of the receive ring. Moving it to 1 says that the firmware has filled slot
  // 0.
  device_.regs[0x80380] = 1;
  std::vector<std::uint8_t> message(512);
  FJELK_ARQ_EVENT_INFO event = {};
  event.buf_len = 512;
  event.msg_buf = message.data();
  // Starting at 99 shows that the function really writes the pending count, which is 0 once the
  // single event is taken.
  std::uint16_t pending = 99;
  EXPECT_EQ(fjelk_clean_arq_element(&hw_, &event, &pending), FJELK_SUCCESS);
  EXPECT_EQ(event.msg_len, 512);
  EXPECT_EQ(event.desc.opcode, 0x0607);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(fjelk_clean_arq_element(&hw_, &event, &pending), FJELK_ERR_ADMIN_QUEUE_NO_WORK);
  // With no work left the descriptor is cleared, so a caller cannot mistake the previous event for
  // a new one.
  EXPECT_EQ(event.desc.opcode, 0);
}

TEST_F(FjelkTest, EventLengthBoundedBySlotBuffer) {
  BringUp();
  auto* ring = static_cast<FJELK_AQ_DESC*>(hw_.aq.arq.desc_buf.va);
  ring[0].datalen = 0xFFFF;  // more than the 4096-byte slot
  device_.regs[0x80380] = 1;
  // The caller's buffer is as large as the claimed length, so the 4096-byte slot is the one limit
  // left to apply. Without it the copy would read past the slot.
  std::vector<std::uint8_t> message(0xFFFF);
  FJELK_ARQ_EVENT_INFO event = {};
  event.buf_len = 0xFFFF;
  event.msg_buf = message.data();
  EXPECT_EQ(fjelk_clean_arq_element(&hw_, &event, nullptr), FJELK_SUCCESS);
  EXPECT_EQ(event.msg_len, 4096);
}

TEST_F(FjelkTest, CapabilityCountBoundedByBuffer) {
  BringUp();
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    if (desc.opcode == 0x000A) {
      std::memset(buffer, 0, desc.datalen);
      buffer[0] = 0x43;  // MSI-X vectors
      buffer[4] = 64;
      // Elements are 32 bytes long, with the identifier at byte 0, the number at byte 4 and, for
      // the queue entry, the first queue at byte 12. Two of them fill the 64-byte buffer, so the
      // walk must stop there whatever count is claimed.
      buffer[32] = 0x41;  // Rx queue pairs
      buffer[32 + 4] = 16;
      buffer[32 + 12] = 8;
      fjelk_desc_put32(&desc, 20, 1000000);  // far more elements than fit
    }
    return true;
  };
  std::vector<std::uint8_t> buffer(64);
  std::uint16_t needed = 0;
  EXPECT_EQ(fjelk_aq_discover_capabilities(&hw_, buffer.data(), 64, &needed, 0x000A, nullptr),
            FJELK_SUCCESS);
  EXPECT_EQ(hw_.func_caps.num_msix_vectors, 64u);
  EXPECT_EQ(hw_.func_caps.num_rx_qp, 16u);
  EXPECT_EQ(hw_.func_caps.base_queue, 8u);
  EXPECT_EQ(hw_.func_caps.rx_buf_chain_len, 5);
  // An opcode other than the capability lists is refused as a bad parameter.
  EXPECT_EQ(fjelk_aq_discover_capabilities(&hw_, buffer.data(), 64, &needed, 0x000C, nullptr),
            FJELK_ERR_PARAM);
}

TEST_F(FjelkTest, ForeignVendorIsRefused) {
  hw_.vendor_id = 0x1234;
  EXPECT_EQ(fjelk_set_mac_type(&hw_), FJELK_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw_.mac_type, 0u);
  EXPECT_NE(Log().find("found mac: 0, returns: -11"), std::string::npos);
  hw_.vendor_id = OXA_MAKER_VENDOR_ID;
  hw_.device_id = FJELK_DEV_ID_DERVOSK_VF;
  // The register offers port 2, so a port still at 0 shows that nothing was taken from it for a
  // refused device.
  device_.regs[0x1C0480] = 2;
  EXPECT_EQ(fjelk_init_shared_code(&hw_), FJELK_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw_.port, 0);
}

TEST_F(FjelkTest, PfResetWaitsForGlobalResetThenSkipsPfReset) {
  device_.regs[0xB8180] = 3;  // 60 polls at most
  device_.regs[0xB8188] = 1;
  device_.regs[0xB6008] = 0x18;
  FJELK_OS_SERVICES services = fjelk_get_os_services();
  services.read_register = [](FJELK_HW* hw, std::uint32_t offset) {
    // The reset ends at 350 ms of virtual time. Polls come every 100 ms, so the one at 300 ms
    // still sees it and the one at 400 ms does not, which gives the exact total below.
    if (offset == 0xB8188 && g_device->virtual_us >= 350000) g_device->regs[0xB8188] = 0;
    return FakeRead(hw, offset);
  };
  fjelk_set_os_services(&services);
  EXPECT_EQ(fjelk_pf_reset(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(device_.virtual_us, 400000u);
  // A global reset already covers the function, so the function's own reset register must not be
  // written afterwards.
  for (const auto& w : device_.writes) EXPECT_NE(w.first, 0x92400u);
}

TEST_F(FjelkTest, PfResetTimesOutOnEndlessGlobalReset) {
  device_.regs[0xB8180] = 3;
  device_.regs[0xB8188] = 2;
  EXPECT_EQ(fjelk_pf_reset(&hw_), FJELK_ERR_RESET_FAILED);
  // 60 polls of 100 ms make 6 s. The exact comparison works because no bring-up ran and virtual
  // time began at 0.
  EXPECT_EQ(device_.virtual_us, 60 * 100000u);
}

TEST_F(FjelkTest, MdioClause22And45ReachThePhy) {
  BringUp();
  // The access method follows the device id, so changing it after the bring-up is enough to switch
  // between clause 22, clause 45 and no external PHY.
  hw_.device_id = FJELK_DEV_ID_ROSKIM_C22_PHY;
  EXPECT_EQ(fjelk_write_phy_register(&hw_, 0, 9, 3, 0x1234), FJELK_SUCCESS);
  std::uint16_t value = 0;
  EXPECT_EQ(fjelk_read_phy_register(&hw_, 0, 9, 3, &value), FJELK_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  EXPECT_EQ(device_.c22[9], 0x1234);

  hw_.device_id = FJELK_DEV_ID_ROSKIM_C45_PHY;
  EXPECT_EQ(fjelk_write_phy_register(&hw_, 30, 0xC430, 3, 0x0100), FJELK_SUCCESS);
  EXPECT_EQ(fjelk_read_phy_register(&hw_, 30, 0xC430, 3, &value), FJELK_SUCCESS);
  EXPECT_EQ(value, 0x0100);
  EXPECT_EQ(device_.c45[0xC430], 0x0100);

  hw_.device_id = FJELK_DEV_ID_DERVOSK_SFP;
  EXPECT_EQ(fjelk_read_phy_register(&hw_, 30, 0xC430, 3, &value), FJELK_ERR_UNKNOWN_PHY);
}

TEST_F(FjelkTest, MdioBusyBitTimesOut) {
  BringUp();
  FJELK_OS_SERVICES services = fjelk_get_os_services();
  services.read_register = [](FJELK_HW* hw, std::uint32_t offset) {
    // The busy bit reads as set for ever in this one register; all others, the timer among them,
    // still go to FakeRead.
    if (offset == 0x8818C) return 0x40000000u;
    return FakeRead(hw, offset);
  };
  fjelk_set_os_services(&services);
  std::uint16_t value = 0;
  EXPECT_EQ(fjelk_read_phy_register_clause22(&hw_, 1, 1, &value), FJELK_ERR_TIMEOUT);
  EXPECT_NE(Log().find("PHY: Can't write command to external PHY.\n"), std::string::npos);
}

// block_size counts words including the size word itself, and buffer_size is in bytes. The string
// needs 2 * (block_size - 1) + 1 bytes: 6 words hold 10 characters, so 11 bytes are enough and 10
// are not. A block of 1 is an empty string that still needs its terminator.
struct PbaBlockCase {
  std::uint16_t block_size;
  std::uint32_t buffer_size;
  FJELK_STATUS status;
};

class FjelkPbaTest : public FjelkTest, public ::testing::WithParamInterface<PbaBlockCase> {};

TEST_P(FjelkPbaTest, ReadsPbaBlock) {
  BringUp();
  const PbaBlockCase& c = GetParam();
  device_.sram[0x15] = 0xFAFA;
  device_.sram[0x16] = 0x200;
  device_.sram[0x200] = c.block_size;
  const char text[] = "G12345-003";
  for (std::uint32_t i = 0; i + 1 < c.block_size; ++i) {
    // The first character of each pair goes into the high byte, so "G1" is stored as 0x4731. The
    // text has 10 characters, which limits block_size to 6 in the cases below.
    device_.sram[0x201 + i] = static_cast<std::uint16_t>((text[2 * i] << 8) | text[2 * i + 1]);
  }
  // The 0xEE fill means that a missing terminator would lengthen the string and fail the
  // comparison.
  std::vector<std::uint8_t> buffer(c.buffer_size, 0xEE);
  EXPECT_EQ(fjelk_read_pba_string(&hw_, buffer.data(), c.buffer_size), c.status);
  if (c.status == FJELK_SUCCESS) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())),
              std::string(text, 2 * (c.block_size - 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, FjelkPbaTest,
                         ::testing::Values(PbaBlockCase{1, 1, FJELK_SUCCESS},
                                           PbaBlockCase{6, 10, FJELK_ERR_PARAM},
                                           PbaBlockCase{6, 11, FJELK_SUCCESS}));

// Word 0x15 has to be 0xFAFA before word 0x16 may be followed as a pointer; any other value ends
// in an error.
TEST_F(FjelkTest, PbaWithoutFlagWordFails) {
  BringUp();
  device_.sram[0x15] = 0x1234;
  std::uint8_t buffer[16];
  EXPECT_EQ(fjelk_read_pba_string(&hw_, buffer, sizeof(buffer)), FJELK_ERR_NVM);
}

TEST_F(FjelkTest, MediaTypeFromPhyTypeAndMask) {
  hw_.link_info.phy_type = 0x0E;
  hw_.phy_types = 1ull << 20;
  EXPECT_EQ(fjelk_get_media_type(&hw_), 1);
  // For the same PHY type the mask decides, and bit 17 outweighs bit 20, which is still set. Type
  // 0x31 gives 2 with both bits in place.
  hw_.phy_types |= 1ull << 17;
  EXPECT_EQ(fjelk_get_media_type(&hw_), 0);
  hw_.link_info.phy_type = 0x31;
  EXPECT_EQ(fjelk_get_media_type(&hw_), 2);
}

TEST_F(FjelkTest, RxCtlFallsBackToRegisterAfterSixTries) {
  BringUp();
  device_.regs[0x1C0AC0] = 0xCAFE;
  device_.handler = [](FJELK_AQ_DESC& desc, std::uint8_t*) {
    desc.retval = 8;
    return true;
  };
  EXPECT_EQ(fjelk_read_rx_ctl(&hw_, 0x1C0AC0), 0xCAFEu);
  // Code 8 is busy, so the command is tried six times before the register is read directly. With
  // API 1.4 the command is not tried at all.
  EXPECT_EQ(device_.commands.size(), 6u);
  device_.commands.clear();
  hw_.aq.api_min_ver = 4;
  EXPECT_EQ(fjelk_read_rx_ctl(&hw_, 0x1C0AC0), 0xCAFEu);
  EXPECT_TRUE(device_.commands.empty());
}

TEST_F(FjelkTest, DebugDumpSizeBoundedByBuffer) {
  BringUp();
  device_.handler = [](FJELK_AQ_DESC& desc, std::uint8_t*) {
    // The device claims 4000 bytes, but the size reported back may not exceed the 64 the caller
    // provided.
    desc.datalen = 4000;
    return true;
  };
  std::uint8_t buffer[64];
  std::uint16_t size = 0;
  EXPECT_EQ(fjelk_aq_debug_dump(&hw_, 1, 2, 0, sizeof(buffer), buffer, &size, nullptr, nullptr,
                                nullptr),
            FJELK_SUCCESS);
  EXPECT_EQ(size, 64);
}

TEST_F(FjelkTest, PhyCapabilitiesBusyAndIoError) {
  BringUp();
  device_.handler = [](FJELK_AQ_DESC& desc, std::uint8_t*) {
    desc.retval = 8;
    return true;
  };
  FJELK_PHY_ABILITIES abilities;
  EXPECT_EQ(fjelk_aq_get_phy_capabilities(&hw_, false, false, &abilities, nullptr),
            FJELK_ERR_TIMEOUT);
  // Busy is retried up to 500 commands and then becomes a timeout, while code 5 ends at once after
  // a single command.
  EXPECT_EQ(device_.commands.size(), 500u);
  device_.handler = [](FJELK_AQ_DESC& desc, std::uint8_t*) {
    desc.retval = 5;
    return true;
  };
  device_.commands.clear();
  EXPECT_EQ(fjelk_aq_get_phy_capabilities(&hw_, false, false, &abilities, nullptr),
            FJELK_ERR_UNKNOWN_PHY);
  EXPECT_EQ(device_.commands.size(), 1u);
}

}  // namespace

namespace {

// ---- command set: the edge cases of the resource, promiscuous, link-info,
// LED and LPI operations ----

TEST_F(FjelkTest, ResourceRequestBusyKeepsTheTimeOutDeniedLeavesIt) {
  BringUp();
  std::uint16_t answer = 0;
  // The handler sees answer by reference, so each round of the loop changes the reply without
  // installing a new handler.
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    if (desc.opcode == 0x0008) {
      desc.retval = answer;
      fjelk_desc_put32(&desc, 20, 1234);
    }
    return true;
  };
  struct Case {
    std::uint16_t answer;
    FJELK_STATUS status;
    std::uint64_t timeout;
  };
  // The hold time is passed on when the resource is granted or busy, since a waiting caller needs
  // it. In the other cases 0xDEAD must survive. 0x010A counts as 10 because only the low byte is
  // the code.
  for (const Case& c : {Case{0, FJELK_SUCCESS, 1234}, Case{12, FJELK_ERR_NOT_READY, 1234},
                        Case{10, FJELK_ERR_RESOURCE_ACCESS_DENIED, 0xDEAD},
                        Case{0x010A, FJELK_ERR_RESOURCE_ACCESS_DENIED, 0xDEAD},
                        Case{5, FJELK_ERR_ADMIN_QUEUE_ERROR, 0xDEAD}}) {
    answer = c.answer;
    std::uint64_t timeout = 0xDEAD;
    EXPECT_EQ(fjelk_aq_request_resource(&hw_, FJELK_NVM_RESOURCE_ID, 2, 0xF3, &timeout, nullptr), c.status)
        << c.answer;
    EXPECT_EQ(timeout, c.timeout) << c.answer;
  }
  // The recorded copy dates from before the handler ran, so it shows the fields as they were sent.
  const FJELK_AQ_DESC& sent = device_.commands.back().desc;
  EXPECT_EQ(fjelk_desc_get16(&sent, 16), FJELK_NVM_RESOURCE_ID);
  EXPECT_EQ(fjelk_desc_get16(&sent, 18), 2);
  EXPECT_EQ(fjelk_desc_get32(&sent, 24), 0xF3u);  // the SDP number
}

TEST_F(FjelkTest, UnicastPromiscuousFlagsFollowTheApiVersion) {
  BringUp();
  struct Case {
    std::uint16_t api_major, api_minor;
    bool set, rx_only;
    std::uint16_t flags, valid;
  };
  // Bit 0 asks for promiscuous mode and bit 15 limits it to receive. Bit 15 is marked valid from
  // API 1.5 on, even when it is off, and is set only if both set and rx_only are true.
  for (const Case& c : {Case{1, 4, true, true, 0x0001, 0x0001}, Case{1, 5, true, true, 0x8001, 0x8001},
                        Case{2, 0, true, true, 0x8001, 0x8001}, Case{1, 5, true, false, 0x0001, 0x8001},
                        Case{1, 5, false, true, 0x0000, 0x8001}, Case{1, 4, false, true, 0x0000, 0x0001}}) {
    hw_.aq.api_maj_ver = c.api_major;
    hw_.aq.api_min_ver = c.api_minor;
    device_.commands.clear();
    ASSERT_EQ(fjelk_aq_set_vsi_unicast_promiscuous(&hw_, 0x0210, c.set, nullptr, c.rx_only), FJELK_SUCCESS);
    ASSERT_EQ(device_.commands.size(), 1u);
    const FJELK_AQ_DESC& sent = device_.commands[0].desc;
    EXPECT_EQ(sent.opcode, 0x0254);
    EXPECT_EQ(fjelk_desc_get16(&sent, 16), c.flags) << c.api_major << "." << c.api_minor << " " << c.set;
    EXPECT_EQ(fjelk_desc_get16(&sent, 18), c.valid) << c.api_major << "." << c.api_minor << " " << c.set;
    EXPECT_EQ(fjelk_desc_get16(&sent, 20), 0x0210);
  }
}

// On a Dervosk-class function running firmware older than 4.40, PHY type
// 0x0E is recorded as 0x16.
TEST_F(FjelkTest, LinkInfoPhyTypeRuleByClassAndFirmware) {
  BringUp();
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    // Byte 18 of the answer carries the PHY type; the rest of the descriptor stays as
    // DefaultFirmware left it.
    if (desc.opcode == 0x0607) reinterpret_cast<std::uint8_t*>(&desc)[18] = 0x0E;
    return true;
  };
  struct Case {
    FJELK_MAC_TYPE mac;
    std::uint16_t fw_major, fw_minor;
    std::uint32_t phy_type;
  };
  // 4.39 and 4.40 sit on either side of the limit. 3.99 and 5.0 make sure that the major number is
  // compared first: 3.99 is older despite its larger minor number, and 5.0 newer despite its
  // smaller one.
  for (const Case& c : {Case{FJELK_MAC_DERVOSK, 4, 33, 0x16}, Case{FJELK_MAC_DERVOSK, 4, 39, 0x16},
                        Case{FJELK_MAC_DERVOSK, 4, 40, 0x0E}, Case{FJELK_MAC_DERVOSK, 3, 99, 0x16},
                        Case{FJELK_MAC_DERVOSK, 5, 0, 0x0E}, Case{FJELK_MAC_ROSKIM, 4, 33, 0x0E}}) {
    hw_.mac_type = c.mac;
    hw_.aq.fw_maj_ver = c.fw_major;
    hw_.aq.fw_min_ver = c.fw_minor;
    FJELK_LINK_INFO link = {};
    ASSERT_EQ(fjelk_aq_get_link_info(&hw_, true, &link, nullptr), FJELK_SUCCESS);
    EXPECT_EQ(hw_.link_info.phy_type, c.phy_type) << c.fw_major << "." << c.fw_minor;
    EXPECT_EQ(link.phy_type, c.phy_type);
  }
}

TEST_F(FjelkTest, LedModeAbove31IsRefusedAndChangesNothing) {
  BringUp();
  // Each pin has its own 4-byte register, so pin 22 is at 0x88158.
  constexpr std::uint32_t kPin22 = 0x88100 + 4 * 22;
  hw_.func_caps.led[22] = true;
  hw_.port = 1;
  device_.regs[kPin22] = (5u << 12) | 1u;  // owned by port 1, mode 5
  device_.writes.clear();
  // The mode field starts at bit 12 and holds up to 31; a mode of 32 would spill into the bit
  // above it. The message prints the mode in hex, hence 20.
  fjelk_led_set(&hw_, 32, true);
  EXPECT_TRUE(device_.writes.empty());
  EXPECT_EQ(device_.regs[kPin22], (5u << 12) | 1u);
  EXPECT_NE(Log().find("fjelk_led_set: invalid mode passed in 20\n"), std::string::npos);
  fjelk_led_set(&hw_, 31, true);
  // Mode 31 gives 0x1F000, the blink request adds 0x800, and the port number in the low bits must
  // be kept: 0x1F801 in all.
  EXPECT_EQ(device_.regs[kPin22], (31u << 12) | 0x800u | 1u);
  EXPECT_EQ(fjelk_led_get(&hw_), 31u);
}

// Counters that do not clear on read: the total is the count less the
// offset taken modulo 2^32, so a counter that wrapped once still counts on.
TEST_F(FjelkTest, LpiCountersThatWrapKeepCounting) {
  BringUp();
  hw_.device_id = FJELK_DEVICE_ID_PHY_LED;
  hw_.link_info.link_speed = 0x10;
  // Status 4 means the PHY activity is complete. The handler holds it by reference, so the later
  // change to 3 makes the same command report an unfinished one.
  std::uint32_t command_status = 4;
  device_.handler = [&](FJELK_AQ_DESC& desc, std::uint8_t* buffer) {
    DefaultFirmware(device_, desc, buffer);
    if (desc.opcode == 0x0626) {
      fjelk_desc_put32(&desc, 20, command_status);
      fjelk_desc_put32(&desc, 24, 0x10);  // transmit
      fjelk_desc_put32(&desc, 28, 0x30);  // receive
    }
    return true;
  };
  std::uint64_t tx_offset = 0xFFFFFFF0u, tx_total = 99, rx_offset = 0x20, rx_total = 99;
  ASSERT_EQ(fjelk_update_lpi_counters(&hw_, true, &tx_offset, &tx_total, &rx_offset, &rx_total), FJELK_SUCCESS);
  // The transmit count 0x10 less the offset 0xFFFFFFF0 is 0x20 modulo 2^32; a plain 64-bit
  // subtraction would give a huge number. Receive has not wrapped: 0x30 less 0x20 is 0x10.
  EXPECT_EQ(tx_total, 0x20u);
  EXPECT_EQ(rx_total, 0x10u);
  // First reading: the offsets are taken from it.
  ASSERT_EQ(fjelk_update_lpi_counters(&hw_, false, &tx_offset, &tx_total, &rx_offset, &rx_total), FJELK_SUCCESS);
  EXPECT_EQ(tx_offset, 0x10u);
  EXPECT_EQ(rx_offset, 0x30u);
  EXPECT_EQ(tx_total, 0u);
  EXPECT_EQ(rx_total, 0u);
  // A PHY activity that did not complete leaves the totals alone.
  command_status = 3;
  // The 7 serves twice: it must survive the failed reading, and it is the base to which the
  // clear-on-read counters add.
  tx_total = rx_total = 7;
  EXPECT_EQ(fjelk_update_lpi_counters(&hw_, true, &tx_offset, &tx_total, &rx_offset, &rx_total),
            FJELK_ERR_ADMIN_QUEUE_ERROR);
  EXPECT_EQ(tx_total, 7u);
  // Counters that clear on read (any other speed code 0x04) add up.
  hw_.link_info.link_speed = 0x04;
  device_.regs[0x1E43C0] = 5;
  device_.regs[0x1E43A0] = 6;
  ASSERT_EQ(fjelk_update_lpi_counters(&hw_, true, &tx_offset, &tx_total, &rx_offset, &rx_total), FJELK_SUCCESS);
  // The new counts are added to the old totals, 7 + 5 and 7 + 6, and the offsets play no part.
  EXPECT_EQ(tx_total, 12u);
  EXPECT_EQ(rx_total, 13u);
}

}  // namespace
