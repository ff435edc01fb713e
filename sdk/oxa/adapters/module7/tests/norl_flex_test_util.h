// Helpers of the pipeline-table, flow and tunnel tests: a norl segment
// written byte by byte from the file format (independently of the SDK's
// walks), a reader of the update buffers the firmware received, and the
// fixture that holds the hardware record's tables.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_flow.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_tunnel.h"
#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_package.h"

namespace norl_test {

// One section of a configuration buffer: its type and data.
struct TestSection {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

// A norl segment (type 0x10) with empty skipped tables and one 4096-byte
// buffer per list of sections.
inline std::vector<std::uint8_t> MakeSegment(const std::vector<std::vector<TestSection>>& buffers) {
  std::vector<std::uint8_t> seg(56 + 4096 * buffers.size(), 0);
  Put32(seg, 0, 0x10);
  Put32(seg, 8, static_cast<std::uint32_t>(seg.size()));
  std::memcpy(&seg[12], "test segment", 12);
  Put32(seg, 52, static_cast<std::uint32_t>(buffers.size()));
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    const std::size_t base = 56 + 4096 * b;
    const auto& sections = buffers[b];
    std::size_t data = 4 + 8 * sections.size();
    Put16(seg, base, static_cast<std::uint16_t>(sections.size()));
    for (std::size_t s = 0; s < sections.size(); ++s) {
      data = (data + 3) & ~std::size_t{3};
      Put32(seg, base + 4 + 8 * s, sections[s].type);
      Put16(seg, base + 8 + 8 * s, static_cast<std::uint16_t>(data));
      Put16(seg, base + 10 + 8 * s, static_cast<std::uint16_t>(sections[s].data.size()));
      std::memcpy(&seg[base + data], sections[s].data.data(), sections[s].data.size());
      data += sections[s].data.size();
    }
    Put16(seg, base + 2, static_cast<std::uint16_t>(data));
  }
  return seg;
}

// A table section of kind 2, 3, 5 or 6: count, first index, elements.
inline TestSection TableSection(std::uint32_t type, std::uint16_t count, std::uint16_t first,
                                const std::vector<std::uint8_t>& elements) {
  TestSection s{type, std::vector<std::uint8_t>(4)};
  Put16(s.data, 0, count);
  Put16(s.data, 2, first);
  s.data.insert(s.data.end(), elements.begin(), elements.end());
  return s;
}

// The sections of one update buffer the firmware received: type and data.
inline std::vector<TestSection> ReadSections(const std::vector<std::uint8_t>& buf) {
  std::vector<TestSection> out;
  if (buf.size() < 4) return out;
  const std::uint16_t count = Get16(buf.data());
  for (std::uint16_t i = 0; i < count && 4u + 8u * i + 8u <= buf.size(); ++i) {
    const std::uint8_t* e = buf.data() + 4 + 8 * i;
    const std::uint32_t type = Get16(e) | (static_cast<std::uint32_t>(Get16(e + 2)) << 16);
    const std::uint16_t off = Get16(e + 4);
    const std::uint16_t size = Get16(e + 6);
    if (off + size > buf.size()) break;
    out.push_back({type, std::vector<std::uint8_t>(buf.begin() + off, buf.begin() + off + size)});
  }
  return out;
}

// The hardware record with its tables set up; VSI handles stored on request.
class FlexTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    ASSERT_EQ(norl_init_hw_tables(&hw_), NORL_SUCCESS);
  }
  void TearDown() override {
    hw_.seg = nullptr;
    norl_release_hw_tables(&hw_);
    for (std::uint16_t h = 0; h < NORL_MAX_VSI; ++h) {
      if (hw_.vsi_ctx[h] != nullptr && !hw_.vsi_ctx_owned[h]) hw_.vsi_ctx[h] = nullptr;
    }
    NorlTest::TearDown();
  }
  // A valid VSI handle with that hardware VSI number.
  void AddVsi(std::uint16_t handle, std::uint16_t number) {
    auto ctx = std::make_unique<NORL_VSI_CTX>();
    ctx->vsi_num = number;
    norl_store_vsi_ctx(&hw_, handle, ctx.get());
    vsis_.push_back(std::move(ctx));
  }
  sim::NorlPipeline& Pipeline() { return static_cast<ModelDevice&>(dev()).model().firmware().pipeline(); }
  // The firmware runs a package (so it takes updates) and the admin queue is up.
  void UsePipeline() {
    Pipeline().config().preloaded = true;
    Pipeline().Restart();
    OpenAdminQueue();
    Pipeline().ClearRecords();
  }
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> found;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) found.push_back(c);
    }
    return found;
  }

  std::vector<std::unique_ptr<NORL_VSI_CTX>> vsis_;
};

}  // namespace norl_test
