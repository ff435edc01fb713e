// The adapter layer's NVR page writer against a PHY whose command never
// finishes: it polls the command register 3000 times, gives up with the
// timeout and still waits for the flash before it returns.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace nvr_page_writer_polls_test {
namespace {

using Ops = OXA_ADAPTER_OPERATIONS;

std::uint32_t g_command_reads = 0;
std::int64_t g_reads_before_flash_wait = -1;

OXA_STATUS StuckRead(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t reg, std::uint16_t* value) {
  if (reg == 0x0100) ++g_command_reads;
  *value = 0x8000;  // the execute bit never clears
  return OXA_SUCCESS;
}
OXA_STATUS CountingWrite(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t reg, std::uint16_t) {
  // The flash wait begins with the status read's byte counts.
  if (reg == 0xC450 && g_reads_before_flash_wait < 0) g_reads_before_flash_wait = g_command_reads;
  return OXA_SUCCESS;
}

class NvrPageWriterPolls : public FakeFamilyAdapterTest {};

TEST_F(NvrPageWriterPolls, StuckCommandIsPolledThreeThousandTimes) {
  _OxaSetOperation<&Ops::WritePhyRegister16Ex>(record_->Operations, CountingWrite);
  _OxaSetOperation<&Ops::ReadPhyRegister16Ex>(record_->Operations, StuckRead);
  std::uint8_t page[256] = {};
  EXPECT_EQ(OxaWritePhyNvrCommand(handle_, page, sizeof(page), 0), 0xC86A0004u);
  EXPECT_EQ(g_reads_before_flash_wait, 3000);
}

}  // namespace
}  // namespace nvr_page_writer_polls_test
