// One adapter node opened for transmit and receive on the default simulated
// machine (cut down to the node's bus), shared by the tests of a suite: the
// machine is booted and the node opened once per suite (opening costs time),
// its header stack cleared before each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "diagnostics/src/tests/default_machine_bus.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

class PacketTxrxNodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(DefaultMachineBusOfKind("tolva"));
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    // The first adapter of the 1G family (module 0).
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_) && node_ == nullptr; ++i) {
      VOSK_ADAPTER_NODE* n = VoskGetAdapterFromList(list_, i);
      if (OxaGetDeviceModuleNumber(VoskGetAdapterLocation(n)) == 0) node_ = n;
    }
    ASSERT_NE(node_, nullptr);
    ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node_), OXA_SUCCESS);
    ASSERT_NE(node_->PacketHeaderStack, nullptr);
  }

  static void TearDownTestSuite() {
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    node_ = nullptr;
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    ASSERT_NE(node_->PacketHeaderStack, nullptr);
    for (VOSK_PACKET_HEADER& record : node_->PacketHeaderStack->Headers) {
      record.HeaderType = 0;
      record.HeaderLength = 0;
      record.ChunkCount = 0;
      record.ChunkBytes = 0;
      record.ExtensionLength = 0;
      record.ExtensionCount = 0;
      record.HasExtensionHeaders = 0;
    }
  }

  // Sets record index to a bare record of the given type and length.
  static VOSK_PACKET_HEADER& Record(std::uint32_t index, std::uint32_t type, std::uint32_t length) {
    VOSK_PACKET_HEADER& record = node_->PacketHeaderStack->Headers[index];
    record.HeaderType = type;
    record.HeaderLength = length;
    return record;
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};
