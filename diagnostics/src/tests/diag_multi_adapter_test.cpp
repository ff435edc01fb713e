// The multi-adapter engines on a small machine: two simulated 1G adapters
// joined by a cable, and a third whose line is down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_multi.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

// Builds the description of one 1G adapter from a fixed JSON template plus what differs per
// adapter. The bus number goes into both the name and the NVM file name, so adapters on different
// buses never share an NVM image: bus 0x76 gives "hosmi118", since std::to_string writes decimal.
// datapath is handed to the model unchanged and decides how the port is wired.
nlohmann::json Hosmi(int bus, const char* mac, const nlohmann::json& datapath) {
  nlohmann::json f = nlohmann::json::parse(R"({
      "device": 0, "function": 0, "vendor_id": "0x1F5A", "device_id": "0x1A80", "class_code": "0x020000",
      "model": {"kind": "tolva", "device_id": "0x1A80", "nvm": {"words": 4096, "spi_address_bits": 16}}})");
  f["name"] = "hosmi" + std::to_string(bus);
  f["bus"] = bus;
  f["nvm"] = {{"file", "hosmi" + std::to_string(bus) + ".nvm"}, {"size", 8192}};
  f["model"]["nvm"]["mac"] = mac;
  f["model"]["datapath"] = datapath;
  return f;
}

// A station address that none of the three adapters has (theirs end in 76:00, 77:00 and 78:00), so
// a frame sent to it from port 0 crosses the cable but is not addressed to the receiver.
constexpr std::uint8_t kElsewhere[6] = {0x02, 0x1F, 0x5A, 0x10, 0x99, 0x99};
constexpr OXA_STATUS kNoLink = 0xC86A2008;

