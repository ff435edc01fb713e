// The 40G hardware code driven against the simulated 40G controller: the
// firmware's behaviour comes from the model and its fault knobs, time is the
// machine's virtual time, and a bus trace records every register write and
// every command descriptor as it is handed to the firmware.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace {

// Build programs this address into the function's first BAR, and BusRead and BusWrite add register
// offsets to it, so a change here moves both sides together.
constexpr std::uint64_t kBar0 = 0xE0000000ull;
constexpr std::uint64_t kMs = 1'000'000;  // virtual nanoseconds per millisecond

// One command as the firmware found it on a send ring.
struct SentCommand {
  // Index into the two tail registers that SnoopSendQueue knows: 0 for the set at 0x80400, 1 for
  // the tools set at 0x80440.
  int queue_set;
  FJELK_AQ_DESC desc;
};

// What the host put on the bus.
struct Bus {
  sim::Machine* machine = nullptr;
  // Filled by the Write callback alone, so registers that a test changes through BusWrite don't
  // count as writes of the hardware code.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  std::vector<SentCommand> sent;
  // Where the next copy starts on each send ring. ClearTrace leaves these values alone, because a
  // reset to zero would record descriptors again that had been sent before.
  std::uint32_t last_tail[2] = {0, 0};
  // Runs on every delay the hardware code asks for (another agent acting
  // while this program waits).
  std::function<void(std::uint32_t microseconds)> on_delay;
};

// The OS service callbacks are plain functions that carry no fixture pointer, so they reach the
// running test through this global. Build sets it and TearDown clears it; no callback may run
// outside that span.
Bus* g_bus = nullptr;

