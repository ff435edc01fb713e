// The flash controller's window BAR: a write programs the flash only while
// BAR 0's window control enables it (otherwise it is dropped and counted),
// and BAR 0's own registers never reach the flash.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/flash_controller.h"

namespace {

using Layout = sim::FlashControllerLayout;

TEST(FlashControllerWindow, WindowWritesProgramOnlyWhenEnabledAndRegistersStayRegisters) {
  sim::FlashControllerModel controller(sim::SpiFlashConfig{}, 1);
  controller.Write(1, 0x10, 2, 0x1234);
  EXPECT_EQ(controller.dropped_window_writes(), 1u);
  EXPECT_EQ(controller.window_writes(), 0u);
  EXPECT_EQ(controller.flash().ReadByte(0x10), 0xFF);

  controller.Write(0, Layout::kWindowControl, 4, Layout::kWindowWriteEnable);
  controller.Write(1, 0x10, 2, 0xA55A);
  EXPECT_EQ(controller.window_writes(), 1u);
  EXPECT_EQ(controller.flash().ReadByte(0x10), 0x5A);
  EXPECT_EQ(controller.flash().ReadByte(0x11), 0xA5);
  EXPECT_EQ(controller.Read(1, 0x10, 2), 0xA55Au);

  // A plain BAR 0 register keeps its value and leaves the flash bytes at
  // the same offset erased.
  controller.Write(0, 0x40, 4, 0x00C0FFEE);
  EXPECT_EQ(controller.Read(0, 0x40, 4), 0x00C0FFEEu);
  EXPECT_EQ(controller.flash().ReadByte(0x40), 0xFF);
  EXPECT_EQ(controller.window_writes(), 1u);
}

}  // namespace