class MultiAdapterTest : public testing::Test {
 protected:
  // The order matters: the machine must exist before the OS layer is opened on it, and the list
  // must be generated before its nodes can be initialised. A failed ASSERT only leaves this
  // function, which is why SetUp() checks the node pointers again.
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    nlohmann::json d = sim::DefaultDescription();
    capture_ = sim::MakeTempDirectory("multi") / "port0.pcap";
    d["pci"]["functions"].push_back(
        Hosmi(0x76, "02:1f:5a:10:76:00", {{"cable", "77:00.0"}, {"capture", capture_.string()}}));
    d["pci"]["functions"].push_back(Hosmi(0x77, "02:1f:5a:10:77:00", {{"cable", "76:00.0"}}));
    d["pci"]["functions"].push_back(Hosmi(0x78, "02:1f:5a:10:78:00", {{"link_down", true}}));
    machine_ = new sim::TempMachine(d);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    ASSERT_EQ(VoskGetAdapterCount(list_), 3u);
    // The tests count on the list following the bus order: nodes 0 and 1 are the cabled pair, node
    // 2 is the one whose line is down.
    for (int i = 0; i < 3; ++i) {
      nodes_[i] = VoskGetAdapterFromList(list_, i);
      ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, nodes_[i]), OXA_SUCCESS);
    }
  }
  // Undoes the set-up in reverse. The machine goes last, after the list, the OS layer and any
  // driver handle still open on it have been released.
  static void TearDownTestSuite() {
    (void)VoskClearMultiAdapterList();
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override {
    // nodes_ is filled in ascending order, so a non-null third entry means that the first two were
    // found as well.
    ASSERT_NE(nodes_[2], nullptr);
    (void)VoskClearMultiAdapterList();
    for (VOSK_ADAPTER_NODE* n : nodes_) (void)VoskResetAdapterStatistics(n);
    // A fixed seed gives each test the same rand() sequence, whichever tests ran before it.
    std::srand(56);
    params_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(params_, nullptr);
    params_->PacketSize = 256;
    params_->PacketsToSend = 6;
    params_->PacketsToReceive = 6;
    params_->VerifyReceiveData = 1;
    params_->PacketVerifyPercentage = 100;
    params_->TxQueueNumber = 0;
    params_->RxQueueNumber = 0;
  }
  void TearDown() override {
    (void)VoskClearMultiAdapterList();
    OxaFreeMemory(params_, "test", __LINE__);
  }
  // Rows 0 and 1: the cabled pair, each sending to the other.
  static void AddPair(std::uint32_t role0, std::uint32_t role1) {
    // Rows are numbered in the order they are added, so this needs the empty list that SetUp()
    // leaves. As the tests use the roles, 1 sends and receives, 2 only sends, 3 only receives and
    // 0 takes no part.
    ASSERT_EQ(VoskAddMultiAdapterEntry(nodes_[0], nodes_[1]->MacAddress, role0), OXA_SUCCESS);
    ASSERT_EQ(VoskAddMultiAdapterEntry(nodes_[1], nodes_[0]->MacAddress, role1), OXA_SUCCESS);
  }
  // The lock-step engine leaves the adapters' state to its caller.
  static void Start() {
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(OxaStartAdapter(nodes_[i]->AdapterHandle), OXA_SUCCESS);
      ASSERT_EQ(OxaSetTransmitUnit(nodes_[i]->AdapterHandle, TRUE), OXA_SUCCESS);
      ASSERT_EQ(OxaSetReceiveUnit(nodes_[i]->AdapterHandle, TRUE), OXA_SUCCESS);
    }
  }
  static void Stop() {
    for (int i = 0; i < 2; ++i) (void)OxaStopAdapter(nodes_[i]->AdapterHandle);
  }
  static VOSK_NODE_STATISTICS& Stats(int i) { return nodes_[i]->Statistics; }

  // The frames of the capture file, in order.
  static std::vector<std::string> Captured() {
    std::ifstream in(capture_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> frames;
    // Walks the pcap layout: a 24-byte file header, then for each frame a 16-byte record header
    // with the captured length at offset 8. A record cut off at the end of the file stops the
    // walk, and a missing file yields no frames.
    for (std::size_t at = 24; at + 16 <= bytes.size();) {
      std::uint32_t length = 0;
      std::memcpy(&length, bytes.data() + at + 8, 4);
      if (at + 16 + length > bytes.size()) break;
      frames.push_back(bytes.substr(at + 16, length));
      at += 16 + length;
    }
    return frames;
  }

  // Shared by the whole suite: the capture can also hold frames of earlier tests, so a reader has
  // to pick out its own.
  static inline std::filesystem::path capture_;
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* nodes_[3] = {};
  VOSK_TXRX_PARAMETERS* params_ = nullptr;
};

TEST_F(MultiAdapterTest, PairSendsToEachOtherAndComparesWithItsOwnPacket) {
  AddPair(1, 1);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskRunMultipleAdapterTxRx(params_, nullptr, 0, nullptr, &stop), OXA_SUCCESS);
  // Row 0 sent its sixth and ended the run; row 1 had sent five, all of
  // which row 0 took in before sending again.
  EXPECT_EQ(Stats(0).PacketsSent, 6u);
  EXPECT_EQ(Stats(1).PacketsSent, 5u);
  EXPECT_EQ(Stats(0).PacketsReceived, 5u);
  EXPECT_EQ(Stats(1).PacketsReceived, 5u) << "the sixth is still on its way";
  EXPECT_EQ(Stats(0).InvalidPacketsReceived + Stats(1).InvalidPacketsReceived, 0u);
  EXPECT_EQ(nodes_[0]->TestState, 7u);
}