// Goes past the trace, so checks made by a test don't disturb what it later asserts about the bus.
std::uint32_t BusRead(std::uint32_t offset) {
  std::uint64_t value = 0;
  g_bus->machine->ReadPhysical(kBar0 + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}

// An untraced write. Tests use it directly to play another agent, such as the foreign owner in
// ToolsSetRecovery.
void BusWrite(std::uint32_t offset, std::uint32_t value) {
  g_bus->machine->WritePhysical(kBar0 + offset, 4, value);
}

// A tail write on an enabled PF or tools send queue hands the descriptors
// between the previous tail and the new one to the firmware: copy them first.
void SnoopSendQueue(std::uint32_t offset, std::uint32_t tail) {
  const std::uint32_t sets[2] = {0x80400, 0x80440};
  for (int set = 0; set < 2; ++set) {
    if (offset != sets[set]) continue;
    // The set's registers lie at fixed distances below its tail: 0x80400 gives base 0x80000, with
    // the high half of the ring address at 0x80100 and the length at 0x80200. For the tools set
    // the base is 0x80040.
    const std::uint32_t base = offset - 0x400;
    const std::uint32_t length = BusRead(base + 0x200);
    // The low ten bits of the length register hold the number of descriptors, and bit 31 is the
    // enable bit tested below.
    const std::uint32_t count = length & 0x3FF;
    std::uint32_t& from = g_bus->last_tail[set];
    // A disabled or zero-length ring has nothing to hand over, and the zero check also keeps the
    // modulo below from dividing by zero.
    if ((length & 0x80000000u) != 0 && count != 0 && tail < count) {
      const std::uint64_t ring = BusRead(base) | (static_cast<std::uint64_t>(BusRead(base + 0x100)) << 32);
      // Walks with wrap-around: with 32 entries, an old tail of 30 and a new one of 1, it copies
      // slots 30, 31 and 0. The modulo on the start keeps a tail remembered from a longer ring
      // inside this one.
      for (std::uint32_t i = from % count; i != tail; i = (i + 1) % count) {
        SentCommand c{set, {}};
        g_bus->machine->ReadPhysicalBlock(ring + 32ull * i, &c.desc, sizeof(c.desc));
        g_bus->sent.push_back(c);
      }
    }
    // Remembered even when nothing was copied, so a zero written to the tail of a queue still
    // disabled makes the next copy start at slot 0.
    from = tail;
  }
}

std::uint32_t Read(FJELK_HW*, std::uint32_t offset) { return BusRead(offset); }
// The write callback given to the hardware code. The snoop has to precede BusWrite, since the tail
// write lets the model work on the descriptors, and its answers would then replace the commands as
// sent.
void Write(FJELK_HW*, std::uint32_t offset, std::uint32_t value) {
  g_bus->writes.emplace_back(offset, value);
  SnoopSendQueue(offset, value);
  BusWrite(offset, value);
}
void* Dma(FJELK_HW*, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) {
  return g_bus->machine->AllocateDma(size, alignment, true, physical);
}
// Memory is given back by the address that Dma returned, not by the physical address it stored
// through its last argument.
void FreeDma(FJELK_HW*, void* va) { g_bus->machine->FreeDma(reinterpret_cast<std::uintptr_t>(va)); }
void Delay(std::uint32_t us) {
  // Waiting moves the virtual clock instead of sleeping, so a test of an 18-second wait needs no
  // such real time. The hook runs after the clock has moved and therefore sees the moment at which
  // the wait ends.
  sim::advance_ns(static_cast<std::uint64_t>(us) * 1000);
  if (g_bus->on_delay) g_bus->on_delay(us);
}

sim::FjelkModelConfig Config(std::uint16_t device_id) {
  sim::FjelkModelConfig config;
  config.device_id = device_id;
  return config;
}

// Builds one firmware fault for an opcode. The tests pass a count of 0 for a fault that doesn't
// wear off and a positive count for one that ends after that many commands. The default of -1
// names no particular queue set.
sim::FjelkFault Fault(sim::FjelkFault::Kind kind, std::uint16_t opcode, std::uint32_t count,
                      int queue_set = -1) {
  sim::FjelkFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.count = count;
  f.queue_set = queue_set;
  return f;
}

// Shared fixture. A test first prepares a model configuration, passes it to Build, may then adjust
// hw_, and calls BringUp before sending commands. Tests that examine the start-up itself call the
// init functions directly instead. Gtest's fatal assertions need a void function, which is why
// both helpers return nothing.
class FjelkAcceptanceTest : public ::testing::Test {
 protected:
  // Builds a machine with one 40G function; a vendor override makes it a
  // card of another maker with the same registers.
  void Build(sim::FjelkModelConfig config, std::optional<std::uint16_t> vendor = std::nullopt) {
    // Puts the virtual clock back to the same starting point for every test, so an earlier test in
    // the process can't shift the times of this one.
    sim::set_ns(1'000'000'000);
    machine_ = std::make_unique<sim::Machine>();
    auto function = std::make_unique<sim::PciFunction>();
    function->bus = 3;
    sim::FjelkModel::ConfigureFunction(*function, config);
    // Offset 0x00 of PCI configuration space is the vendor ID. It is replaced after the model has
    // configured the function and before the identity is read into hw_ further down.
    if (vendor) function->config.Set16(0x00, *vendor);
    function->ProgramBars({kBar0, 0, 0, 0xE1000000ull, 0, 0});
    // Owned jointly by the PCI function and the fixture, so tests can look into the firmware's
    // state while the machine drives the same object.
    model_ = std::make_shared<sim::FjelkModel>(config);
    function->model = model_;
    // Taken before the unique_ptr is moved into the machine. The move leaves the object where it
    // is, so the pointer stays good for reading the identity below.
    sim::PciFunction* pci = function.get();
    machine_->functions.push_back(std::move(function));
    machine_->AttachModels();
    bus_.machine = machine_.get();
    // Must point at this fixture's bus before the hardware code can call a service, as the
    // callbacks dereference it unchecked.
    g_bus = &bus_;
    OxaEnableUserMapping();
    FJELK_OS_SERVICES services = {};
    services.read_register = Read;
    services.write_register = Write;
    services.allocate_dma = Dma;
    services.free_dma = FreeDma;
    services.delay_microseconds = Delay;
    fjelk_set_os_services(&services);
    // The identity as the module takes it from configuration space.
    hw_.back = reinterpret_cast<OXA_ADAPTER_HANDLE>(machine_.get());
    hw_.vendor_id = static_cast<std::uint16_t>(pci->config.Read(0x00, 2));
    hw_.device_id = static_cast<std::uint16_t>(pci->config.Read(0x02, 2));
    // Tests count on these sizes: FullRingKeepsOneSlotEmpty fills 31 of the 32 send entries, and
    // the refusal test sends 4097 bytes, one more than a send buffer holds.
    hw_.aq.num_arq_entries = 32;
    hw_.aq.num_asq_entries = 32;
    hw_.aq.arq_buf_size = 4096;
    hw_.aq.asq_buf_size = 4096;

    // The process ID in the name keeps test processes that run side by side from sharing a log.
    log_path_ = std::filesystem::temp_directory_path() /
                ("fjelk_acceptance_" + std::to_string(::getpid()) + ".log");
    _OxaResetDebugState();
    OxaSetDebugPrintMask(FJELK_DEBUG_MESSAGES);
    ASSERT_EQ(OxaOpenDebugLogFile(log_path_.c_str()), 0u);
  }

  void TearDown() override {
    // Comes first because shutting the queue down still needs the services, the machine and g_bus.
    // It also runs after tests in which the queue failed to start or was not started, such as
    // ForeignVendorIsNotSupported.
    if (machine_) fjelk_shutdown_adminq(&hw_);
    fjelk_set_os_services(nullptr);
    OxaDisableUserMapping();
    _OxaResetDebugState();
    // The path is still empty if the test ended before Build set it.
    if (!log_path_.empty()) std::filesystem::remove(log_path_);
    g_bus = nullptr;
  }

  // Brings up the code and the admin queue, then drops the trace, so that what a test finds in
  // bus_ comes from its own calls and not from the version query and other start-up traffic.
  void BringUp() {
    ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
    ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
    ClearTrace();
  }

  // Empties both records but not last_tail, which must go on following the real ring.
  void ClearTrace() {
    bus_.writes.clear();
    bus_.sent.clear();
  }

  std::vector<std::uint16_t> SentOpcodes() const {
    std::vector<std::uint16_t> opcodes;
    for (const SentCommand& c : bus_.sent) opcodes.push_back(c.desc.opcode);
    return opcodes;
  }

  // Counts sends as they appear on the ring, on either queue set, so a retried command counts once
  // for each attempt.
  std::size_t SentCount(std::uint16_t opcode) const {
    std::size_t n = 0;
    for (const SentCommand& c : bus_.sent) n += c.desc.opcode == opcode ? 1 : 0;
    return n;
  }

  bool Wrote(std::uint32_t offset) const {
    for (const auto& w : bus_.writes)
      if (w.first == offset) return true;
    return false;
  }

  // Reads the file afresh on each call and returns everything logged since Build opened it,
  // including messages from the bring-up.
  std::string Log() const {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Whole milliseconds, rounded down: 10.9 ms gives 10. An equality check on the result therefore
  // tolerates extra time of less than one millisecond.
  static std::uint64_t ElapsedMs(std::uint64_t start_ns) { return (sim::now_ns() - start_ns) / kMs; }

  Bus bus_;
  std::unique_ptr<sim::Machine> machine_;
  std::shared_ptr<sim::FjelkModel> model_;
  // Starts zeroed, which tests rely on when they check that a refused call left fields such as
  // mac_type or num_msix_vectors at zero.
  FJELK_HW hw_ = {};
  std::filesystem::path log_path_;
};

// ---------------------------------------------------------------------------
// Version query and its retries

struct VersionCase {
  std::uint16_t fw_major, fw_minor, api_major, api_minor;
  // Kept apart from the reported minor because the code corrects it for one firmware: 4.2
  // reporting API 1.1 has to be recorded as 1.2, while 4.1 reporting the same stays at 1.1.
  std::uint16_t expected_api_minor;
};

class FjelkAccVersionTest : public FjelkAcceptanceTest,
                         public ::testing::WithParamInterface<VersionCase> {};

// Runs the two init functions itself instead of BringUp, which would clear the trace and with it
// the version query checked at the end.
TEST_P(FjelkAccVersionTest, VersionQueryFillsTheRecord) {
  const VersionCase& c = GetParam();
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  config.firmware.fw_major = c.fw_major;
  config.firmware.fw_minor = c.fw_minor;
  config.firmware.fw_build = 0x00012345;
  config.firmware.api_major = c.api_major;
  config.firmware.api_minor = c.api_minor;
  Build(config);
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(hw_.aq.fw_maj_ver, c.fw_major);
  EXPECT_EQ(hw_.aq.fw_min_ver, c.fw_minor);
  EXPECT_EQ(hw_.aq.fw_build, 0x00012345u);
  EXPECT_EQ(hw_.aq.api_maj_ver, c.api_major);
  EXPECT_EQ(hw_.aq.api_min_ver, c.expected_api_minor);
  // The first command on the wire is the bare version query.
  ASSERT_FALSE(bus_.sent.empty());
  // The bytes 0x01, 0x00 at offsets 2 and 3 are opcode 0x0001, low byte first. The other 28 bytes
  // of the array are zero-initialised, so the comparison also demands that the descriptor carries
  // no stray parameters.
  const std::uint8_t expected[32] = {0x00, 0x20, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(&bus_.sent[0].desc, expected, sizeof(expected)), 0);
}

INSTANTIATE_TEST_SUITE_P(Firmwares, FjelkAccVersionTest,
                         ::testing::Values(VersionCase{6, 1, 1, 9, 9}, VersionCase{5, 3, 1, 8, 8},
                                           VersionCase{4, 2, 1, 1, 2},
                                           VersionCase{4, 1, 1, 1, 1}));

struct SilenceCase {
  const char* name;
  std::uint32_t unanswered;  // 0: the firmware never answers
  FJELK_STATUS status;
  // Number of version queries expected on the ring, the first one included.
  std::size_t version_sends;
  std::uint64_t virtual_ms;  // 0.5 s per time-out plus 100 ms per retry
};

class FjelkAccSilentFirmwareTest : public FjelkAcceptanceTest,
                                public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(FjelkAccSilentFirmwareTest, VersionQueryRetriedAfterTimeouts) {
  const SilenceCase& c = GetParam();
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  config.firmware.faults.push_back(Fault(sim::FjelkFault::Kind::kNoAnswer, 0x0001, c.unanswered));
  Build(config);
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  // Taken after the shared code is set up, so that only the queue's bring-up is measured.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(fjelk_init_adminq(&hw_), c.status);
  EXPECT_EQ(ElapsedMs(start), c.virtual_ms);
  EXPECT_EQ(SentCount(0x0001), c.version_sends);
  // The model lists the opcode even when told not to answer it, so this shows that the query
  // reached the firmware and that only the answer was lacking.
  EXPECT_EQ(model_->opcodes_processed(sim::kFjelkPfSet).front(), 0x0001);
  if (c.status != FJELK_SUCCESS) {
    // A failed start must leave no half-built queue: the counts in hw_ go back to zero, and so do
    // the length registers of the send and receive queues.
    EXPECT_EQ(hw_.aq.asq.count, 0);
    EXPECT_EQ(hw_.aq.arq.count, 0);
    EXPECT_EQ(BusRead(0x80200), 0u);  // both queues left disabled
    EXPECT_EQ(BusRead(0x80280), 0u);
    EXPECT_NE(Log().find("AQTX: Writeback timeout.\n"), std::string::npos);
  } else {
    EXPECT_EQ(hw_.aq.fw_maj_ver, 6);
  }
}

// With two silent tries, 2 * 500 + 2 * 100 gives 1200 ms, and the rest of the successful bring-up
// must stay under a millisecond. Ten silent tries have nine pauses between them: 5000 + 900 = 5900
// ms.
INSTANTIATE_TEST_SUITE_P(
    Silences, FjelkAccSilentFirmwareTest,
    ::testing::Values(SilenceCase{"AnswersOnThirdTry", 2, FJELK_SUCCESS, 3, 2 * 500 + 2 * 100},
                      SilenceCase{"NeverAnswers", 0, FJELK_ERR_ADMIN_QUEUE_TIMEOUT, 10,
                                  10 * 500 + 9 * 100}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Send entry: refusals before anything is sent, full ring, critical errors

TEST_F(FjelkAcceptanceTest, RefusedCommandsTouchNoRegisterAndSendNothing) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  // The model's own count backs up the bus trace: it would grow if a command reached the firmware
  // by a path the snoop doesn't watch.
  const std::uint64_t processed = model_->commands_processed(sim::kFjelkPfSet);

  // One byte more than the 4096 of asq_buf_size set in Build.
  std::vector<std::uint8_t> big(4097);
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0701);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, big.data(), 4097, nullptr), FJELK_ERR_INVALID_SIZE);
  EXPECT_TRUE(bus_.writes.empty());

  std::uint16_t word = 0;
  // 0x1000000 is the first offset that needs more than 24 bits. It has to be refused before a
  // descriptor is placed, while 0xFFFFFF further down is still sent.
  EXPECT_EQ(fjelk_aq_read_nvm(&hw_, 0, 0x1000000, 2, &word, true, nullptr), FJELK_ERR_PARAM);
  EXPECT_TRUE(bus_.writes.empty());
  EXPECT_TRUE(bus_.sent.empty());
  EXPECT_EQ(model_->commands_processed(sim::kFjelkPfSet), processed);

  // The highest offset goes out (and the firmware judges it).
  (void)fjelk_aq_read_nvm(&hw_, 0, 0xFFFFFF, 2, &word, true, nullptr);
  ASSERT_EQ(bus_.sent.size(), 1u);
  // The NVM offset travels in the four descriptor bytes starting at 20, and must arrive there with
  // no bit cut off.
  EXPECT_EQ(fjelk_desc_get32(&bus_.sent[0].desc, 20), 0xFFFFFFu);
}

TEST_F(FjelkAcceptanceTest, FullRingKeepsOneSlotEmpty) {
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  // The firmware stops on the first driver-version command and never goes on.
  config.firmware.faults.push_back(Fault(sim::FjelkFault::Kind::kNoAnswer, 0x0002, 0));
  Build(config);
  BringUp();
  FJELK_ASQ_CMD_DETAILS details = {};
  // Makes the send return without waiting for an answer. A waiting send would run into its
  // time-out on the first command instead of filling the ring.
  details.async = true;
  // A ring whose head equals its tail counts as empty, so a ring of 32 may hold at most 31
  // commands; a 32nd would make a full ring look empty.
  for (int i = 0; i < 31; ++i) {
    FJELK_AQ_DESC desc;
    fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
    ASSERT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, &details), FJELK_SUCCESS) << i;
  }
  // Drops the tail writes of the 31 accepted commands, so that the check on 0x80400 speaks of the
  // refused one alone.
  ClearTrace();
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, &details), FJELK_ERR_ADMIN_QUEUE_FULL);
  EXPECT_FALSE(Wrote(0x80400));
  EXPECT_NE(Log().find("AQTX: Error queue is full.\n"), std::string::npos);
}

