// Short 1G checks through the node's table on one-adapter benches: the
// default loopback mode by MAC type, media and init flags; the PF-to-VF
// mailbox (Jarnel), healthy and with the mailbox memory dropping the PF's
// writes; the statistics summary after a loopback run; the receive checksum
// status of the generic receive-checksum test, healthy and without IPCS; the
// SCTP CRC check on crafted write-backs; the five-tuple set-up on a Lottu
// (8 filters over its 8 queues, and over 4).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/machine_loader.h"

namespace diag_tolva_checks_test {

constexpr std::uint32_t kChecksLogMask = TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS;

nlohmann::json ChecksBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

bool ChecksHas(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

struct ChecksNode {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
  std::filesystem::path log;
  explicit ChecksNode(const nlohmann::json& d, std::uint32_t flags = VOSK_INIT_FLAG_TXRX) {
    node = DiagOpenFirstNode(d, flags, machine, list);
    if (machine != nullptr) log = machine->directory() / "checks.log";
  }
  ~ChecksNode() {
    OxaSetDebugPrintMask(0);
    if (node != nullptr) (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
  ChecksNode(const ChecksNode&) = delete;
  ChecksNode& operator=(const ChecksNode&) = delete;
};

// The mode VoskInitializeAdapter leaves in the node, by the adapter and the
// init flags.
TEST(TolvaDefaultLoopbackMode, FollowsMediaMacTypeAndInitFlags) {
  struct {
    const char* name;
    const char* device_id;
    nlohmann::json model;
    std::uint32_t flags;
    std::uint32_t mode;
  } const cases[] = {
      {"Hosmi copper", "0x1A80", nlohmann::json::object(), VOSK_INIT_FLAG_TXRX, 2},
      {"Hosmi fiber", "0x1A81", {{"fiber_link", true}}, VOSK_INIT_FLAG_TXRX, 3},
      {"Hosmi fiber without the media flag", "0x1A81", {{"fiber_link", true}}, 0, 2},
      {"MAC type 8 fiber", "0x1A36", {{"fiber_link", true}}, VOSK_INIT_FLAG_TXRX, 2},
      {"MAC type 55 without the media flag", "0x1A60", nlohmann::json::object(), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChecksNode n(ChecksBench(c.device_id, c.model), c.flags);
    ASSERT_NE(n.node, nullptr);
    EXPECT_EQ(n.node->LoopbackMode, c.mode);
  }
  // Only bit 31 of the flags asks for the choice by media; no node: 1.
  ChecksNode fiber(ChecksBench("0x1A81", {{"fiber_link", true}}));
  ASSERT_NE(fiber.node, nullptr);
  const auto select = VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(fiber.node);
  EXPECT_EQ(select(fiber.node, 0x7FFFFFFF), OXA_SUCCESS);
  EXPECT_EQ(fiber.node->LoopbackMode, 2u);
  EXPECT_EQ(select(fiber.node, 0x80000000), OXA_SUCCESS);
  EXPECT_EQ(fiber.node->LoopbackMode, 3u);
  EXPECT_EQ(select(nullptr, 0x80000000), 1u);
}

// PF-to-VF mailbox: the word comes back unless the mailbox memory loses it.
TEST(TolvaIovMailbox, TheWordComesBackUnlessTheMailboxDropsIt) {
  struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    const char* line;
  } const cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, " Mail sent successfully\n"},
      {"dropped", {{"mailbox", {{"drop", true}}}}, TOLVA_DIAG_NOT_RECEIVED,
       " Message was not correct. Received nothing or 0x00000000 instead of 0xDEADBEEF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChecksNode n(ChecksBench("0x1A90", c.model));
    ASSERT_NE(n.node, nullptr);
    ASSERT_TRUE(DiagStartLog(n.log, kChecksLogMask));
    std::int32_t stop = 0;
    VOSK_ADAPTER_NODE* vfs[2] = {n.node, nullptr};
    const OXA_STATUS status = VoskSlot<VOSK_SLOT_TestIovMailbox>(n.node)(n.node, vfs, &stop);
    const std::string log = DiagLogText(n.log);
    EXPECT_EQ(status, c.status) << log;
    EXPECT_TRUE(ChecksHas(log, c.line)) << log;
  }
}

// The summary reads the counters the hardware kept for a MAC loopback run
// of 40 frames, in the summary's order.
TEST(TolvaStatisticsSummary, CountsTheFramesOfALoopbackRun) {
  ChecksNode n(ChecksBench("0x1A80"));
  ASSERT_NE(n.node, nullptr);
  VOSK_STATISTICS_SUMMARY summary;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetStatisticsSummary>(n.node)(n.node, nullptr), 1u);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetStatisticsSummary>(n.node)(nullptr, &summary), 1u);
  ASSERT_EQ(VoskGetStatisticsSummary(n.node, &summary), OXA_SUCCESS);  // counters read and zeroed
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = 40;
  p.PacketsToReceive = 40;
  p.PacketSize = 200;
  p.ConfirmEveryTransmit = 1;
  p.VerifyReceiveData = 1;
  p.PacketFormat = 0xFF020001;
  std::int32_t stop = 0;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_TestLoopback>(n.node)(n.node, &p, nullptr, 0, 0, &stop, 1), OXA_SUCCESS);
  std::memset(&summary, 0xA5, sizeof summary);
  ASSERT_EQ(VoskGetStatisticsSummary(n.node, &summary), OXA_SUCCESS);
  EXPECT_EQ(summary.GoodPacketsTransmitted, 40u);
  EXPECT_EQ(summary.GoodPacketsReceived, 40u);
  EXPECT_EQ(summary.TotalPacketsTransmitted, 40u);
  EXPECT_EQ(summary.TotalPacketsReceived, 40u);
  EXPECT_EQ(summary.ReceiveCrcErrors, 0u);
  EXPECT_EQ(summary.ReceiveErrorBytes, 0u);
  EXPECT_EQ(summary.FamilyCounter, 0u);  // multicast transmitted: the frames were unicast
}

