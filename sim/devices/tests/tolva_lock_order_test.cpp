// Lock order of the simulated 1G controller: a frame arriving from the cable
// (which the model writes into the host's receive ring by DMA) while another
// thread, inside the machine, makes a PCI configuration access to the same
// function. The configuration access holds the machine and wants the model;
// the frame must not hold the model while it waits for the machine. The race
// runs in a child process with an alarm, so that a deadlock fails the test
// instead of hanging it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tests/le_bytes.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace lockorder {
namespace {

constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kRxRing = 0x2800;  // queue 0: +0 base, +4 base high, +8 length, +0x10 head, +0x18 tail
constexpr std::uint32_t kRxOn = 0x2, kBam = 0x8000;
constexpr std::uint32_t kDescriptors = 8;
constexpr std::uint32_t kBufferSize = 2048;
constexpr int kRounds = 4;

// 0 when every round ended and every frame landed in the ring; the number
// of frames missing otherwise.
int RaceAFrameAgainstConfigurationAccesses() {
  set_ns(1'000'000'000);
  Machine machine;
  auto owned = std::make_unique<PciFunction>();
  owned->bus = 2;
  PciFunction* function = owned.get();
  nlohmann::json description = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_FADDO_FIBER}, {"fiber_link", true}};
  auto model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(description, "model"), *owned));
  owned->model = model;
  machine.functions.push_back(std::move(owned));
  machine.AttachModels();

  std::uint64_t ring_physical = 0;
  auto* ring = static_cast<std::uint8_t*>(machine.AllocateDma(kDescriptors * 16, 4096, false, &ring_physical));
  std::memset(ring, 0, kDescriptors * 16);
  for (std::uint32_t i = 0; i < kDescriptors; ++i) {
    std::uint64_t buffer = 0;
    (void)machine.AllocateDma(kBufferSize, 4096, false, &buffer);
    testbytes::SetLe32(ring + 16 * i, static_cast<std::uint32_t>(buffer));
    testbytes::SetLe32(ring + 16 * i + 4, static_cast<std::uint32_t>(buffer >> 32));
  }
  model->Write(0, kRxRing + 0x00, 4, static_cast<std::uint32_t>(ring_physical));
  model->Write(0, kRxRing + 0x04, 4, static_cast<std::uint32_t>(ring_physical >> 32));
  model->Write(0, kRxRing + 0x08, 4, kDescriptors * 16);
  model->Write(0, kRxRing + 0x10, 4, 0);
  model->Write(0, kRxRing + 0x18, 4, kDescriptors - 1);
  model->Write(0, kRctl, 4, kRxOn | kBam);

  std::vector<std::uint8_t> frame(64, 0x5A);
  std::memset(frame.data(), 0xFF, 6);  // broadcast
  const std::uint32_t command_register = 0x80000000u | std::uint32_t{function->bus} << 16 | 0x04;

  for (int round = 0; round < kRounds; ++round) {
    std::unique_lock inside(machine.lock());
    std::atomic<bool> started{false};
    std::thread traffic([&] {
      started = true;
      model->FromCable(frame);
    });
    while (!started) std::this_thread::yield();
    // Long enough for the frame to be well into the model.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    machine.WritePort(0xCF8, 4, command_register);
    const std::uint32_t command = machine.ReadPort(0xCFC, 4);
    machine.WritePort(0xCFC, 4, command);
    inside.unlock();
    traffic.join();
  }

  int missing = 0;
  for (int i = 0; i < kRounds; ++i)
    if ((testbytes::Le32(ring + 16 * i + 12) & 1u) == 0) ++missing;  // status: descriptor done
  return missing;
}

TEST(TolvaLockOrder, ConfigurationAccessRacingAFrameFromTheCable) {
  EXPECT_EXIT(
      {
        alarm(5);  // a deadlock ends the child by the signal
        std::_Exit(RaceAFrameAgainstConfigurationAccesses());
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lockorder
}  // namespace sim
