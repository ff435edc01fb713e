// One adapter node opened for transmit and receive on the default simulated
// machine (cut down to the node's bus), shared by all tests of a suite
// (opening costs time). The node is found by its PCI device id; a debug log
// in the machine's folder can be read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/src/tests/default_machine_bus.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

template <std::uint16_t DeviceId>
class OpenedNodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(DefaultMachineBusOfDevice(DeviceId));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
      VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, static_cast<std::int32_t>(i));
      if (VoskGetAdapterDeviceInfo(candidate)->DeviceInfo.DeviceId != DeviceId) continue;
      if (VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, candidate) == OXA_SUCCESS) node_ = candidate;
      break;
    }
  }
  static void TearDownTestSuite() {
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    OxaCloseDebugLogFile();
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
    node_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(node_, nullptr) << "no node with device id " << DeviceId;
    ASSERT_NE(node_->PacketHeaderStack, nullptr);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  VOSK_PACKET_HEADER_STACK* stack() { return node_->PacketHeaderStack; }
  VOSK_PACKET_HEADER* Push(std::uint32_t type) { return _VoskAddPacketHeader(node_, type); }

  std::filesystem::path LogPath() { return machine_->directory() / "packet.log"; }
  void StartLog(std::uint32_t mask) {
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OxaOpenDebugLogFile(LogPath().c_str()), 0u);
    OxaSetDebugPrintMask(mask);
  }
  std::string LogText() {
    OxaCloseDebugLogFile();
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

// The default machine's 1G Hosmi copper adapter and its 10G Frandle adapter.
inline constexpr std::uint16_t kHosmiDeviceId = 0x1A80;
inline constexpr std::uint16_t kFrandleDeviceId = 0x5C25;
