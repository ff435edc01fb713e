// The one-adapter 1G node of the packet primitives' tests, for the tests of
// the public loopback and traffic entries, with its line down: without a
// loopback the node has no link. The tests put recording routines into the
// node's test-function table, so SetUp empties the table and restores the
// node's loopback mode and test state before each test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi.h"

inline constexpr char kTrafficNodeKnobs[] = R"({"datapath": {"link_down": true}})";

class TrafficNodeTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, kTrafficNodeKnobs> {
 protected:
  using Base = DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, kTrafficNodeKnobs>;

  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    if (node_ != nullptr) loopback_mode_ = node_->LoopbackMode;
  }

  void SetUp() override {
    Base::SetUp();
    std::memset(&node_->TestFunctions, 0, sizeof node_->TestFunctions);
    node_->LoopbackMode = loopback_mode_;
    node_->TestState = 0;
  }

  static inline VOSK_LOOPBACK_MODE loopback_mode_ = 0;
};