TEST_F(MultiAdapterTest, ReceiversTakeOnlyFramesForThemUnlessBroadcastsAreAccepted) {
  // Row 0 sends to another address; row 1 only receives.
  ASSERT_EQ(VoskAddMultiAdapterEntry(nodes_[0], kElsewhere, 2), OXA_SUCCESS);
  ASSERT_EQ(VoskAddMultiAdapterEntry(nodes_[1], nodes_[0]->MacAddress, 3), OXA_SUCCESS);
  params_->PacketsToSend = 4;
  EXPECT_EQ(_VoskRunMultipleAdapterTxRx(params_, nullptr, 0, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Stats(0).PacketsSent, 4u);
  EXPECT_EQ(Stats(1).PacketsSent, 0u) << "a receive-only row sends nothing";
  EXPECT_EQ(Stats(0).PacketsReceived + Stats(0).InvalidPacketsReceived, 0u) << "a transmit-only row receives nothing";
  EXPECT_EQ(Stats(1).PacketsReceived, 0u);
  // Row 1 gets a turn after each of row 0's first three frames, but the fourth send ends the run
  // before row 1 looks again: 4 sent, 3 seen.
  EXPECT_EQ(Stats(1).InvalidPacketsReceived, 3u);
  // Accepted, they are compared with row 1's own packet from byte 44 on.
  params_->AcceptBroadcastPackets = 1;
  // The second run starts from cleared statistics; otherwise the 3 invalid frames of the first run
  // would still show below.
  EXPECT_EQ(_VoskRunMultipleAdapterTxRx(params_, nullptr, 0, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Stats(1).PacketsReceived, 3u);
  EXPECT_EQ(Stats(1).InvalidPacketsReceived, 0u);
}

TEST_F(MultiAdapterTest, LargeFramesGoOutAsSlicesComparedOneByOne) {
  AddPair(1, 1);
  params_->PacketSize = 16000;
  params_->PacketsToSend = 3;
  EXPECT_EQ(_VoskRunMultipleAdapterTxRx(params_, nullptr, 0, nullptr, nullptr), OXA_SUCCESS);
  // The engine writes the size it really uses back into the caller's parameters.
  EXPECT_EQ(params_->PacketSize, VOSK_MULTI_MAX_PACKET_SIZE);
  EXPECT_EQ(Stats(0).PacketsSent, 3u);
  // Row 1 took in two of row 0's three, row 0 both of row 1's.
  EXPECT_EQ(Stats(0).PacketsReceived, 2u);
  EXPECT_EQ(Stats(1).PacketsReceived, 2u);
  EXPECT_EQ(Stats(0).InvalidPacketsReceived + Stats(1).InvalidPacketsReceived, 0u);
  // On the wire each frame is the whole generated frame: slice k carries
  // the frame's bytes from 2048 k on, not another copy of its start.
  int large = 0;
  for (const std::string& frame : Captured()) {
    // Skips the 256-byte frames that other tests of the suite may have left in the capture.
    if (frame.size() < VOSK_MULTI_MAX_PACKET_SIZE) continue;
    ++large;
    EXPECT_EQ(frame.compare(0, 6, reinterpret_cast<const char*>(nodes_[1]->MacAddress), 6), 0);
    // Slice 0 would only be compared with itself, so k starts at 1. A slice wrongly taken from the
    // start of the buffer would repeat the 14-byte Ethernet header there.
    for (std::size_t k = 1; k * VOSK_MULTI_SLICE_SIZE < frame.size(); ++k)
      EXPECT_NE(frame.compare(k * VOSK_MULTI_SLICE_SIZE, 14, frame, 0, 14), 0) << "slice " << k;
  }
  // Only row 0's three frames are expected; the two large ones that row 1 sent to this port are
  // not in its capture.
  EXPECT_EQ(large, 3);
}

TEST_F(MultiAdapterTest, RowsWithoutRoleOrWithoutLinkRunNoTraffic) {
  AddPair(0, 0);
  EXPECT_EQ(_VoskGenericMultipleAdapterTxRx(params_, 0, nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskGenericMultiTransmitAndReceiveLockStep(params_, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(Stats(0).PacketsSent, 0u);
  (void)VoskClearMultiAdapterList();
  EXPECT_EQ(_VoskRunMultipleAdapterTxRx(params_, nullptr, 0, nullptr, nullptr), OXA_INVALID_PARAMETER)
      << "an empty list";

  AddPair(1, 1);
  // One row without a link makes both engines refuse the whole run, although rows 0 and 1 could
  // pass traffic.
  ASSERT_EQ(VoskAddMultiAdapterEntry(nodes_[2], kElsewhere, 1), OXA_SUCCESS);
  EXPECT_EQ(_VoskGenericMultipleAdapterTxRx(params_, 0, nullptr, nullptr), kNoLink);
  EXPECT_EQ(_VoskGenericMultiTransmitAndReceiveLockStep(params_, nullptr), kNoLink);
  VOSK_MULTI_ADAPTER_ENTRY* rows = VoskGetMultiAdapterList();
  // Reserved tells afterwards which row was the cause: 0 on a linked row, 1 on the row without a
  // link.
  EXPECT_EQ(rows[0].Reserved, 0u);
  EXPECT_EQ(rows[2].Reserved, 1u);
  EXPECT_EQ(Stats(0).PacketsSent, 0u);
  EXPECT_NE(OxaGetStatusCodeDescription(kNoLink), nullptr);
}

TEST_F(MultiAdapterTest, LockStepSendsOnePerAdapterAndWaitsForOneBack) {
  AddPair(1, 1);
  params_->PacketsToSend = 5;
  // Four is all row 0 can have by its fifth send: its first wait comes before row 1 has sent
  // anything, and waits 2 to 5 find row 1's packets 1 to 4. The run then ends before row 1 sends a
  // fifth.
  params_->PacketsToReceive = 4;
  Start();
  (void)VoskResetAdapterStatistics(nodes_[0]);
  (void)VoskResetAdapterStatistics(nodes_[1]);
  EXPECT_EQ(_VoskGenericMultiTransmitAndReceiveLockStep(params_, nullptr), OXA_SUCCESS);
  // Row 0's first wait finds nothing; from then on each row finds the other's packet.
  EXPECT_EQ(Stats(0).PacketsSent, 5u);
  EXPECT_EQ(Stats(1).PacketsSent, 4u);
  EXPECT_EQ(Stats(1).PacketsReceived, 4u);
  EXPECT_EQ(Stats(0).PacketsReceived, 4u);
  Stop();
}

// The slot takes a plain function pointer, which cannot carry state, so the stub's answer and its
// records are kept in globals.
OXA_STATUS g_link_status = 0;
std::uint32_t g_link_calls = 0;
std::uint32_t g_link_value = 0;
OXA_STATUS RecordLinkSpeed(VOSK_ADAPTER_NODE*, std::uint32_t value, VOSK_TXRX_PARAMETERS*) {
  ++g_link_calls;
  g_link_value = value;
  return g_link_status;
}

TEST_F(MultiAdapterTest, ExternalLoopbackSetsEveryLinkFirst) {
  AddPair(1, 1);
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(nodes_[0], RecordLinkSpeed);
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(nodes_[1], RecordLinkSpeed);
  // A failing first link must end the launch with that same status, before the second row's link
  // is touched. No traffic is due, so the adapters are not started yet.
  g_link_status = 0xC86A0001;
  g_link_calls = 0;
  EXPECT_EQ(_VoskLaunchMultipleAdapterExternalLoopback(params_, 0x20, nullptr), 0xC86A0001u);
  EXPECT_EQ(g_link_calls, 1u);
  EXPECT_EQ(g_link_value, 0x20u);

  g_link_status = 0;
  g_link_calls = 0;
  params_->PacketsToSend = 2;
  // With no receive count to reach, row 0's second send is enough to end the run.
  params_->PacketsToReceive = 0;
  Start();
  (void)VoskResetAdapterStatistics(nodes_[0]);
  EXPECT_EQ(_VoskLaunchMultipleAdapterExternalLoopback(params_, 0x20, nullptr), OXA_SUCCESS);
  EXPECT_EQ(g_link_calls, 2u);
  EXPECT_EQ(Stats(0).PacketsSent, 2u);
  // The nodes outlive this test, so the stub is taken out of their slots before another test can
  // reach it.
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(nodes_[0], nullptr);
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(nodes_[1], nullptr);
  Stop();
}

}  // namespace