struct CriticalCase {
  const char* name;
  std::uint32_t critical_errors;  // 0: every send
  bool foreign_owner;             // another agent claims the tools set meanwhile
  // The result of the whole send, after any recoveries and repeats.
  FJELK_STATUS status;
  std::size_t sends;
  std::uint64_t min_wait_ms;
};

class FjelkAccCriticalErrorTest : public FjelkAcceptanceTest,
                               public ::testing::WithParamInterface<CriticalCase> {};

TEST_P(FjelkAccCriticalErrorTest, ToolsSetRecovery) {
  const CriticalCase& c = GetParam();
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  config.firmware.faults.push_back(
      Fault(sim::FjelkFault::Kind::kCriticalError, 0x0002, c.critical_errors, sim::kFjelkToolsSet));
  Build(config);
  // Has to be set between Build and BringUp, so that the bring-up starts the tools set and not the
  // PF set. The fault above is confined to the tools set as well.
  hw_.tools_aq = 1;
  BringUp();
  if (c.foreign_owner) {
    // Reacts to a delay of exactly 500 ms, the recovery wait, and changes the tools send queue's
    // base register during it. When the wait is over the code must find that the ring is no longer
    // its own and stop without sending again.
    bus_.on_delay = [](std::uint32_t us) {
      if (us == 500000) BusWrite(0x80040, 0x12340000);  // its ring, not ours
    };
  }
  const std::uint64_t start = sim::now_ns();
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, nullptr), c.status);
  // Removed before TearDown, whose shutdown may ask for delays too.
  bus_.on_delay = nullptr;
  // The trace was cleared in BringUp, so this is the first send plus its repeats.
  EXPECT_EQ(SentCount(0x0002), c.sends);
  for (const SentCommand& s : bus_.sent) EXPECT_EQ(s.queue_set, 1);
  EXPECT_GE(ElapsedMs(start), c.min_wait_ms);
}

// The times are lower bounds. Five failed sends with four recoveries between them need at least
// 4500 ms; two failures before a good third send need 2000 ms; with a foreign owner, one time-out
// and one recovery wait make 1000 ms.
INSTANTIATE_TEST_SUITE_P(
    Recoveries, FjelkAccCriticalErrorTest,
    ::testing::Values(
        // Four recoveries of 500 ms each, five sends, each failed send a 0.5 s time-out.
        CriticalCase{"FourRecoveriesFiveSends", 0, false, FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR, 5,
                     4 * 500 + 5 * 500},
        CriticalCase{"RecoveredOnThirdSend", 2, false, FJELK_SUCCESS, 3, 2 * 500 + 2 * 500},
        CriticalCase{"ForeignOwnerStopsAfterFirstWait", 0, true,
                     FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR, 1, 500 + 500}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// NVM resource

TEST_F(FjelkAcceptanceTest, BusyResourceRetriedEvery10MsUntilFree) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  // The other agent's hold ends by virtual time, so it runs out while the code under test waits
  // between its requests.
  model_->firmware().HoldNvmForeign(55 * kMs);
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  EXPECT_GE(ElapsedMs(start), 55u);
  EXPECT_LT(ElapsedMs(start), 70u);
  // One first request, then one per 10 ms wait until the holder's time ran out.
  EXPECT_EQ(SentCount(0x0008), 7u);
  // The total equals the count of 0x0008, so waiting for the resource sends no other command.
  EXPECT_EQ(SentOpcodes().size(), 7u);
  // The deadline is the firmware's hold time in timer ticks past the grant.
  const std::uint64_t now_us = sim::now_ns() / 1000;
  // Ticks are microseconds here: a hold time of 3000 ms is 3,000,000 ticks, added to the low 32
  // bits of the current time. The exact comparison works because reading the clock doesn't advance
  // virtual time.
  EXPECT_EQ(hw_.nvm.hw_semaphore_timeout, 3000u * 1000u + (now_us & 0xFFFFFFFFu));
  EXPECT_NE(Log().find("NVM acquire type 1 failed time_left=55"), std::string::npos);
  fjelk_release_nvm(&hw_);
}

TEST_F(FjelkAcceptanceTest, BusyResourceGivenUpAfter18Seconds) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  // A hold of 60 seconds outlasts the 18-second limit by far, so the request can't succeed by
  // chance near the end.
  model_->firmware().HoldNvmForeign(60'000 * kMs);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_WRITE), FJELK_ERR_NOT_READY);
  EXPECT_GE(ElapsedMs(start), 18000u);
  // Leaves room for the last poll to end a little past the limit.
  EXPECT_LT(ElapsedMs(start), 18100u);
  // Zero stands for no grant, so a caller can't mistake the failed attempt for a running hold.
  EXPECT_EQ(hw_.nvm.hw_semaphore_timeout, 0u);
  // The firmware's status for the last refused request stays readable after the code has given up.
  EXPECT_EQ(hw_.aq.asq_last_status, 12u);
  EXPECT_NE(Log().find("NVM acquire timed out, wait "), std::string::npos);
  // Giving up must not release what somebody else holds.
  EXPECT_EQ(model_->firmware().nvm_holder(), sim::kFjelkForeignAgent);
}

TEST_F(FjelkAcceptanceTest, PermissionDeniedRetriedOnceAfterReleaseAnd10Ms) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  ClearTrace();
  // Asking again for what this function already holds is refused with
  // "Permission Denied": the code gives it back and asks once more.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_WRITE), FJELK_SUCCESS);
  // The request that is refused, the release, and the second request. A code that merely waited
  // would lack the 0x0009 in the middle.
  EXPECT_EQ(SentOpcodes(), (std::vector<std::uint16_t>{0x0008, 0x0009, 0x0008}));
  // One pause of 10 ms between the release and the second request, and no further retries.
  EXPECT_EQ(ElapsedMs(start), 10u);
  EXPECT_EQ(model_->firmware().nvm_holder(), sim::kFjelkPfSet);
  fjelk_release_nvm(&hw_);
  // The model reports -1 when nobody holds the resource.
  EXPECT_EQ(model_->firmware().nvm_holder(), -1);
}

