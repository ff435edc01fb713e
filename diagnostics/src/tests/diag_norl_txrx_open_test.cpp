// A 100G node opened for traffic through the diagnostics library on a
// simulated machine, where the SDK reaches mapped memory through the kernel
// driver: the open succeeds, the transmit queue's context reaches the
// firmware whole and the receive queue's context reaches its registers, so a
// frame sent in MAC loopback comes back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_model.h"
#include "sim/machine.h"

namespace diag_norl_txrx_open_test {

constexpr int kHundredGBus = 0x5E;
// Transmit/receive, flash and EEPROM access, the operating system's driver
// stopped (the test owns the main admin queue).
constexpr std::uint32_t kTrafficFlags = 0xF0000000u;

struct Opened {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
  ~Opened() { DiagCloseNode(machine, list, node); }
  sim::NorlModel& model() {
    return *dynamic_cast<sim::NorlModel*>(machine->machine().FindFunction(0, kHundredGBus, 0, 0)->model.get());
  }
};

std::vector<std::uint8_t> Frame(std::uint32_t size) {
  std::vector<std::uint8_t> frame(size);
  for (std::uint32_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(0x31 + i * 7);
  for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
  frame[12] = 0x08;
  frame[13] = 0x00;
  return frame;
}

TEST(NorlTxRxOpen, TheNodeOpensAndAFrameLoopsBackWhole) {
  Opened o;
  o.node = DiagOpenFirstNode(DiagDefaultMachineBus(kHundredGBus), kTrafficFlags, o.machine, o.list);
  ASSERT_NE(o.node, nullptr);
  const OXA_ADAPTER_HANDLE handle = o.node->AdapterHandle;
  // The firmware took the transmit queue with the ring the SDK allocated.
  const std::vector<sim::NorlTxQueueInfo> queues = o.model().datapath().tx_queues();
  ASSERT_FALSE(queues.empty());
  EXPECT_NE(queues[0].ring, 0u);
  EXPECT_NE(queues[0].count, 0u);

  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  ASSERT_EQ(OxaGetLinkSettings(handle, &settings), OXA_SUCCESS);
  settings.LoopbackMode = 1;
  ASSERT_EQ(OxaResetLink(handle, &settings, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(handle, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(handle, TRUE), OXA_SUCCESS);
  std::vector<std::uint8_t> frame = Frame(300);
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle, 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 10,
                                             nullptr),
            OXA_SUCCESS);
  std::vector<std::uint8_t> received(2048, 0);
  std::uint32_t length = static_cast<std::uint32_t>(received.size());
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle, 0, received.data(), &length, &status, nullptr), OXA_SUCCESS);
  received.resize(length);
  EXPECT_EQ(received, frame);
}

}  // namespace diag_norl_txrx_open_test