// The generic receive-checksum test reads the write-back through the 1G
// check: good and bad IPv4 header checksums told apart; a receive path
// that never reports the checksum checked fails with 0x486B701A.
TEST(TolvaRxChecksum, TheCheckNeedsIpcsAndReadsTheErrorBit) {
  struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    const char* line;
  } const cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, nullptr},
      {"no IPCS", {{"datapath", {{"offload_faults", {{"ip_unverified", true}}}}}}, TOLVA_DIAG_FAILED_VALIDATION,
       "IPv4 checksum test failed to set IPCS in RX descriptor.\n"},
      {"error bit stuck", {{"datapath", {{"offload_faults", {{"ip_error_stuck", true}}}}}},
       TOLVA_DIAG_FAILED_VALIDATION, "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChecksNode n(ChecksBench("0x1A80", c.model));
    ASSERT_NE(n.node, nullptr);
    ASSERT_TRUE(DiagStartLog(n.log, kChecksLogMask | 0x800000));
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = 3;
    p.PacketSize = 200;
    p.PacketFormat = 0xFF1F0001;  // IPv4 frames
    p.EnableOffloads = 0x10;      // receive IPv4 checksum offload
    p.DontResetAdapter = 1;
    VOSK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Size = 36;
    settings.AutoNegotiation = 1;
    settings.ForcedSpeedDuplex = 0x8000;
    settings.LoopbackMode = 1;
    // The adapter record names its default offloads after the reset that
    // cleared their registers: from none, the test's own mode takes effect.
    (void)OxaSetOffloadMode(n.node->AdapterHandle, 0);
    std::int32_t stop = 0;
    const OXA_STATUS status = VoskSlot<VOSK_SLOT_TestRxChecksumOffload>(n.node)(n.node, &p, &settings, &stop);
    const std::string log = DiagLogText(n.log);
    EXPECT_EQ(status, c.status) << log;
    if (c.line != nullptr) EXPECT_TRUE(ChecksHas(log, c.line)) << log;
  }
}