// ---------------------------------------------------------------------------
// Shadow RAM: checksum and firmware run reads

struct ChecksumChange {
  const char* name;
  // Also the index into the test's area array, whose element 0 stays zero, so that an absolute
  // word needs no special case.
  int area;           // 1 or 2: relative to the area's first word; 0: absolute word
  std::int32_t word;  // offset within the area, or the absolute word
  FJELK_STATUS status;
};

// Offsets -1, 0 and 511 probe the edges of a 512-word area: a change at 0 or 511 must leave the
// checksum valid, while a change at -1 must break it. Changing word 0x3F alters the stored
// checksum itself, so it no longer matches the computed one.
constexpr ChecksumChange kChecksumChanges[] = {
    {"first word of first excluded area", 1, 0, FJELK_SUCCESS},
    {"last word of first excluded area", 1, 511, FJELK_SUCCESS},
    {"inside second excluded area", 2, 100, FJELK_SUCCESS},
    {"last word of second excluded area", 2, 511, FJELK_SUCCESS},
    {"word before first excluded area", 1, -1, FJELK_ERR_NVM_CHECKSUM},
    {"checksum word", 0, 0x3F, FJELK_ERR_NVM_CHECKSUM},
    {"ordinary word", 0, 0x120, FJELK_ERR_NVM_CHECKSUM},
};

// The parameter is a device ID; it decides whether words are read through registers or through the
// firmware.
class FjelkAccChecksumTest : public FjelkAcceptanceTest,
                          public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(FjelkAccChecksumTest, ExcludedAreasKeepTheChecksumValid) {
  sim::FjelkModelConfig config = Config(GetParam());
  config.shadow_ram_size_code = 4;  // 8 K words: four sectors for the checksum to walk
  Build(config);
  BringUp();
  // Held until the end of the test, because the loop writes to the NVM as well as reading it.
  ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_WRITE), FJELK_SUCCESS);
  std::uint16_t computed = 0;
  ASSERT_EQ(fjelk_validate_nvm_checksum(&hw_, &computed), FJELK_SUCCESS);
  EXPECT_EQ(computed, model_->nvm().ReadWord(0x3F));
  std::uint16_t area[3] = {};
  // Words 0x2F and 0x3E hold the start addresses of the two excluded areas. They are read from the
  // image instead of being fixed here, so the test follows wherever the model places the areas.
  ASSERT_EQ(fjelk_read_nvm_word(&hw_, 0x2F, &area[1]), FJELK_SUCCESS);
  ASSERT_EQ(fjelk_read_nvm_word(&hw_, 0x3E, &area[2]), FJELK_SUCCESS);

  for (const ChecksumChange& c : kChecksumChanges) {
    SCOPED_TRACE(c.name);
    // The sum is formed as a signed number before the cast, so an offset of -1 gives the word just
    // before the area: a start of 0x1000 would become 0xFFF.
    const auto word = static_cast<std::uint32_t>(area[c.area] + c.word);
    std::uint16_t original = 0;
    ASSERT_EQ(fjelk_read_nvm_word(&hw_, static_cast<std::uint16_t>(word), &original), FJELK_SUCCESS);
    // Flips bit 0 and bit 8, which changes the word by 255 or 257 in either direction. The change
    // can't vanish in a 16-bit sum, whatever the original value was.
    std::uint16_t changed = static_cast<std::uint16_t>(original ^ 0x0101);
    ASSERT_EQ(fjelk_write_nvm_aq(&hw_, 0, word, 1, &changed, true), FJELK_SUCCESS);
    // Confirms that the change landed. Without this, a lost write would look like a correctly
    // ignored excluded area.
    ASSERT_EQ(model_->nvm().ReadWord(word), changed);
    EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), c.status);
    // Puts the old value back before the next case, so that failures can't pile up or cancel out;
    // the check after the loop confirms that nothing was left changed.
    ASSERT_EQ(fjelk_write_nvm_aq(&hw_, 0, word, 1, &original, true), FJELK_SUCCESS);
  }
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_SUCCESS);

  // A stale checksum is mended by recomputing it.
  std::uint16_t changed = static_cast<std::uint16_t>(model_->nvm().ReadWord(0x120) + 1);
  ASSERT_EQ(fjelk_write_nvm_aq(&hw_, 0, 0x120, 1, &changed, true), FJELK_SUCCESS);
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_ERR_NVM_CHECKSUM);
  EXPECT_EQ(fjelk_update_nvm_checksum(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_SUCCESS);
  // The model's own check of the shadow RAM agrees, so the update isn't merely consistent with the
  // code's validation.
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(model_->nvm().shadow_ram()));
  fjelk_release_nvm(&hw_);
}

// Register path (Dervosk class) and firmware path (Roskim class).
INSTANTIATE_TEST_SUITE_P(BothReadPaths, FjelkAccChecksumTest,
                         ::testing::Values(FJELK_DEV_ID_DERVOSK_QSFP_A, FJELK_DEV_ID_ROSKIM_QSFP));

