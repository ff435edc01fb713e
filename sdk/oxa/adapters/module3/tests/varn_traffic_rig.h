// Frames through a ModuleRig's port: test frames, the units and queue 0
// switched on, and a batch of frames sent with TransmitDataAndConfirm and
// taken back with ReceiveData.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace varn_test {

inline constexpr OXA_STATUS kTrafficNoResource = 0xC86A2014;

// A frame of `length` bytes whose contents follow from the seed.
inline std::vector<std::uint8_t> Frame(std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(length);
  for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 7);
  return frame;
}

// Both units on, with the CRC stripped from received frames (0x4240 bit 1),
// and queue 0's enables read back set (they take effect after a while).
inline void EnableUnits(ModuleRig& rig, unsigned function = 0) {
  const OXA_ADAPTER_HANDLE h = rig.handle();
  rig.SetRegister(0x4240, rig.Register(0x4240, function) | 0x2, function);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(h, TRUE), OXA_SUCCESS);
  for (int wait = 0; wait < 1000 && !(OxaIsQueueEnabled(h, 0, TRUE) && OxaIsQueueEnabled(h, 0, FALSE)); ++wait) {
    OxaDelayMicroseconds(1);
  }
}

// The model's MAC loopback (0x4240 bit 15) set directly, then the units on.
inline void LoopAndEnableUnits(ModuleRig& rig) {
  rig.SetRegister(0x4240, rig.Register(0x4240) | 0x8000);
  EnableUnits(rig);
}

// `count` broadcast frames of distinct lengths and contents (EtherType
// 0x88B5), each sent with TransmitDataAndConfirm; the frames sent.
inline std::vector<std::vector<std::uint8_t>> SendFrames(OXA_ADAPTER_HANDLE h, std::uint32_t count,
                                                         std::uint8_t seed = 0) {
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::vector<std::uint8_t> frame = Frame(60 + 97 * n, static_cast<std::uint8_t>(seed + n));
    std::memset(frame.data(), 0xFF, 6);
    frame[12] = 0x88;
    frame[13] = 0xB5;
    EXPECT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
              OXA_SUCCESS)
        << "frame " << n;
    sent.push_back(std::move(frame));
  }
  return sent;
}

// Every sent frame comes back by ReceiveData, in order, byte for byte, with
// its length and the packet-complete flag alone; then the ring is empty.
inline void ExpectReturned(OXA_ADAPTER_HANDLE h, const std::vector<std::vector<std::uint8_t>>& sent) {
  for (std::size_t n = 0; n < sent.size(); ++n) {
    std::vector<std::uint8_t> out(2048, 0);
    std::uint32_t length = 2048;
    std::uint32_t flags = 0;
    ASSERT_EQ(OxaReceiveData(h, out.data(), &length, &flags), OXA_SUCCESS) << "frame " << n;
    ASSERT_EQ(length, sent[n].size()) << "frame " << n;
    EXPECT_EQ(std::memcmp(out.data(), sent[n].data(), length), 0) << "frame " << n;
    EXPECT_EQ(flags & 0xFFFF, 0x1u) << "frame " << n;
  }
  std::uint8_t spare[64];
  std::uint32_t length = sizeof spare;
  EXPECT_EQ(OxaReceiveData(h, spare, &length, nullptr), kTrafficNoResource) << "more frames than were sent";
}

// Nothing waits in the receive ring.
inline void ExpectNothingReturned(OXA_ADAPTER_HANDLE h) {
  std::uint8_t spare[64];
  std::uint32_t length = sizeof spare;
  EXPECT_EQ(OxaReceiveData(h, spare, &length, nullptr), kTrafficNoResource);
}

}  // namespace varn_test
