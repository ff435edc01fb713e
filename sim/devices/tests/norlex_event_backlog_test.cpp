// The simulated norlex controller's completion events while the host's
// receive ring takes none: a ring whose enable bit is clear gets nothing
// even though it keeps its count, and the firmware keeps at most 64 events
// (the oldest go first), which reach the ring in order once it is enabled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/devices/norlex_firmware.h"
#include "sim/devices/norlex_model.h"
#include "sim/devices/tests/le_bytes.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace sim {
namespace norlex_event_backlog {
namespace {

constexpr std::uint64_t kBacklogBar0 = 0xE0000000ull;
constexpr std::uint32_t kBacklogSlots = 8;
constexpr std::uint16_t kBacklogFirstWord = 0x300;

using testbytes::Le16;
using testbytes::Le32;
using testbytes::SetLe16;
using testbytes::SetLe32;

// One norlex function and a driver's two admin rings in DMA memory.
class EventRig {
 public:
  EventRig() {
    nlohmann::json d = DefaultDescription();
    d["pci"]["functions"] =
        nlohmann::json::array({NorlexFunctionDescription("norlex0", 5, kBacklogBar0, {{"event_delay_ns", 0}})});
    temp_ = std::make_unique<TempMachine>(d);
    model_ = dynamic_cast<NorlexModel*>(temp_->machine().functions[0]->model.get());
    for (Ring* r : {&tx_, &rx_}) {
      r->ring = static_cast<std::uint8_t*>(machine().AllocateDma(kBacklogSlots * 32, 4096, false, &r->physical));
      for (std::uint32_t i = 0; i < kBacklogSlots; ++i) {
        std::uint64_t phys = 0;
        r->buffers.push_back(static_cast<std::uint8_t*>(machine().AllocateDma(4096, 4096, false, &phys)));
        r->buffer_physical.push_back(phys);
      }
    }
    for (std::uint32_t i = 0; i < kBacklogSlots; ++i) Arm(i);
    for (const NorlexRingRegisters* q : {&kNorlexSendRing, &kNorlexReceiveRing}) {
      const Ring& r = q == &kNorlexSendRing ? tx_ : rx_;
      SetReg(q->head, 0);
      SetReg(q->tail, 0);
      SetReg(q->base_low, static_cast<std::uint32_t>(r.physical));
      SetReg(q->base_high, static_cast<std::uint32_t>(r.physical >> 32));
      SetReg(q->length, kBacklogSlots | kNorlexRingEnable);
    }
    SetReg(kNorlexReceiveRing.tail, kBacklogSlots - 1);
  }
  ~EventRig() {
    for (const std::string& s : model_->stray_accesses()) ADD_FAILURE() << "stray access: " << s;
  }

  Machine& machine() { return temp_->machine(); }
  NorlexModel& model() { return *model_; }
  std::uint32_t Reg(std::uint32_t offset) {
    std::uint64_t v = 0;
    EXPECT_TRUE(machine().ReadPhysical(kBacklogBar0 + offset, 4, &v));
    return static_cast<std::uint32_t>(v);
  }
  void SetReg(std::uint32_t offset, std::uint32_t value) { EXPECT_TRUE(machine().WritePhysical(kBacklogBar0 + offset, 4, value)); }

  // Sends one command (with its buffer, read by the firmware, when given)
  // and returns its answer's return code.
  std::uint16_t Send(std::uint16_t opcode, std::uint32_t param0, std::uint32_t param1,
                     const std::vector<std::uint8_t>& data = {}) {
    const std::uint32_t slot = tx_.next;
    std::uint8_t* d = tx_.ring + 32 * slot;
    std::memset(d, 0, 32);
    SetLe16(d, static_cast<std::uint16_t>(0x2000 | (data.empty() ? 0 : 0x1400)));
    SetLe16(d + 2, opcode);
    SetLe32(d + 16, param0);
    SetLe32(d + 20, param1);
    if (!data.empty()) {
      std::memcpy(tx_.buffers[slot], data.data(), data.size());
      SetLe16(d + 4, static_cast<std::uint16_t>(data.size()));
      SetLe32(d + 24, static_cast<std::uint32_t>(tx_.buffer_physical[slot] >> 32));
      SetLe32(d + 28, static_cast<std::uint32_t>(tx_.buffer_physical[slot]));
    }
    tx_.next = (slot + 1) % kBacklogSlots;
    SetReg(kNorlexSendRing.tail, tx_.next);
    EXPECT_EQ(Reg(kNorlexSendRing.head), tx_.next) << "opcode 0x" << std::hex << opcode << " not answered";
    return Le16(d + 6);
  }
  // Resource 1 for writing, then one update of a word (no commit): each
  // update's completion is one event.
  void HoldForWriting() { ASSERT_EQ(Send(kNorlexOpRequestResource, 0x00020001u, 0), 0u); }
  void UpdateWord(std::uint16_t word) {
    ASSERT_EQ(Send(kNorlexOpNvmUpdate, 2u << 16, 2u * word, {0x34, 0x12}), 0u) << word;
  }

