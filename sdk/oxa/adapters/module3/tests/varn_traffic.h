// Frames through an open 10G adapter's own rings, for the traffic tests of
// the physical and the virtual function: distinct frames, sending each with
// TransmitDataAndConfirm, and taking them back with ReceiveData byte for
// byte, in order and with their lengths.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace varn_test {

inline constexpr OXA_STATUS kNoReadyDescriptor = 0xC86A2014;

// Both units of adapter h (the rig's function or a VF of it) on, with the CRC
// stripped from received frames (0x4240 bit 1 of `function`), and h's queue 0
// enables read back set (they take effect after a while).
inline void EnableUnitsOf(ModuleRig& rig, OXA_ADAPTER_HANDLE h, unsigned function = 0) {
  rig.SetRegister(0x4240, rig.Register(0x4240, function) | 0x2, function);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(h, TRUE), OXA_SUCCESS);
  for (int wait = 0; wait < 1000 && !(OxaIsQueueEnabled(h, 0, TRUE) && OxaIsQueueEnabled(h, 0, FALSE)); ++wait) {
    OxaDelayMicroseconds(1);
  }
}

// The same for the rig's own adapter on `function`.
inline void EnableUnits(ModuleRig& rig, unsigned function = 0) { EnableUnitsOf(rig, rig.handle(), function); }

// The port of `rig` in MAC loopback (0x4240 bit 15, set directly on the
// model), then the units of h on.
inline void LoopAndEnableUnits(ModuleRig& rig, OXA_ADAPTER_HANDLE h) {
  rig.SetRegister(0x4240, rig.Register(0x4240) | 0x8000);
  EnableUnitsOf(rig, h);
}

// `length` bytes that differ with the seed.
inline std::vector<std::uint8_t> Frame(std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(length);
  for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 7);
  return frame;
}

// `count` frames of growing lengths to `destination`, with a local EtherType,
// each one's bytes its own.
inline std::vector<std::vector<std::uint8_t>> TrafficFrames(std::uint32_t count, const std::uint8_t* destination,
                                                             std::uint8_t seed = 0) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::vector<std::uint8_t> frame = Frame(60 + 97 * n, static_cast<std::uint8_t>(seed + n));
    std::memcpy(frame.data(), destination, 6);
    frame[12] = 0x88;
    frame[13] = 0xB5;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Sends each frame on the current transmit queue and waits for its completion.
inline void SendConfirmed(OXA_ADAPTER_HANDLE h, const std::vector<std::vector<std::uint8_t>>& frames) {
  for (std::size_t n = 0; n < frames.size(); ++n) {
    std::vector<std::uint8_t> frame = frames[n];
    ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
              OXA_SUCCESS)
        << "frame " << n;
  }
}

// Receives exactly `frames` from the current receive queue, in order, each
// byte for byte with its length and reported complete; then nothing more.
inline void ExpectReceivedInOrder(OXA_ADAPTER_HANDLE h, const std::vector<std::vector<std::uint8_t>>& frames) {
  for (std::size_t n = 0; n < frames.size(); ++n) {
    std::vector<std::uint8_t> out(2048, 0);
    std::uint32_t length = 2048;
    std::uint32_t flags = 0;
    ASSERT_EQ(OxaReceiveData(h, out.data(), &length, &flags), OXA_SUCCESS) << "frame " << n;
    ASSERT_EQ(length, frames[n].size()) << "frame " << n;
    EXPECT_EQ(std::memcmp(out.data(), frames[n].data(), length), 0) << "frame " << n;
    EXPECT_EQ(flags & 0xFFFF, 0x1u) << "frame " << n;
  }
  std::uint8_t spare[64];
  std::uint32_t length = sizeof spare;
  EXPECT_EQ(OxaReceiveData(h, spare, &length, nullptr), kNoReadyDescriptor);
}

// `count` broadcast traffic frames, each sent with TransmitDataAndConfirm;
// the frames sent.
inline std::vector<std::vector<std::uint8_t>> SendFrames(OXA_ADAPTER_HANDLE h, std::uint32_t count,
                                                         std::uint8_t seed = 0) {
  constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<std::vector<std::uint8_t>> frames = TrafficFrames(count, kBroadcast, seed);
  SendConfirmed(h, frames);
  return frames;
}

// Nothing waits in the current receive ring.
inline void ExpectNothingReturned(OXA_ADAPTER_HANDLE h) { ExpectReceivedInOrder(h, {}); }

}  // namespace varn_test
