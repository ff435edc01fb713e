// The one-adapter 1G node of the packet primitives' tests, for the tests of
// the public loopback and traffic entries, with its line down: without a
// loopback the node has no link. The tests put recording routines into the
// node's test-function table, so SetUp empties the table and restores the
// node's loopback mode and test state before each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi.h"

class TrafficNodeTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(DiagOneTolvaMachine(
        kDiagHosmiDeviceId, 1, nlohmann::json::parse(R"({"datapath": {"link_down": true}})")));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, 0);
    if (candidate != nullptr && VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, candidate) == OXA_SUCCESS) {
      node_ = candidate;
      loopback_mode_ = node_->LoopbackMode;
    }
  }

  void SetUp() override {
    DiagLoopbackNodeTest<kDiagHosmiDeviceId>::SetUp();
    std::memset(&node_->TestFunctions, 0, sizeof node_->TestFunctions);
    node_->LoopbackMode = loopback_mode_;
    node_->TestState = 0;
  }

  static inline VOSK_LOOPBACK_MODE loopback_mode_ = 0;
};