// The SCTP CRC check on write-backs made by hand (the first and third
// words of the advanced form) on a Lottu, whose offload mode is not the
// transmit CRC offload.
TEST(TolvaSctpCrcCheck, TheWriteBackBitsDecideEachPass) {
  ChecksNode n(ChecksBench("0x1A98"));
  ASSERT_NE(n.node, nullptr);
  ASSERT_EQ(OxaGetMacType(n.node->AdapterHandle), 64u);
  const auto check = VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(n.node);
  ASSERT_NE(check, nullptr);
  struct {
    const char* name;
    std::uint32_t first, third;
    std::uint8_t pass;
    OXA_STATUS status;
    const char* line;
  } const cases[] = {
      {"not SCTP", 0, 0x20, 0, TOLVA_DIAG_FAILED_VALIDATION, "SCTP packet is not recognized.\n"},
      {"not checked", 0x400, 0, 0, TOLVA_DIAG_FAILED_VALIDATION, "TestPass 0: SCTP Rx Checksum wasn't enabled.\n"},
      {"good CRC, clean", 0x400, 0x20, 0, OXA_SUCCESS, "TestPass 0: SCTP CRC error bit not set passed.\n"},
      {"good CRC, error set", 0x400, 0x20000020, 0, TOLVA_DIAG_FAILED_VALIDATION,
       "TestPass 0: SCTP CRC error bit not set failed.\n"},
      {"bad CRC, error set", 0x400, 0x20000020, 1, OXA_SUCCESS, "TestPass1: SCTP CRC error bit set passed.\n"},
      {"bad CRC, clean", 0x400, 0x20, 1, TOLVA_DIAG_FAILED_VALIDATION, "TestPass1: SCTP CRC error bit set failed.\n"},
  };
  std::uint8_t frame[64] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t descriptor[16] = {};
    std::memcpy(descriptor, &c.first, 4);
    std::memcpy(descriptor + 8, &c.third, 4);
    ASSERT_TRUE(DiagStartLog(n.log, kChecksLogMask));
    EXPECT_EQ(check(n.node, descriptor, 0, frame, c.pass), c.status);
    const std::string log = DiagLogText(n.log);
    EXPECT_TRUE(ChecksHas(log, c.line)) << log;
  }
}

// With the transmit CRC offload on, the CRC at byte 42 of the frame (big
// endian) must equal the expected one and the write-back show no CRC error.
TEST(TolvaSctpCrcCheck, TransmitOffloadComparesTheFramesCrc) {
  ChecksNode n(ChecksBench("0x1A98"));
  ASSERT_NE(n.node, nullptr);
  ASSERT_EQ(OxaSetOffloadMode(n.node->AdapterHandle, 0x200000), OXA_SUCCESS);
  ASSERT_EQ(OxaGetEnabledOffloads(n.node->AdapterHandle), 0x200000u);
  const auto check = VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(n.node);
  std::uint8_t frame[64] = {};
  frame[42] = 0x12;
  frame[43] = 0x34;
  frame[44] = 0x56;
  frame[45] = 0x78;
  std::uint8_t descriptor[16] = {};
  const std::uint32_t sctp = 0x400;
  std::memcpy(descriptor, &sctp, 4);
  EXPECT_EQ(check(n.node, descriptor, 0x12345678, frame, 0), OXA_SUCCESS);
  EXPECT_EQ(check(n.node, descriptor, 0x12345679, frame, 0), TOLVA_DIAG_FAILED_VALIDATION);
  const std::uint32_t error = 0x20000000;
  std::memcpy(descriptor + 8, &error, 4);
  EXPECT_EQ(check(n.node, descriptor, 0x12345678, frame, 0), TOLVA_DIAG_FAILED_VALIDATION);
}