TEST_F(FjelkAcceptanceTest, FirmwareRunReadSplitsAtTheSectorBoundary) {
  // A Roskim device, because its NVM reads go through firmware commands, which is what the
  // descriptors below are checked for.
  Build(Config(FJELK_DEV_ID_ROSKIM_QSFP));
  BringUp();
  ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  ClearTrace();
  std::uint16_t words[10] = {};
  // Ten words from 2044 run up to 2053 and cross the sector boundary at 2048. The single-command
  // read must refuse that itself, before anything is sent.
  EXPECT_EQ(fjelk_read_nvm_aq(&hw_, 0, 2044, 10, words, true), FJELK_ERR_NVM);
  EXPECT_TRUE(bus_.sent.empty());
  EXPECT_NE(Log().find("cannot spread over two sectors"), std::string::npos);

  // Goes in as the number of words wanted and comes back as the number read.
  std::uint16_t count = 10;
  ASSERT_EQ(fjelk_read_nvm_buffer_aq(&hw_, 2044, &count, words), FJELK_SUCCESS);
  EXPECT_EQ(count, 10);
  ASSERT_EQ(bus_.sent.size(), 2u);
  const FJELK_AQ_DESC& first = bus_.sent[0].desc;
  const FJELK_AQ_DESC& second = bus_.sent[1].desc;
  EXPECT_EQ(first.opcode, 0x0701);
  // The firmware takes byte offsets and lengths: words 2044 to 2047 become offset 4088 with 8
  // bytes, and words 2048 to 2053 become offset 4096 with 12 bytes.
  EXPECT_EQ(fjelk_desc_get32(&first, 20), 2044u * 2);
  EXPECT_EQ(fjelk_desc_get16(&first, 18), 4 * 2);
  // Bit 0 of byte 16 marks the last command of a run, so it is clear on the first part and set on
  // the second.
  EXPECT_EQ(fjelk_desc_get8(&first, 16) & 1, 0);
  EXPECT_EQ(fjelk_desc_get32(&second, 20), 2048u * 2);
  EXPECT_EQ(fjelk_desc_get16(&second, 18), 6 * 2);
  EXPECT_EQ(fjelk_desc_get8(&second, 16) & 1, 1);
  // Compares across the split, which would show a second part stored at the wrong place in the
  // buffer.
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(words[i], model_->nvm().ReadWord(2044 + i)) << i;
  fjelk_release_nvm(&hw_);
}

// ---------------------------------------------------------------------------
// Identity and reset

TEST_F(FjelkAcceptanceTest, ForeignVendorIsNotSupported) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A), std::uint16_t{0x1234});
  // Makes sure that the vendor override reached hw_, so that the refusal below has the intended
  // cause.
  ASSERT_EQ(hw_.vendor_id, 0x1234);
  EXPECT_EQ(fjelk_set_mac_type(&hw_), FJELK_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw_.mac_type, 0u);
  EXPECT_NE(Log().find("found mac: 0, returns: -11"), std::string::npos);
  EXPECT_EQ(fjelk_init_shared_code(&hw_), FJELK_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw_.nvm.sr_size, 0);  // the NVM was not started
}

struct ResetCase {
  const char* name;
  std::uint32_t reset_delay;            // global reset delay in 100 ms units (0xB8180)
  std::uint64_t global_running_ms;      // a global reset already running, 0: none
  std::uint64_t global_overtakes_ms;    // a global reset starts with the PF reset, 0: none
  FJELK_STATUS status;
  // Tells a wait for a reset already under way, which must not trigger another, from a reset that
  // this function starts itself.
  bool pf_reset_started;
  std::uint64_t min_ms, max_ms;
};

class FjelkAccPfResetTest : public FjelkAcceptanceTest,
                         public ::testing::WithParamInterface<ResetCase> {};

TEST_P(FjelkAccPfResetTest, WaitsOnTheResetBitsInVirtualTime) {
  const ResetCase& c = GetParam();
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  // Must be in the configuration before Build, which takes it by value and creates the model from
  // it.
  config.register_values[0xB8180] = c.reset_delay;
  config.global_reset_on_pf_reset_ns = c.global_overtakes_ms * kMs;
  Build(config);
  BringUp();
  // Shows that the send queue was enabled beforehand; otherwise the zero expected after the reset
  // would prove nothing.
  ASSERT_NE(BusRead(0x80200), 0u);
  // Started after the bring-up, so that the admin queue comes up on a controller that isn't yet in
  // reset.
  if (c.global_running_ms != 0) model_->StartReset(sim::FjelkReset::kGlobal, c.global_running_ms * kMs);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(fjelk_pf_reset(&hw_), c.status);
  EXPECT_GE(ElapsedMs(start), c.min_ms);
  EXPECT_LE(ElapsedMs(start), c.max_ms);
  // Register 0x92400 starts the PF reset. The trace was cleared in BringUp, so a write to it can
  // come only from the call under test.
  EXPECT_EQ(Wrote(0x92400), c.pf_reset_started);
  if (c.status == FJELK_SUCCESS) {
    EXPECT_EQ(BusRead(0x92400) & 1, 0u);
    // Both low bits of the reset status must be clear before the code may report success.
    EXPECT_EQ(BusRead(0xB8188) & 3, 0u);
    EXPECT_EQ(BusRead(0x80200), 0u);  // the reset took the PF admin queue down
  } else {
    EXPECT_NE(Log().find("Global reset polling failed to complete.\n"), std::string::npos);
  }
}