  // Takes the next event off the receive ring and hands its slot back.
  std::optional<std::uint32_t> ReceiveOffset() {
    if (Reg(kNorlexReceiveRing.head) == rx_.next) return std::nullopt;
    const std::uint8_t* e = rx_.ring + 32 * rx_.next;
    EXPECT_EQ(Le16(e + 2), kNorlexOpNvmUpdate);
    const std::uint32_t offset = Le32(e + 20);
    Arm(rx_.next);
    SetReg(kNorlexReceiveRing.tail, rx_.next);
    rx_.next = (rx_.next + 1) % kBacklogSlots;
    return offset;
  }
  // The receive slot as the host armed it (nothing written into it).
  bool SlotUntouched(std::uint32_t i) const {
    const std::uint8_t* d = rx_.ring + 32 * i;
    return Le16(d) == 0x1200 && Le16(d + 2) == 0 && Le16(d + 4) == 4096;
  }

 private:
  struct Ring {
    std::uint8_t* ring = nullptr;
    std::uint64_t physical = 0;
    std::vector<std::uint8_t*> buffers;
    std::vector<std::uint64_t> buffer_physical;
    std::uint32_t next = 0;
  };
  void Arm(std::uint32_t i) {
    std::uint8_t* d = rx_.ring + 32 * i;
    std::memset(d, 0, 32);
    SetLe16(d, 0x1200);
    SetLe16(d + 4, 4096);
    SetLe32(d + 24, static_cast<std::uint32_t>(rx_.buffer_physical[i] >> 32));
    SetLe32(d + 28, static_cast<std::uint32_t>(rx_.buffer_physical[i]));
  }

  std::unique_ptr<TempMachine> temp_;
  NorlexModel* model_ = nullptr;
  Ring tx_, rx_;
};

TEST(NorlexEventBacklog, ADisabledRingKeepingItsCountGetsNoEventUntilEnabled) {
  EventRig rig;
  rig.HoldForWriting();
  rig.SetReg(kNorlexReceiveRing.length, kBacklogSlots);  // count kept, enable bit clear
  rig.UpdateWord(kBacklogFirstWord);
  advance_ns(5'000'000);
  EXPECT_EQ(rig.Reg(kNorlexReceiveRing.head), 0u);
  EXPECT_TRUE(rig.SlotUntouched(0));
  EXPECT_EQ(rig.model().pending_events(), 1u);

  rig.SetReg(kNorlexReceiveRing.length, kBacklogSlots | kNorlexRingEnable);
  EXPECT_EQ(rig.Reg(kNorlexReceiveRing.head), 1u);
  EXPECT_EQ(rig.ReceiveOffset(), std::optional<std::uint32_t>(2u * kBacklogFirstWord));
  EXPECT_EQ(rig.model().pending_events(), 0u);
}

TEST(NorlexEventBacklog, SixtyFiveCompletionsOnAStoppedRingKeepTheLast64InOrder) {
  EventRig rig;
  rig.HoldForWriting();
  rig.SetReg(kNorlexReceiveRing.length, kBacklogSlots);
  constexpr std::uint16_t kUpdates = 65;
  for (std::uint16_t i = 0; i < kUpdates; ++i) rig.UpdateWord(static_cast<std::uint16_t>(kBacklogFirstWord + i));
  EXPECT_EQ(rig.model().pending_events(), 64u);
  EXPECT_EQ(rig.Reg(kNorlexReceiveRing.head), 0u);

  rig.SetReg(kNorlexReceiveRing.length, kBacklogSlots | kNorlexRingEnable);
  std::vector<std::uint32_t> offsets;
  while (std::optional<std::uint32_t> o = rig.ReceiveOffset()) offsets.push_back(*o);
  ASSERT_EQ(offsets.size(), 64u);
  // The first completion was the one given up.
  for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], 2u * (kBacklogFirstWord + 1 + i)) << i;
  EXPECT_EQ(rig.model().pending_events(), 0u);
}

}  // namespace
}  // namespace norlex_event_backlog
}  // namespace sim