// Five-tuple set-up on a Lottu: its 8 filters over its 8 receive queues, and
// over 4 (the adapter record's queue count cut to 4, as a 4-queue part has).
TEST(TolvaTupleFilters, EightFiltersOverTheReceiveQueues) {
  struct {
    std::uint32_t queue_count;
    std::uint8_t queues[8];
  } const cases[] = {{8, {0, 1, 2, 3, 4, 5, 6, 7}}, {4, {0, 1, 2, 3, 0, 1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue_count);
    ChecksNode n(ChecksBench("0x1A98"));
    ASSERT_NE(n.node, nullptr);
    OXA_ADAPTER_HANDLE handle = n.node->AdapterHandle;
    ASSERT_EQ(OxaGetFilterCount(handle, 1), 8u);
    ASSERT_EQ(OxaGetRxQueueCount(handle), 8u);
    _OxaTolvaFamily(handle)->RxQueueCount = c.queue_count;
    ASSERT_EQ(OxaGetRxQueueCount(handle), c.queue_count);
    std::vector<OXA_TUPLE_FILTER> filters(8);
    std::memset(filters.data(), 0, filters.size() * sizeof(OXA_TUPLE_FILTER));
    for (std::uint32_t i = 0; i < 8; ++i) {
      filters[i].FirstPort = static_cast<std::uint16_t>(0x100 + i);
      filters[i].Further[0] = static_cast<std::uint8_t>(10 + i);  // the caller's queue bytes
      filters[i].Further[4] = 0x5A;                               // a byte the set-up leaves alone
    }
    OXA_TUPLE_FILTER_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Filters = filters.data();
    ASSERT_EQ(VoskSlot<VOSK_SLOT_BuildTupleFilters>(n.node)(n.node, &settings), OXA_SUCCESS);

    const std::uint8_t priorities[8] = {1, 2, 3, 4, 5, 6, 7, 1};
    const std::uint8_t masks[8] = {0x10, 0x08, 0x08, 0x10, 0x10, 0x10, 0, 0x10};
    const std::uint8_t protocols[8] = {0, 1, 2, 0, 1, 1, 0, 0};
    for (std::uint32_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const OXA_TUPLE_FILTER& f = filters[i];
      EXPECT_EQ(f.Further[2], priorities[i]);
      EXPECT_EQ(f.Further[0], c.queues[i]);
      EXPECT_EQ(f.Further[1], masks[i]);
      EXPECT_EQ(f.Protocol, protocols[i]);
      EXPECT_EQ(f.FirstAddress, i + 1);
      EXPECT_EQ(f.SecondAddress, i + 257);
      EXPECT_EQ(f.SecondPort, i + 1);
      EXPECT_EQ(f.FirstPort, 0x100 + i);
      EXPECT_EQ(f.Further[3], 1u);
      EXPECT_EQ(f.Further[4], 0x5A);
    }
    EXPECT_EQ(settings.Settings[0], 1u);
    std::uint16_t value = 0;
    std::memcpy(&value, settings.Settings + 2, sizeof value);
    EXPECT_EQ(value, 7u);
    // The default queue of each protocol class: the caller's queue byte of
    // the filters with priorities 1, 2 and 3 (filters 0, 1, 2; filter 7,
    // priority 1 again, writes class 0 last).
    std::uint32_t defaults[3] = {};
    std::memcpy(defaults, settings.Settings + VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES, sizeof defaults);
    EXPECT_EQ(defaults[0], 17u);
    EXPECT_EQ(defaults[1], 11u);
    EXPECT_EQ(defaults[2], 12u);
  }
}

// The NVM configuration check of a flash-emulated EEPROM (Brenlo and Cuvat
// with the Mirabo part, which takes opcode 0xD7 on 4 KB sectors), by words
// 0x11 and 0x12; an EEPROM not emulated in flash (Hosmi) needs only the
// signature.
TEST(TolvaEepromConfiguration, WordsElevenAndTwelveMustMatchThePart) {
  struct {
    const char* name;
    const char* device_id;
    const char* word11;
    const char* word12;
    OXA_STATUS status;
    const char* line;
  } const cases[] = {
      {"Brenlo configured", "0x1A00", "0xD700", "0x7E14", OXA_SUCCESS, nullptr},
      {"Brenlo with another erase opcode", "0x1A00", "0x2000", "0x7E14", TOLVA_DIAG_EEPROM_UNCONFIGURED,
       "(word 0x11 has incorrect sector erase opcode. Part requires 0xd7, 11h has 0x20)\n"},
      {"Brenlo with 256-byte sectors selected", "0x1A00", "0xD700", "0x7E10", TOLVA_DIAG_EEPROM_UNCONFIGURED,
       "(Sector size not match. Sector size: 4096, word 12h: 0x7e10)\n"},
      {"Cuvat loading the opcodes", "0x1A10", "0xD700", "0x7E94", OXA_SUCCESS, nullptr},
      {"Cuvat without bit 7", "0x1A10", "0xD700", "0x7E14", TOLVA_DIAG_EEPROM_UNCONFIGURED,
       "(word 0x12 must be set to load FLOP from NVM (bit 7) for flash based EEPROMs.)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json model = {
        {"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}}},
        {"nvm", {{"contents", {{"0x11", c.word11}, {"0x12", c.word12}, {"0x4A", "0xC720"}}}}}};
    ChecksNode n(ChecksBench(c.device_id, model), VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM);
    ASSERT_NE(n.node, nullptr);
    ASSERT_NE(OxaGetEepromInformation(n.node->AdapterHandle), nullptr);
    ASSERT_EQ(OxaGetEepromInformation(n.node->AdapterHandle)->Kind, 2u);
    ASSERT_TRUE(DiagStartLog(n.log, kChecksLogMask));
    EXPECT_EQ(_VoskTolvaCheckEepromConfiguration(n.node), c.status);
    const std::string log = DiagLogText(n.log);
    if (c.line != nullptr) EXPECT_TRUE(ChecksHas(log, c.line)) << log;
  }
  // Not emulated in flash: the signature (bits 9-14 of word 0x12) is all.
  struct {
    const char* word12;
    OXA_STATUS status;
  } const plain[] = {{"0x7E00", OXA_SUCCESS}, {"0x7C00", TOLVA_DIAG_EEPROM_UNCONFIGURED}};
  for (const auto& c : plain) {
    SCOPED_TRACE(c.word12);
    ChecksNode n(ChecksBench("0x1A80", {{"nvm", {{"contents", {{"0x12", c.word12}}}}}}),
                 VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM);
    ASSERT_NE(n.node, nullptr);
    ASSERT_NE(OxaGetEepromInformation(n.node->AdapterHandle)->Kind, 2u);
    ASSERT_TRUE(DiagStartLog(n.log, kChecksLogMask));
    EXPECT_EQ(_VoskTolvaCheckEepromConfiguration(n.node), c.status);
    const std::string log = DiagLogText(n.log);
    EXPECT_EQ(ChecksHas(log, "EEPROM configuration check failed (word 0x12 had invalid siguature of 7E)\n"),
              c.status != OXA_SUCCESS)
        << log;
  }
}

// Missing arguments are refused before anything is read: 1, or the SCTP
// check's failure status.
TEST(TolvaChecksArguments, MissingArgumentsAreRefused) {
  ChecksNode n(ChecksBench("0x1A98"));
  ASSERT_NE(n.node, nullptr);
  std::uint8_t descriptor[16] = {};
  const std::uint32_t sctp_checked[4] = {0x400, 0, 0x20, 0};
  std::memcpy(descriptor, sctp_checked, sizeof descriptor);
  std::uint8_t frame[64] = {};
  const auto check = VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(n.node);
  ASSERT_EQ(check(n.node, descriptor, 0, frame, 0), OXA_SUCCESS);  // the same call with everything given
  EXPECT_EQ(check(nullptr, descriptor, 0, frame, 0), TOLVA_DIAG_FAILED_VALIDATION);
  EXPECT_EQ(check(n.node, nullptr, 0, frame, 0), TOLVA_DIAG_FAILED_VALIDATION);
  EXPECT_EQ(check(n.node, descriptor, 0, nullptr, 0), TOLVA_DIAG_FAILED_VALIDATION);
  EXPECT_EQ(_VoskTolvaCheckEepromConfiguration(nullptr), 1u);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskTolvaPerformPreconfiguredLoopbackTest(nullptr, FALSE, FALSE, &stop), 1u);
  EXPECT_EQ(_VoskTolvaExternalLoopbackAtSpeed(nullptr, 10, 1, nullptr, &stop), 1u);
}

}  // namespace diag_tolva_checks_test