// GlobalResetRunning takes three polls of 100 ms and two of 10 ms, 320 ms in all.
// EndlessGlobalReset lasts 100 seconds, far beyond the 60 polls of 100 ms, so the code gives up
// after 6000 ms.
INSTANTIATE_TEST_SUITE_P(
    Resets, FjelkAccPfResetTest,
    ::testing::Values(
        // The PF reset bit self-clears after 2 ms, polled every 1 ms.
        ResetCase{"PlainPfReset", 8, 0, 0, FJELK_SUCCESS, true, 2, 3},
        // 300 ms of global reset in 100 ms polls, then 20 ms of firmware load
        // in 10 ms polls; no PF reset of its own.
        ResetCase{"GlobalResetRunning", 8, 300, 0, FJELK_SUCCESS, false, 320, 320},
        // A global reset overtakes the PF reset and is waited out.
        ResetCase{"GlobalResetOvertakes", 8, 0, 250, FJELK_SUCCESS, true, 250, 300},
        // Delay 3: at most 60 polls of 100 ms.
        ResetCase{"EndlessGlobalReset", 3, 100'000, 0, FJELK_ERR_RESET_FAILED, false, 6000, 6000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Capabilities

TEST_F(FjelkAcceptanceTest, CapabilityListsFillTheRecords) {
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  // A row starts with the capability ID, and its last three numbers carry the values: 0x0018 ends
  // in 1, 0x3, 8 and must give dcb true, enabled_tcmap 3 and maxtc 8. No field below belongs to
  // 0x7777, but its row still counts towards the size of the answer.
  config.firmware.device_capabilities = {
      {0x0001, 1, 0, 2, 0, 0},    {0x0002, 2, 0, 1, 7, 0},      {0x0005, 1, 0, 0xF, 0, 0},
      {0x0018, 1, 0, 1, 0x3, 8},  {0x0021, 1, 0, 1, 0, 0},      {0x0040, 1, 0, 512, 9, 0},
      {0x0045, 1, 0, 8192, 4096, 0}, {0x00F1, 1, 0, 1, 3, 4}, {0x7777, 1, 0, 9, 9, 9},
  };
  config.firmware.function_capabilities = {
      {0x0008, 1, 0, 0x10004, 0x20005, 0x7}, {0x0012, 1, 0, 1, 0, 0}, {0x0013, 1, 0, 64, 4, 0},
      {0x0017, 1, 0, 384, 0, 0},  {0x0041, 1, 0, 16, 0, 8},     {0x0042, 1, 0, 16, 0, 8},
      {0x0043, 1, 0, 33, 0, 0},   {0x0061, 1, 0, 1, 0, 25},     {0x0061, 1, 0, 1, 0, 31},
      {0x0063, 1, 0, 1, 1, 2},    {0x0064, 1, 0, 0xABCD, 0x12, 0},
  };
  Build(config);
  BringUp();

  std::vector<std::uint8_t> buffer(4096);
  std::uint16_t needed = 0;
  ASSERT_EQ(fjelk_aq_discover_capabilities(&hw_, buffer.data(), 4096, &needed, 0x000B, nullptr),
            FJELK_SUCCESS);
  // Nine rows of 32 bytes, 288 in total, including the row with no matching field.
  EXPECT_EQ(needed, 9 * 32);
  const FJELK_HW_CAPABILITIES& dev = hw_.dev_caps;
  EXPECT_EQ(dev.switch_mode, 2u);
  EXPECT_EQ(dev.management_mode, 1u);
  EXPECT_EQ(dev.mng_protocols_over_mctp, 7u);
  EXPECT_EQ(dev.valid_functions, 0xFu);
  EXPECT_TRUE(dev.dcb);
  EXPECT_EQ(dev.enabled_tcmap, 3u);
  EXPECT_EQ(dev.maxtc, 8u);
  EXPECT_FALSE(dev.fcoe);  // reported, then cleared
  EXPECT_TRUE(dev.rss);
  EXPECT_EQ(dev.rss_table_size, 512u);
  EXPECT_EQ(dev.rss_table_entry_width, 9u);
  EXPECT_TRUE(dev.skimmet);
  EXPECT_EQ(dev.skimmet_filters_guaranteed, 8192u);
  EXPECT_EQ(dev.skimmet_filters_best_effort, 4096u);
  EXPECT_TRUE(dev.flex10_enable);
  EXPECT_TRUE(dev.flex10_capable);
  EXPECT_EQ(dev.flex10_mode, 3u);
  EXPECT_EQ(dev.flex10_status, 4u);
  EXPECT_EQ(dev.rx_buf_chain_len, 5);
  // Ports 2 and 3 are disabled in the port configuration registers.
  EXPECT_EQ(hw_.num_ports, 2);
  EXPECT_EQ(hw_.partition_id, 1);
  // valid_functions of 0xF means four functions; spread over the two enabled ports they make two
  // partitions per port.
  EXPECT_EQ(hw_.num_partitions, 2);

  // The other list opcode fills func_caps and leaves the device record to the first call.
  ASSERT_EQ(fjelk_aq_discover_capabilities(&hw_, buffer.data(), 4096, &needed, 0x000A, nullptr),
            FJELK_SUCCESS);
  const FJELK_HW_CAPABILITIES& fn = hw_.func_caps;
  // The row for 0x0008 packs several values: the low 16 bits of 0x10004 give 4 filters, those of
  // 0x20005 give 5, and the three bits of 0x7 turn on the three settings checked next.
  EXPECT_EQ(hw_.num_wol_proxy_filters, 4);
  EXPECT_EQ(hw_.wol_proxy_vsi_seid, 5);
  EXPECT_TRUE(fn.apm_wol_support);
  EXPECT_EQ(fn.acpi_prog_method, 1u);
  EXPECT_TRUE(fn.proxy_support);
  EXPECT_TRUE(fn.sr_iov_1_1);
  EXPECT_EQ(fn.num_vfs, 64u);
  EXPECT_EQ(fn.vf_base_id, 4u);
  EXPECT_EQ(fn.num_vsis, 384u);
  EXPECT_EQ(fn.num_rx_qp, 16u);
  EXPECT_EQ(fn.num_tx_qp, 16u);
  EXPECT_EQ(fn.base_queue, 8u);
  EXPECT_EQ(fn.num_msix_vectors, 33u);
  EXPECT_TRUE(fn.led[25]);
  EXPECT_EQ(fn.mdio_port_num, 2u);
  EXPECT_EQ(fn.mdio_port_mode, 1u);
  // Two 32-bit values form one 64-bit field: 0xABCD is the low half and 0x12 the high half,
  // together 0x120000ABCD.
  EXPECT_EQ(fn.wr_csr_prot, 0xABCDu | (0x12ull << 32));
}

TEST_F(FjelkAcceptanceTest, TooSmallCapabilityBufferAnswersTheSizeNeeded) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  const std::size_t elements = sim::FjelkDefaultFunctionCapabilities().size();
  // Room for two elements of 32 bytes, fewer than the model's default list holds.
  std::vector<std::uint8_t> buffer(64);
  std::uint16_t needed = 0;
  EXPECT_EQ(fjelk_aq_discover_capabilities(&hw_, buffer.data(), 64, &needed, 0x000A, nullptr),
            FJELK_ERR_ADMIN_QUEUE_ERROR);
  EXPECT_EQ(hw_.aq.asq_last_status, 9u);
  // The size needed comes back although the command failed, which is what lets a caller allocate
  // properly and ask again.
  EXPECT_EQ(needed, elements * 32);
  EXPECT_EQ(hw_.func_caps.num_msix_vectors, 0u);  // nothing parsed

  buffer.resize(needed);
  // needed is passed both as the buffer size, by value, and as the place for the result, so the
  // call can't lose the size when it stores the new one.
  EXPECT_EQ(fjelk_aq_discover_capabilities(&hw_, buffer.data(), needed, &needed, 0x000A, nullptr),
            FJELK_SUCCESS);
  EXPECT_EQ(hw_.func_caps.num_msix_vectors, 129u);
}

// ---------------------------------------------------------------------------
// A firmware that answers more than the buffer holds

TEST_F(FjelkAcceptanceTest, CapabilityCountBeyondTheBufferIsBounded) {
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  config.firmware.function_capabilities = {
      {0x0043, 1, 0, 33, 0, 0}, {0x0041, 1, 0, 16, 0, 8}, {0x0017, 1, 0, 384, 0, 0}};
  sim::FjelkFault lie = Fault(sim::FjelkFault::Kind::kPatch, 0x000A, 0);
  // The bytes are placed low byte first and make a count of 0x7FFFFFFF, while the buffer has room
  // for three elements. Parsing must follow the room, not the count.
  lie.bytes = {{20, 0xFF}, {21, 0xFF}, {22, 0xFF}, {23, 0x7F}};  // 2^31 elements
  lie.data_length = 0xFFFF;
  config.firmware.faults.push_back(lie);
  Build(config);
  BringUp();
  // Exactly three elements' room; anything past it would land in the guard.
  std::vector<std::uint8_t> memory(96 + 64, 0xA5);
  std::uint16_t needed = 0;
  EXPECT_EQ(fjelk_aq_discover_capabilities(&hw_, memory.data(), 96, &needed, 0x000A, nullptr),
            FJELK_SUCCESS);
  // The length claimed by the firmware is handed through as it came. Only copying and parsing are
  // bounded, so a caller can't take this number for the bytes stored.
  EXPECT_EQ(needed, 0xFFFF);
  for (std::size_t i = 96; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xA5) << i;
  // The three genuine elements are still parsed in spite of the false count.
  EXPECT_EQ(hw_.func_caps.num_msix_vectors, 33u);
  EXPECT_EQ(hw_.func_caps.num_rx_qp, 16u);
  EXPECT_EQ(hw_.func_caps.num_vsis, 384u);
}

struct LengthLieCase {
  const char* name;
  std::uint16_t opcode;
};

class FjelkAccAnswerLengthTest : public FjelkAcceptanceTest,
                              public ::testing::WithParamInterface<LengthLieCase> {};

TEST_P(FjelkAccAnswerLengthTest, AnswerLengthBeyondTheBufferStaysInIt) {
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  sim::FjelkFault lie = Fault(sim::FjelkFault::Kind::kPatch, GetParam().opcode, 0);
  lie.data_length = 0xFFFF;
  config.firmware.faults.push_back(lie);
  Build(config);
  BringUp();
  // Larger than any answer asked for below and filled with a marker byte, so that a copy which
  // trusted the claimed length of 0xFFFF would show as changed bytes.
  std::vector<std::uint8_t> memory(4096 + 64, 0xA5);
  switch (GetParam().opcode) {
    case 0x0107: {
      std::uint16_t flags = 0;
      EXPECT_EQ(fjelk_aq_mac_address_read(&hw_, &flags, memory.data(), nullptr), FJELK_SUCCESS);
      EXPECT_EQ(std::memcmp(memory.data(), model_->firmware().config().mac.data(), 6), 0);
      // The answer to this command takes 24 bytes, so the guard starts there, well before the end
      // of the memory.
      for (std::size_t i = 24; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xA5) << i;
      break;
    }
    case 0x0200: {
      std::uint16_t cursor = 0;
      EXPECT_EQ(fjelk_aq_get_switch_config(&hw_, memory.data(), 32, &cursor, nullptr), FJELK_SUCCESS);
      // The cast merely allows the little-endian getter to be used on the raw answer; offset 0
      // holds the number of reported elements.
      EXPECT_EQ(fjelk_desc_get16(reinterpret_cast<FJELK_AQ_DESC*>(memory.data()), 0), 1);
      for (std::size_t i = 32; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xA5) << i;
      break;
    }
    case 0x0701: {
      // NVM reads need the resource, so it is taken before the call and given back after the guard
      // check.
      ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
      EXPECT_EQ(fjelk_aq_read_nvm(&hw_, 0, 0x30, 16, memory.data(), true, nullptr), FJELK_SUCCESS);
      for (std::size_t i = 16; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xA5) << i;
      fjelk_release_nvm(&hw_);
      break;
    }
    // Catches an opcode added to the case list without a branch here, which would otherwise pass
    // untested.
    default:
      FAIL();
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FjelkAccAnswerLengthTest,
                         ::testing::Values(LengthLieCase{"MacAddressRead", 0x0107},
                                           LengthLieCase{"SwitchConfig", 0x0200},
                                           LengthLieCase{"NvmRead", 0x0701}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FjelkAcceptanceTest, SwitchElementsArePagedToTheBuffer) {
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  config.firmware.extra_vsis = 6;
  Build(config);
  BringUp();
  // Room for the 16-byte header and one element per page.
  std::vector<std::uint8_t> memory(32 + 64, 0xA5);
  std::uint16_t cursor = 0;
  std::uint32_t elements = 0;
  int pages = 0;
  // The cursor is both input and output: 0 asks for the first page, and 0 coming back means there
  // are no more. The page limit of 100 ends the loop if the cursor should fail to return to 0.
  do {
    ASSERT_EQ(fjelk_aq_get_switch_config(&hw_, memory.data(), 32, &cursor, nullptr), FJELK_SUCCESS);
    const std::uint16_t reported = static_cast<std::uint16_t>(memory[0] | memory[1] << 8);
    // With 32 bytes, 16 are the header and 16 one element, so a page can't truthfully report more
    // than one.
    ASSERT_LE(reported, 1);
    elements += reported;
    for (std::size_t i = 32; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xA5) << i;
  } while (cursor != 0 && ++pages < 100);
  // Three elements are there by default, and the six extra ones bring the sum to nine, so paging
  // neither skips nor repeats an element.
  EXPECT_EQ(elements, 3u + 6u);
}

// ---------------------------------------------------------------------------
// PHY registers

enum class PhyPath { kClause22, kClause45, kFirmware };

struct PhyCase {
  const char* name;
  std::uint16_t device_id;
  PhyPath path;
  std::uint8_t mmd;  // clause-45 device (the model keys clause 22 as 0xFF)
  std::uint16_t reg;
};

class FjelkAccPhyTest : public FjelkAcceptanceTest, public ::testing::WithParamInterface<PhyCase> {};

TEST_P(FjelkAccPhyTest, ReadsAndWritesReachThePhyRegisters) {
  const PhyCase& c = GetParam();
  sim::FjelkModelConfig config = Config(c.device_id);
  // The model files clause 22 registers under 0xFF because they have no clause 45 device number;
  // the hardware code is still called with the case's own mmd.
  const std::uint8_t model_device = c.path == PhyPath::kClause22 ? 0xFF : c.mmd;
  // Port 0's external PHY sits at address 1 (MDIO PHY address register).
  config.phy_registers.push_back({1, model_device, c.reg, 0x5AA5});
  Build(config);
  BringUp();
  // The helpers below use address 1 directly, so the test stops here if the port's PHY lies
  // elsewhere.
  ASSERT_EQ(fjelk_get_phy_address(&hw_, 0), 1);

  // Hides the route from the checks: register cases use the MDIO functions, and the firmware case
  // uses the admin command, whose 32-bit result is narrowed to the 16 bits of a PHY register.
  auto read = [&](std::uint16_t reg, std::uint16_t* value) -> FJELK_STATUS {
    if (c.path != PhyPath::kFirmware) return fjelk_read_phy_register(&hw_, c.mmd, reg, 1, value);
    std::uint32_t v = 0;
    const FJELK_STATUS s = fjelk_aq_get_phy_register(&hw_, 1, c.mmd, true, false, 0, reg, &v, nullptr);
    *value = static_cast<std::uint16_t>(v);
    return s;
  };
  auto write = [&](std::uint16_t reg, std::uint16_t value) -> FJELK_STATUS {
    if (c.path != PhyPath::kFirmware) return fjelk_write_phy_register(&hw_, c.mmd, reg, 1, value);
    return fjelk_aq_set_phy_register(&hw_, 1, c.mmd, true, false, 0, reg, value, nullptr);
  };

  std::uint16_t value = 0;
  ASSERT_EQ(read(c.reg, &value), FJELK_SUCCESS);
  EXPECT_EQ(value, 0x5AA5);
  // The neighbouring register is written, not the prepared one, so a wrongly addressed write shows
  // up as a changed 0x5AA5.
  const auto other = static_cast<std::uint16_t>(c.reg + 1);
  ASSERT_EQ(write(other, 0x1234), FJELK_SUCCESS);
  EXPECT_EQ(model_->PhyRegister(1, model_device, other), 0x1234);
  EXPECT_EQ(model_->PhyRegister(1, model_device, c.reg), 0x5AA5);  // its neighbour is untouched
  ASSERT_EQ(read(other, &value), FJELK_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  if (c.path == PhyPath::kFirmware) {
    // One write and two reads went through the firmware, one command for each call made above.
    EXPECT_EQ(SentCount(0x0628), 1u);
    EXPECT_EQ(SentCount(0x0629), 2u);
  } else {
    EXPECT_TRUE(bus_.sent.empty());  // straight to the MDIO registers
  }
}

// The register numbers suit their clause: clause 22 addresses 32 registers, so 9 and its neighbour
// 10 fit, while 0xC430 needs the 16-bit addresses of clause 45.
INSTANTIATE_TEST_SUITE_P(
    Paths, FjelkAccPhyTest,
    ::testing::Values(PhyCase{"Clause22", FJELK_DEV_ID_ROSKIM_C22_PHY, PhyPath::kClause22, 0, 9},
                      PhyCase{"Clause45", FJELK_DEV_ID_ROSKIM_C45_PHY, PhyPath::kClause45, 30, 0xC430},
                      PhyCase{"Firmware", FJELK_DEV_ID_DERVOSK_QSFP_A, PhyPath::kFirmware, 30, 0xC430}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FjelkAcceptanceTest, NoRegisterPathToThePhyOnOtherDevices) {
  // This device reaches its PHY through firmware commands, so the register functions must refuse
  // it without touching the MDIO registers.
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  std::uint16_t value = 0;
  EXPECT_EQ(fjelk_read_phy_register(&hw_, 30, 0xC430, 1, &value), FJELK_ERR_UNKNOWN_PHY);
  EXPECT_TRUE(bus_.writes.empty());
}

// ---------------------------------------------------------------------------
// PBA string

struct PbaCase {
  const char* name;
  std::uint16_t device_id;
  const char* pba;
  // Has to include the terminating zero: ten characters need 11 bytes, and a buffer of 10 is
  // refused.
  std::uint32_t buffer_size;
  FJELK_STATUS status;
  const char* expected;
};

class FjelkAccPbaTest : public FjelkAcceptanceTest, public ::testing::WithParamInterface<PbaCase> {};

TEST_P(FjelkAccPbaTest, ReadsThePbaBlock) {
  const PbaCase& c = GetParam();
  sim::FjelkModelConfig config = Config(c.device_id);
  config.image.pba = c.pba;
  Build(config);
  BringUp();
  // Through the firmware the reads need the NVM resource.
  const bool firmware_reads = (hw_.flags & FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) != 0;
  if (firmware_reads) {
    ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  }
  // Sixteen marker bytes follow the announced size and must survive whether the call succeeds or
  // is refused.
  std::vector<std::uint8_t> memory(c.buffer_size + 16, 0xEE);
  EXPECT_EQ(fjelk_read_pba_string(&hw_, memory.data(), c.buffer_size), c.status);
  if (c.status == FJELK_SUCCESS) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data())), c.expected);
  }
  for (std::size_t i = c.buffer_size; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xEE) << i;
  if (firmware_reads) fjelk_release_nvm(&hw_);
}

// The smallest sizes that work are covered as well: an empty block still needs one byte for the
// terminator, and the four characters of K123 need five.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FjelkAccPbaTest,
    ::testing::Values(
        PbaCase{"TenCharacters", FJELK_DEV_ID_DERVOSK_QSFP_A, "H01234-000", 11, FJELK_SUCCESS, "H01234-000"},
        PbaCase{"TenCharactersBufferOfTen", FJELK_DEV_ID_DERVOSK_QSFP_A, "H01234-000", 10,
                FJELK_ERR_PARAM, ""},
        PbaCase{"EmptyBlockNeedsOneByte", FJELK_DEV_ID_DERVOSK_QSFP_A, "", 1, FJELK_SUCCESS, ""},
        PbaCase{"OddLengthPaddedWithZero", FJELK_DEV_ID_DERVOSK_QSFP_A, "K123", 5, FJELK_SUCCESS, "K123"},
        PbaCase{"ThroughTheFirmware", FJELK_DEV_ID_ROSKIM_QSFP, "R98765-001", 11, FJELK_SUCCESS,
                "R98765-001"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bounds of the queue helpers

// A command the firmware never answers is given up after exactly its
// time-out of virtual time, not a poll later.
TEST_F(FjelkAcceptanceTest, AnUnansweredCommandWaitsExactlyItsTimeout) {
  sim::FjelkModelConfig config = Config(FJELK_DEV_ID_DERVOSK_QSFP_A);
  config.firmware.faults.push_back(Fault(sim::FjelkFault::Kind::kNoAnswer, 0x0002, 0));
  Build(config);
  BringUp();
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0002);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, nullptr), FJELK_ERR_ADMIN_QUEUE_TIMEOUT);
  // Compared in nanoseconds on purpose, because ElapsedMs would round away an overshoot of less
  // than a millisecond.
  EXPECT_EQ(sim::now_ns() - start, 500 * kMs);
}

// The receive queue alone refuses a zero size before it writes a register
// (the bring-up checks the same sizes first).
TEST_F(FjelkAcceptanceTest, ReceiveQueueOfZeroSizeRefusedUnwritten) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  // BringUp is avoided because it would set up both queues, and fjelk_init_arq is to be tried by
  // itself.
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  // One size is zero while the other keeps its normal value, so each of the two checks is
  // exercised separately.
  for (const bool entries : {true, false}) {
    SCOPED_TRACE(entries);
    hw_.aq.num_arq_entries = entries ? 0 : 32;
    hw_.aq.arq_buf_size = entries ? 4096 : 0;
    ClearTrace();
    EXPECT_EQ(fjelk_init_arq(&hw_), FJELK_ERR_CONFIG);
    EXPECT_TRUE(bus_.writes.empty());
    EXPECT_EQ(hw_.aq.arq.count, 0);
  }
}

// A rearrangement names the layout to go to: without one nothing is sent.
TEST_F(FjelkAcceptanceTest, RearrangementWithoutALayoutIsRefusedUnsent) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  // The last argument is the optional details, which other calls here leave out too; the refusal
  // is due to 0x80, which names no layout.
  EXPECT_EQ(fjelk_aq_rearrange_nvm(&hw_, 0x80, nullptr), FJELK_ERR_PARAM);
  EXPECT_TRUE(bus_.sent.empty());
  EXPECT_TRUE(bus_.writes.empty());
}

// A controller whose NVM autoload finished (both done bits of 0xB6100) is
// configured; the receive control word is set through the firmware's path.
TEST_F(FjelkAcceptanceTest, ConfigurationAfterAFinishedAutoload) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  // Pins the controller class, so that a changed device ID can't silently send this test down
  // another path.
  ASSERT_LT(hw_.mac_type, FJELK_MAC_ROSKIM);
  // Compares against the whole mask, since a plain nonzero test would be satisfied by one of the
  // two bits.
  ASSERT_EQ(BusRead(0xB6100) & 0x02000001u, 0x02000001u);
  EXPECT_EQ(fjelk_configure_hw(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(Log().find("NVM Autoload failed"), std::string::npos);
}

// Filter control sizes past their limits are refused, each on its own,
// before the receive control word is touched; the largest of each passes
// that check.
TEST_F(FjelkAcceptanceTest, FilterControlSizesRefusedEachPastItsLimit) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  BringUp();
  using Field = std::uint32_t FJELK_FILTER_CONTROL_SETTINGS::*;
  // Pointers to members let one loop try the four fields, each with the largest value it may take.
  const std::pair<Field, std::uint32_t> limits[] = {{&FJELK_FILTER_CONTROL_SETTINGS::fcoe_filt_num, 5},
                                                    {&FJELK_FILTER_CONTROL_SETTINGS::fcoe_cntx_num, 3},
                                                    {&FJELK_FILTER_CONTROL_SETTINGS::pe_filt_num, 10},
                                                    {&FJELK_FILTER_CONTROL_SETTINGS::pe_cntx_num, 9}};
  for (const auto& [field, limit] : limits) {
    SCOPED_TRACE(limit);
    // The other fields stay zero, so a refusal can come only from the one field set past its
    // limit.
    FJELK_FILTER_CONTROL_SETTINGS settings{};
    settings.*field = limit + 1;
    ClearTrace();
    EXPECT_EQ(fjelk_set_filter_control(&hw_, &settings), FJELK_ERR_PARAM);
    EXPECT_TRUE(bus_.writes.empty());
    EXPECT_TRUE(bus_.sent.empty());
    settings.*field = limit;
    // Calls the validation alone and rules out just the parameter error: at the limit the settings
    // may still be turned down for another reason, with a different status.
    EXPECT_NE(fjelk_validate_filter_settings(&hw_, &settings), FJELK_ERR_PARAM);
  }
}

// The MDIO interface number goes into a PHY command only when asked for and
// only for PHY selector 1, with firmware of the extended access.
TEST(FjelkMdioSelection, NumberSetOnlyForTheExternalPhy) {
  // Needs no fixture, because the function merely edits a descriptor in memory and depends on
  // nothing in hw but the flag set here.
  FJELK_HW hw{};
  hw.flags = FJELK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED;
  for (const std::uint8_t selector : {0, 1, 2}) {
    for (const bool asked : {false, true}) {
      // The selector is widened to int because a std::uint8_t would be printed as a character.
      SCOPED_TRACE(testing::Message() << int{selector} << " " << asked);
      FJELK_AQ_DESC desc{};
      fjelk_desc_put8(&desc, 16, selector);
      // A bit already set in the flags byte shows whether the function adds to it or overwrites
      // it.
      fjelk_desc_put8(&desc, 18, 0x1);
      fjelk_mdio_if_number_selection(&hw, asked, 3, &desc);
      // When asked for with selector 1, the kept 0x1, the marker 0x2 and interface number 3
      // shifted left by two (12) make 0xF. In the other five combinations the byte stays 0x1.
      EXPECT_EQ(fjelk_desc_get8(&desc, 18), asked && selector == 1 ? 0x1 | 0x2 | (3 << 2) : 0x1);
    }
  }
}

}  // namespace
