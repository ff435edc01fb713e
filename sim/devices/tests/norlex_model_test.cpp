// The simulated norlex controller: its factory Shadow RAM and checksum rule,
// the admin queue rings as a driver drives them, the firmware's version,
// resource and NVM commands, the completion events, the reset registers and
// the description's knobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module8/norlex_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/norlex_image.h"
#include "sim/devices/norlex_model.h"
#include "sim/devices/tests/le_bytes.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim {
namespace {

// Plays the driver's side against the modelled controller and checks its answers, registers and
// stored words. The image tests call the Shadow RAM builder and checksum functions directly. The
// others build a rig, call Open to hand over both rings and, for NVM work, take resource 1 first.
// Send writes a descriptor, moves the tail and reads the answer from the same slot, while Receive
// takes completion events off the second ring. A reset or a reload loses the ring setup, the hold
// and uncommitted words, so tests then call Open and request the resource again.
constexpr std::uint64_t kBar0 = 0xE0000000ull;
// Both rings wrap at this count. The receive ring offers seven of its eight slots at a time,
// because the slot at the tail is held back.
constexpr std::uint32_t kEntries = 8;

using testbytes::Le16;
using testbytes::Le32;
using testbytes::SetLe16;
using testbytes::SetLe32;

// One 32-byte ring entry, little-endian: flags at byte 0, opcode at 2, buffer length at 4, return
// code at 6 and parameters from byte 16. The accessors take offsets within the parameters, so
// p32(4) reads bytes 20 to 23. When a buffer is attached, bytes 24 to 31 hold its address, which
// leaves only parameter offsets 0 to 7 for the command itself.
struct Desc {
  std::uint8_t b[32]{};
  explicit Desc(std::uint16_t opcode = 0) {
    SetLe16(b, 0x2000);
    SetLe16(b + 2, opcode);
  }
  std::uint16_t flags() const { return Le16(b); }
  std::uint16_t opcode() const { return Le16(b + 2); }
  std::uint16_t retval() const { return Le16(b + 6); }
  std::uint16_t p16(int at) const { return Le16(b + 16 + at); }
  std::uint32_t p32(int at) const { return Le32(b + 16 + at); }
  // The setters return the descriptor itself so that a command can be built in one expression.
  // They check no bounds: a 32-bit value fits at offset 12 at the latest.
  Desc& set8(int at, std::uint8_t v) { b[16 + at] = v; return *this; }
  Desc& set16(int at, std::uint16_t v) { SetLe16(b + 16 + at, v); return *this; }
  Desc& set32(int at, std::uint32_t v) { SetLe32(b + 16 + at, v); return *this; }
};

// Asks for or gives back resource 1. The access value is 1 for reading and 2 for changes, and
// tests pass 0 with the release opcode 0x0009.
Desc Resource(std::uint16_t opcode, std::uint16_t access) { return Desc(opcode).set16(0, 1).set16(2, access); }
// Offset and length are in bytes although the Shadow RAM is counted in words, so callers double a
// word number. The last flag is what makes a write commit to flash.
Desc Nvm(std::uint16_t opcode, std::uint8_t module, std::uint32_t byte_offset, std::uint16_t bytes, bool last) {
  return Desc(opcode).set8(0, last ? 1 : 0).set8(1, module).set16(2, bytes).set32(4, byte_offset);
}

// A machine with one norlex function and a driver's view of its admin queue:
// both rings in DMA memory, one 4 KB buffer per slot.
class NorlexRig {
 public:
  // The model's knobs come in as JSON and become part of the machine description, so they are in
  // force before the first register access.
  explicit NorlexRig(const nlohmann::json& model = nlohmann::json::object()) {
    nlohmann::json d = DefaultDescription();
    d["pci"]["functions"] = nlohmann::json::array({NorlexFunctionDescription("norlex0", 5, kBar0, model)});
    temp_ = std::make_unique<TempMachine>(d);
    Bind();
  }
  // A register access the model did not accept fails the test even when nothing else noticed it.
  // Tests that make one on purpose must call ExpectStray first.
  ~NorlexRig() {
    if (!stray_expected_)
      for (const std::string& s : model_->stray_accesses()) ADD_FAILURE() << "stray access: " << s;
  }

  // Bind has to run again because the model pointer and the ring pointers belong to the machine as
  // it was before. It leaves both rings empty, so Open must come before the next Send or Receive.
  void Reload() {
    temp_->Reload();
    Bind();
  }
  NorlexModel& model() { return *model_; }
  Machine& machine() { return temp_->machine(); }

  // A failed bus read is reported but does not stop the test, and the value is then whatever the
  // zeroed variable holds.
  std::uint32_t Reg(std::uint32_t offset) {
    std::uint64_t v = 0;
    EXPECT_TRUE(machine().ReadPhysical(kBar0 + offset, 4, &v));
    return static_cast<std::uint32_t>(v);
  }
  void SetReg(std::uint32_t offset, std::uint32_t value) { EXPECT_TRUE(machine().WritePhysical(kBar0 + offset, 4, value)); }

  // Programs both rings as a driver does (receive slots armed, tail at the last).
  void Open() {
    for (int receive = 0; receive < 2; ++receive) {
      Ring& r = receive ? rx_ : tx_;
      const NorlexRingRegisters& q = receive ? kNorlexReceiveRing : kNorlexSendRing;
      // Starting from an empty Ring sets next back to 0, in step with the head register written
      // below. Calling Open again after a reset therefore begins at slot 0 with newly allocated
      // memory.
      r = Ring{};
      r.ring = static_cast<std::uint8_t*>(machine().AllocateDma(kEntries * 32, 4096, false, &r.ring_physical));
      for (std::uint32_t i = 0; i < kEntries; ++i) {
        std::uint64_t phys = 0;
        r.buffers.push_back(static_cast<std::uint8_t*>(machine().AllocateDma(4096, 4096, false, &phys)));
        r.physical.push_back(phys);
        if (receive) Arm(i);
      }
      // Head, tail and base are written before the length, because the length carries the enable
      // bit and the ring must be complete when it goes live.
      SetReg(q.head, 0);
      SetReg(q.tail, 0);
      SetReg(q.base_low, static_cast<std::uint32_t>(r.ring_physical));
      SetReg(q.base_high, static_cast<std::uint32_t>(r.ring_physical >> 32));
      SetReg(q.length, kEntries | kNorlexRingEnable);
      // A tail of 7 hands over slots 0 to 6. Slot 7 stays back so that a full ring and an empty
      // one differ. The write comes after the enable and tells the firmware that slots are ready.
      if (receive) SetReg(q.tail, kEntries - 1);
    }
  }

  // Sends one command; nullopt when the firmware took it and did not answer.
  std::optional<Desc> Send(Desc d, std::vector<std::uint8_t>* buffer = nullptr, bool firmware_reads = false) {
    const std::uint32_t slot = tx_.next;
    if (buffer != nullptr) {
      std::memcpy(tx_.buffers[slot], buffer->data(), buffer->size());
      // 0x1000 marks an attached buffer and 0x400 is added when the firmware is to read from it,
      // as for a write command. The address goes in high half first, at bytes 24 and 28.
      SetLe16(d.b, static_cast<std::uint16_t>(d.flags() | 0x1000 | (firmware_reads ? 0x400 : 0)));
      SetLe16(d.b + 4, static_cast<std::uint16_t>(buffer->size()));
      SetLe32(d.b + 24, static_cast<std::uint32_t>(tx_.physical[slot] >> 32));
      SetLe32(d.b + 28, static_cast<std::uint32_t>(tx_.physical[slot]));
    }
    std::memcpy(tx_.ring + 32 * slot, d.b, 32);
    // The tail names the slot after the last one filled, so slot 7 gives a tail of 0. The
    // descriptor must be in the ring before the register write, which is what starts the firmware.
    tx_.next = (slot + 1) % kEntries;
    SetReg(kNorlexSendRing.tail, tx_.next);
    // The head catches up with the tail once the command has been dealt with. If it has not, the
    // slot still holds the request and must not be read as an answer.
    if (Reg(kNorlexSendRing.head) != tx_.next) return std::nullopt;
    Desc answer;
    std::memcpy(answer.b, tx_.ring + 32 * slot, 32);
    // Copied back for commands in both directions. Only the caller's length is taken, so bytes the
    // firmware did not fill return as they were sent.
    if (buffer != nullptr) std::memcpy(buffer->data(), tx_.buffers[slot], buffer->size());
    return answer;
  }
  // A missing answer is recorded as a failure and an empty descriptor comes back. Its return code
  // is 0, so the checks that follow may still pass, but the test has failed already.
  Desc MustSend(Desc d, std::vector<std::uint8_t>* buffer = nullptr, bool firmware_reads = false) {
    std::optional<Desc> a = Send(d, buffer, firmware_reads);
    EXPECT_TRUE(a.has_value()) << "opcode 0x" << std::hex << d.opcode();
    return a.value_or(Desc());
  }

  // Takes one event off the receive ring, if one is there.
  std::optional<Desc> Receive() {
    // The head is the slot the firmware will fill next, so when it equals the slot the host would
    // read next, there is nothing to take.
    if (Reg(kNorlexReceiveRing.head) == rx_.next) return std::nullopt;
    Desc e;
    // The event has to be copied out before Arm, which clears the slot.
    std::memcpy(e.b, rx_.ring + 32 * rx_.next, 32);
    Arm(rx_.next);
    // Handing back the slot just read moves the tail on by one and keeps the one-slot gap: after
    // the first event the tail goes from 7 to 0 while next becomes 1. The write can also let a
    // waiting event in.
    SetReg(kNorlexReceiveRing.tail, rx_.next);
    rx_.next = (rx_.next + 1) % kEntries;
    return e;
  }

  // Needs resource 1 to be held. Word 0x3F, for example, is read as two bytes at offset 0x7E.
  std::uint16_t ReadWord(std::uint16_t word) {
    std::vector<std::uint8_t> b(2);
    const Desc a = MustSend(Nvm(0x0701, 0, 2u * word, 2, true), &b);
    EXPECT_EQ(a.retval(), 0u) << "word 0x" << std::hex << word;
    return Le16(b.data());
  }
  // Returns the return code instead of checking it, so that refusals can be tested. With last
  // false the words stay in Shadow RAM only. An accepted write can also post an event, which
  // remains until Receive takes it.
  std::uint16_t WriteWords(std::uint16_t word, std::vector<std::uint16_t> values, bool last) {
    std::vector<std::uint8_t> b(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) SetLe16(&b[2 * i], values[i]);
    return MustSend(Nvm(0x0703, 0, 2u * word, static_cast<std::uint16_t>(b.size()), last), &b, true).retval();
  }
  void ExpectStray() { stray_expected_ = true; }

 private:
  struct Ring {
    std::uint8_t* ring = nullptr;
    std::uint64_t ring_physical = 0;
    std::vector<std::uint8_t*> buffers;
    std::vector<std::uint64_t> physical;
    // On the send ring this is the next slot to fill, and on the receive ring the next slot to
    // read.
    std::uint32_t next = 0;
  };
  // Finds the model behind function 0 and forgets any earlier rings. ASSERT_NE leaves only this
  // function, and it needs a void return type, which is why this is not part of the constructor
  // body.
  void Bind() {
    model_ = dynamic_cast<NorlexModel*>(temp_->machine().functions[0]->model.get());
    ASSERT_NE(model_, nullptr);
    tx_ = Ring{};
    rx_ = Ring{};
  }
  // Rewrites the whole descriptor, since the firmware's event has overwritten the buffer address
  // and length. The flags 0x1200 offer a buffer, here one of 4096 bytes.
  void Arm(std::uint32_t i) {
    std::uint8_t* d = rx_.ring + 32 * i;
    std::memset(d, 0, 32);
    SetLe16(d, 0x1200);
    SetLe16(d + 4, 4096);
    SetLe32(d + 24, static_cast<std::uint32_t>(rx_.physical[i] >> 32));
    SetLe32(d + 28, static_cast<std::uint32_t>(rx_.physical[i]));
  }

  std::unique_ptr<TempMachine> temp_;
  // Owned by the machine inside temp_, and valid only until the next Reload.
  NorlexModel* model_ = nullptr;
  Ring tx_, rx_;
  bool stray_expected_ = false;
};

// ---------------------------------------------------------------------------
// Factory Shadow RAM and the checksum rule

TEST(NorlexImage, FactoryShadowRamCarriesItsBlocksAndAValidChecksum) {
  NorlexImageOptions o;
  o.etrack_id = 0x8000ABCD;
  o.oem_version = 0x00120034;
  o.pba = "G98765-123";
  const std::vector<std::uint16_t> w = BuildNorlexShadowRam(o);
  ASSERT_EQ(w.size(), 32768u);
  EXPECT_EQ(w[0x15], 0xFAFAu);
  // Word 0x16 holds the block's position, not its text. Ten characters make five words, first
  // character in the high byte: 'G' is 0x47 and '9' is 0x39, giving 0x4739.
  const std::uint16_t pba = w[0x16];
  EXPECT_EQ(w[pba], 6u);  // the length word and five data words
  EXPECT_EQ(w[pba + 1], 0x4739u);  // "G9"
  EXPECT_EQ(w[pba + 5], 0x3233u);  // "23"
  // The OEM version lies high half first at offsets 0x83 and 0x84 from the pointer in word 0x17.
  // The etrack id below is the other way round, with its low half in word 0x2D.
  EXPECT_EQ(w[w[0x17] + 0x83], 0x0012u);
  EXPECT_EQ(w[w[0x17] + 0x84], 0x0034u);
  EXPECT_EQ(w[0x2D], 0xABCDu);
  EXPECT_EQ(w[0x2E], 0x8000u);
  EXPECT_EQ(w[0x18], o.dev_starter);
  EXPECT_EQ(w[0x29], o.map_version);
  EXPECT_EQ(w[0x2A], o.nvm_version);
  EXPECT_TRUE(NorlexChecksumValid(w));
  // Summed by hand: 0xBABA minus every word outside 0x3F and the two areas.
  std::uint16_t sum = 0;
  // Each area is 512 words long, starting where words 0x2F and 0x3E point. Summing here without
  // NorlexChecksum keeps the check independent of the code under test.
  for (std::uint32_t i = 0; i < w.size(); ++i)
    if (i != 0x3F && !(i >= w[0x2F] && i < w[0x2F] + 512u) && !(i >= w[0x3E] && i < w[0x3E] + 512u))
      sum = static_cast<std::uint16_t>(sum + w[i]);
  // The subtraction wraps at 16 bits: a sum of 0xBABB would give 0xFFFF.
  EXPECT_EQ(w[0x3F], static_cast<std::uint16_t>(0xBABA - sum));
  o.valid_checksum = false;
  EXPECT_FALSE(NorlexChecksumValid(BuildNorlexShadowRam(o)));
}

TEST(NorlexImage, TheChecksumCountsEveryWordOutsideTheChecksumWordAndTheTwoAreas) {
  const std::vector<std::uint16_t> base = BuildNorlexShadowRam({});
  struct Case {
    std::uint32_t word;
    bool counted;
  };
  const std::uint16_t a1 = base[0x2F], a2 = base[0x3E];
  // The cases sit on both sides of each boundary. The areas may touch, and then the word after the
  // first area is the first word of the second and is not counted either.
  const Case cases[] = {{0x00, true},       {0x3E - 1, true},   {0x40, true},        {a1 - 1u, true},
                        {a1, false},        {a1 + 511u, false}, {a1 + 512u, a1 + 512u == a2 ? false : true},
                        {a2 + 511u, false}, {a2 + 512u, true},  {32767, true}};
  for (const Case& c : cases) {
    std::vector<std::uint16_t> w = base;
    // Adding 1 changes the 16-bit sum by exactly 1, so a counted word must break the rule and an
    // uncounted one cannot.
    w[c.word] = static_cast<std::uint16_t>(w[c.word] + 1);
    EXPECT_EQ(NorlexChecksumValid(w), !c.counted) << "word 0x" << std::hex << c.word;
  }
  // With word 0x2F holding 0, words 0-511 are left out (word 0x2F itself too).
  std::vector<std::uint16_t> w = base;
  w[0x2F] = 0;
  // Recomputed after the pointer changed, so the image is valid again before words are disturbed.
  // Words 0x100 and 0x1FF lie inside the area, which ends at 0x1FF, and 0x200 is the first counted
  // word after it.
  w[0x3F] = NorlexChecksum(w);
  w[0x100] ^= 0xFFFF;
  w[0x1FF] ^= 0x1234;
  EXPECT_TRUE(NorlexChecksumValid(w));
  w[0x200] ^= 1;
  EXPECT_FALSE(NorlexChecksumValid(w));
}

TEST(NorlexImage, BlocksThatDoNotFitAreRefused) {
  NorlexImageOptions o;
  o.words = 512;
  EXPECT_NO_THROW(BuildNorlexShadowRam(o));
  o.words = 256;
  EXPECT_THROW(BuildNorlexShadowRam(o), std::invalid_argument);
  // Back to the defaults, so that each refusal comes from one wrong option alone.
  o = {};
  o.words = 512;
  // The block reaches 0x180 + 0x84 = 0x204, which is past the last word, 0x1FF, of a 512-word
  // image.
  o.boot_config_pointer = 0x180;  // OEM low word at 0x204
  EXPECT_THROW(BuildNorlexShadowRam(o), std::invalid_argument);
  o = {};
  // The block would start on the checksum word itself.
  o.pba_pointer = 0x3F;
  EXPECT_THROW(BuildNorlexShadowRam(o), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Identity and registers

TEST(NorlexModel, DescriptionGivesTheFunctionItsIdentityWindowAndStatusRegisters) {
  NorlexRig rig({{"pf_number", 5}, {"size_code", 4}});
  PciFunction& f = *rig.machine().functions[0];
  EXPECT_EQ(f.config.Read(0x00, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(f.config.Read(0x02, 2), NORLEX_DEV_ID_TARVEL);
  EXPECT_EQ(f.config.Read(0x09, 3), 0x020000u);
  EXPECT_EQ(f.Windows()[0].size, 8u << 20);
  // The function number is in the low three bits of this register, and the size code is in bits 5
  // to 7 of the next. Code 4 gives 512 << 4 = 8192 words.
  EXPECT_EQ(rig.Reg(0x9E880) & 7u, 5u);
  EXPECT_EQ((rig.Reg(0xB6100) >> 5) & 7u, 4u);
  EXPECT_EQ(rig.model().shadow_ram_words(), 8192u);
  EXPECT_NE(rig.Reg(0xB6108) & 0x40u, 0u);
  EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0x18u);
  EXPECT_EQ(rig.Reg(0xB8188) & 3u, 0u);
  // The last dword of the window is an ordinary register.
  rig.SetReg(0x7FFFFC, 0xDEADBEEF);
  EXPECT_EQ(rig.Reg(0x7FFFFC), 0xDEADBEEFu);
  EXPECT_TRUE(rig.model().stray_accesses().empty());
  // Four bytes from 0x7FFFFD run one byte past the 8 MiB window. Such a read gives all ones and is
  // recorded, which would fail the test in the rig's destructor without this call.
  rig.ExpectStray();
  EXPECT_EQ(rig.model().Read(0, 0x7FFFFD, 4), 0xFFFFFFFFu);
  EXPECT_EQ(rig.model().stray_accesses().size(), 1u);
}

TEST(NorlexModel, BlankNvmClearsThePresenceBitAndLeavesTheFlashErased) {
  NorlexRig rig({{"blank", true}});
  EXPECT_EQ(rig.Reg(0xB6108) & 0x40u, 0u);
  rig.Open();
  // Even a blank part answers NVM reads only to a holder of the resource. Erased words read as
  // 0xFFFF.
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);
  EXPECT_EQ(rig.ReadWord(0x3F), 0xFFFFu);
}

TEST(NorlexModel, WithoutTheFactoryImageTheErasedFlashMakesTheControllerBlank) {
  NorlexRig rig({{"factory_image", false}});
  EXPECT_EQ(rig.Reg(0xB6108) & 0x40u, 0u);
  // FlashWord looks at the stored image directly, so neither Open nor the resource is needed.
  EXPECT_EQ(rig.model().firmware().FlashWord(0x15), 0xFFFFu);
}

TEST(NorlexFirmware, EraseOfModuleZeroClearsAndCommitsTheShadowRam) {
  NorlexRig rig;
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  // Without this check the test would prove nothing if the word had been erased from the start.
  ASSERT_NE(rig.model().firmware().FlashWord(0x15), 0xFFFFu);
  // Parameter byte 1, the module, stays 0. The erase goes straight through to flash, so both
  // copies are checked, up to word 0x7FFF, the last of 32768.
  EXPECT_EQ(rig.MustSend(Desc(0x0702).set16(2, 0xFFFF)).retval(), 0u);
  EXPECT_EQ(rig.ReadWord(0x15), 0xFFFFu);
  EXPECT_EQ(rig.model().firmware().FlashWord(0x15), 0xFFFFu);
  EXPECT_EQ(rig.model().firmware().FlashWord(0x7FFF), 0xFFFFu);
}

TEST(NorlexModel, PfResetZeroesTheAdminRegistersAndClearsItsBitAfterItsSpan) {
  NorlexRig rig({{"pf_reset_ns", 2'000'000}});
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);
  // Writing bit 0 starts the reset. The registers are zero at once, while the bit itself stays set
  // until 2,000,000 ns have passed, checked one nanosecond before and at the end.
  rig.SetReg(0x91000, 1);
  for (std::uint32_t offset : {kNorlexSendRing.base_low, kNorlexSendRing.length, kNorlexReceiveRing.length,
                               kNorlexReceiveRing.tail, kNorlexSendRing.head})
    EXPECT_EQ(rig.Reg(offset), 0u) << std::hex << offset;
  EXPECT_EQ(rig.Reg(0x91000) & 1u, 1u);
  advance_ns(1'999'999);
  EXPECT_EQ(rig.Reg(0x91000) & 1u, 1u);
  advance_ns(1);
  EXPECT_EQ(rig.Reg(0x91000) & 1u, 0u);
  EXPECT_EQ(rig.model().pf_resets(), 1u);
  // The function's hold ended with it.
  EXPECT_EQ(rig.model().firmware().resource_holder(), 0);
  // The ring registers were cleared, so the rings must be programmed again before a command can be
  // sent.
  rig.Open();
  EXPECT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);

  rig.model().SetPfResetStuck(true);
  rig.SetReg(0x91000, 1);
  advance_ns(5'000'000'000ull);
  EXPECT_EQ(rig.Reg(0x91000) & 1u, 1u);
}

TEST(NorlexModel, ResetTriggerHoldsTheStatusBusyThenReportsTheLoadsDone) {
  struct Case {
    std::uint32_t trigger;
    std::uint32_t status;
  };
  // The trigger is one bit per kind of reset and the status is a two-bit number, so trigger 0x4
  // shows as status 3.
  for (const Case c : {Case{0x1, 1}, Case{0x2, 2}, Case{0x4, 3}}) {
    NorlexRig rig({{"reset_ns", 30'000'000}, {"load_ns", 10'000'000}});
    rig.Open();
    ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
    // Puts a word in Shadow RAM but not in flash, so that the last check can tell a real reload
    // from flash from memory that was simply kept.
    ASSERT_EQ(rig.WriteWords(0x200, {0x1234}, false), 0u);  // not committed
    rig.SetReg(0xB8190, c.trigger);
    EXPECT_EQ(rig.Reg(0xB8190) & 7u, 0u);
    EXPECT_EQ(rig.Reg(0xB8188) & 3u, c.status);
    EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0u);
    EXPECT_EQ(rig.Reg(kNorlexSendRing.length), 0u);
    // The two spans follow each other: the status clears at 30 ms, but the load bits return only
    // at 40 ms. A driver that waited for the status alone would go on too early.
    advance_ns(30'000'000);
    EXPECT_EQ(rig.Reg(0xB8188) & 3u, 0u);
    EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0u);
    advance_ns(10'000'000);
    EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0x18u);
    EXPECT_EQ(rig.model().resets(), 1u);
    rig.Open();
    ASSERT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u) << "the hold ended with the reset";
    EXPECT_NE(rig.ReadWord(0x200), 0x1234u) << "uncommitted words are gone after a reset";
  }
}

TEST(NorlexModel, StuckResetKnobsKeepTheirBits) {
  NorlexRig rig({{"reset_status_stuck", true}, {"nvm_load_stuck", true}});
  EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0x18u);  // only a reset makes them stick
  rig.SetReg(0xB8190, 0x2);
  advance_ns(10'000'000'000ull);
  EXPECT_EQ(rig.Reg(0xB8188) & 3u, 2u);
  EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0u);
  // Both spans ended long ago, so releasing the knobs shows the finished state at once, without
  // moving the clock.
  rig.model().SetResetStatusStuck(false);
  rig.model().SetNvmLoadStuck(false);
  EXPECT_EQ(rig.Reg(0xB8188) & 3u, 0u);
  EXPECT_EQ(rig.Reg(0xB6008) & 0x18u, 0x18u);
}

TEST(NorlexModel, CommandsWaitForTheFirmwareWhileAResetRuns) {
  NorlexRig rig({{"reset_ns", 5'000'000}, {"load_ns", 5'000'000}});
  // The reset comes before Open because it clears the ring registers; rings programmed earlier
  // would be lost.
  rig.SetReg(0xB8190, 0x1);
  rig.Open();
  EXPECT_FALSE(rig.Send(Desc(0x0001)).has_value());
  advance_ns(10'000'000);
  // The waiting command is taken once the 5 ms reset and the 5 ms load are over, with no further
  // tail write.
  EXPECT_EQ(rig.Reg(kNorlexSendRing.head), 1u);
}

// ---------------------------------------------------------------------------
// Admin queue commands

TEST(NorlexFirmware, VersionAnswerUsesThisFamilysLayout) {
  NorlexRig rig({{"firmware_build", 0x01020304}, {"firmware_major", 7}, {"firmware_minor", 9}, {"api_major", 1},
                 {"api_minor", 5}});
  rig.Open();
  const Desc a = rig.MustSend(Desc(0x0001));
  EXPECT_EQ(a.retval(), 0u);
  // The request went out with these two bits clear, so finding them set shows that the firmware
  // wrote the answer.
  EXPECT_EQ(a.flags() & 0x3u, 0x3u);
  EXPECT_EQ(a.p32(4), 0x01020304u);
  EXPECT_EQ(a.b[16 + 9], 7u);
  EXPECT_EQ(a.b[16 + 10], 9u);
  EXPECT_EQ(a.b[16 + 12], 0u);
  EXPECT_EQ(a.b[16 + 13], 1u);
  EXPECT_EQ(a.b[16 + 14], 5u);
  EXPECT_EQ(a.b[16 + 15], 0u);
  std::vector<std::uint8_t> text = {'d', 'r', 'v', '1'};
  EXPECT_EQ(rig.MustSend(Desc(0x0002).set8(0, 2).set8(1, 4), &text, true).retval(), 0u);
  // The model keeps the first four parameter bytes in front of the text: 2 and 4 as set above,
  // then two zeros.
  const std::vector<std::uint8_t> expected = {2, 4, 0, 0, 'd', 'r', 'v', '1'};
  EXPECT_EQ(rig.model().firmware().driver_version(), expected);
  EXPECT_EQ(rig.MustSend(Desc(0x0003).set8(0, 1)).retval(), 0u);
  EXPECT_EQ(rig.MustSend(Desc(0x0999)).retval(), kNorlexRcBadOpcode);
}

TEST(NorlexFirmware, SilentVersionQueriesHoldTheHeadUntilALaterDoorbellDropsThem) {
  NorlexRig rig({{"silent_version_queries", 2}});
  rig.Open();
  EXPECT_FALSE(rig.Send(Desc(0x0001)).has_value());
  advance_ns(20'000'000'000ull);
  EXPECT_EQ(rig.Reg(kNorlexSendRing.head), 0u);
  // The second tail write drops the first query, which moves the head to 1. The second query is
  // silent as well and holds the head there. The third then drops it and is answered, taking the
  // head to 3.
  EXPECT_FALSE(rig.Send(Desc(0x0001)).has_value());
  EXPECT_EQ(rig.Reg(kNorlexSendRing.head), 1u);
  const std::optional<Desc> third = rig.Send(Desc(0x0001));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->retval(), 0u);
  EXPECT_EQ(rig.Reg(kNorlexSendRing.head), 3u);
  EXPECT_EQ(rig.model().commands_taken(), 3u);
}

TEST(NorlexFirmware, ReturnCodeKnobAnswersTheNthCommandsWithoutCarryingThemOut) {
  // Counts only commands with opcode 8: the first passes, the second and third get code 9, and the
  // fourth passes again. The release between them has another opcode and does not count.
  NorlexRig rig({{"return_codes", {{{"opcode", 8}, {"code", 9}, {"nth", 2}, {"count", 2}}}}});
  rig.Open();
  EXPECT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);
  EXPECT_EQ(rig.MustSend(Resource(0x0009, 0)).retval(), 0u);
  const Desc refused = rig.MustSend(Resource(0x0008, 1));
  EXPECT_EQ(refused.retval(), 9u);
  EXPECT_NE(refused.flags() & 0x4u, 0u);
  // Code 9 was only an answer: the request was not carried out, so nobody holds the resource.
  EXPECT_EQ(rig.model().firmware().resource_holder(), 0);
  EXPECT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 9u);
  EXPECT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);
}

TEST(NorlexFirmware, ResourceOneIsGrantedRefusedWhileAnotherHoldsItAndNoWorkForTheHolder) {
  NorlexRig rig({{"resource_busy_ns", 25'500'000}});
  rig.Open();
  Desc busy = rig.MustSend(Resource(0x0008, 1));
  EXPECT_EQ(busy.retval(), kNorlexRcBusy);
  // 25.5 ms are left and reported as 26. After 20 ms, 5.5 ms remain and are reported as 6, so a
  // driver waiting that long does not come back too soon.
  EXPECT_EQ(busy.p32(4), 26u);  // ms left, rounded up
  advance_ns(20'000'000);
  busy = rig.MustSend(Resource(0x0008, 1));
  EXPECT_EQ(busy.retval(), kNorlexRcBusy);
  EXPECT_EQ(busy.p32(4), 6u);
  advance_ns(5'500'000);
  const Desc granted = rig.MustSend(Resource(0x0008, 2));
  EXPECT_EQ(granted.retval(), 0u);
  EXPECT_EQ(granted.p32(4), kNorlexWriteHoldMs);
  // 0 means nobody holds the resource, 1 this function and 2 someone else.
  EXPECT_EQ(rig.model().firmware().resource_holder(), 1);
  // The hold stays as it is, even though this request names a different access from the one
  // granted.
  EXPECT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), kNorlexRcExists);
  EXPECT_EQ(rig.MustSend(Resource(0x0009, 0)).retval(), 0u);
  EXPECT_EQ(rig.model().firmware().resource_holder(), 0);
  EXPECT_EQ(rig.MustSend(Resource(0x0008, 1)).p32(4), kNorlexReadHoldMs);
  EXPECT_EQ(rig.MustSend(Desc(0x0008).set16(0, 2).set16(2, 1)).retval(), kNorlexRcInvalid);
  // Resource 1 is held at this point, yet the answer is Invalid and not Exists, so the access
  // value is checked before the holder.
  EXPECT_EQ(rig.MustSend(Desc(0x0008).set16(0, 1).set16(2, 3)).retval(), kNorlexRcInvalid);
}

TEST(NorlexFirmware, AResourceHeldForEverIsNeverGranted) {
  NorlexRig rig({{"resource_busy_forever", true}});
  rig.Open();
  advance_ns(1'000'000'000'000ull);
  const Desc busy = rig.MustSend(Resource(0x0008, 1));
  EXPECT_EQ(busy.retval(), kNorlexRcBusy);
  EXPECT_NE(busy.p32(4), 0u);
  // Still the other holder after 1000 seconds.
  EXPECT_EQ(rig.model().firmware().resource_holder(), 2);
}

TEST(NorlexFirmware, NvmCommandsNeedResourceOneAndWriteAccessForChanges) {
  NorlexRig rig;
  rig.Open();
  std::vector<std::uint8_t> two(2);
  struct Case {
    Desc d;
    bool writes;
  };
  // The write aims at byte 0x400, which is word 0x200, the word compared below. Opcode 0x0706
  // appears twice because its first parameter decides: 1 verifies and needs read access only, 2
  // rewrites the checksum and counts as a change.
  const Case cases[] = {{Nvm(0x0701, 0, 0, 2, true), false},  {Nvm(0x0703, 0, 0x400, 2, true), true},
                        {Desc(0x0702).set8(1, 0), true},        {Desc(0x0704), false},
                        {Desc(0x0705), true},                   {Desc(0x0706).set8(0, 1), false},
                        {Desc(0x0706).set8(0, 2), true}};
  const std::uint16_t word = rig.model().firmware().shadow_ram()[0x200];
  // Access 0 is the round with no hold at all, so the resource is neither requested nor released
  // in it.
  for (int access = 0; access <= 2; ++access) {
    if (access != 0) ASSERT_EQ(rig.MustSend(Resource(0x0008, static_cast<std::uint16_t>(access))).retval(), 0u);
    for (const Case& c : cases) {
      if (access == 2 && c.d.opcode() == 0x0702) continue;  // would erase everything
      std::vector<std::uint8_t> b = {0x11, 0x22};
      const bool has_buffer = c.d.opcode() == 0x0701 || c.d.opcode() == 0x0703;
      const Desc a = rig.MustSend(c.d, has_buffer ? &b : nullptr, c.d.opcode() == 0x0703);
      const bool allowed = access == 2 || (access == 1 && !c.writes);
      EXPECT_EQ(a.retval(), allowed ? 0u : kNorlexRcNotHeld) << "access " << access << " opcode 0x" << std::hex
                                                             << c.d.opcode();
    }
    // The bytes 0x11, 0x22 form the word 0x2211, low byte first. In the first two rounds the
    // refused write must have left the word alone.
    EXPECT_EQ(rig.model().firmware().shadow_ram()[0x200], access == 2 ? 0x2211u : word);
    if (access != 0) ASSERT_EQ(rig.MustSend(Resource(0x0009, 0)).retval(), 0u);
  }
}

TEST(NorlexFirmware, ReadsAndWritesStayInModuleZeroAndTheShadowRam) {
  NorlexRig rig({{"size_code", 1}});  // 1024 words
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  // A reference, so later looks at it show what the commands wrote.
  const std::vector<std::uint16_t>& sr = rig.model().firmware().shadow_ram();
  ASSERT_EQ(sr.size(), 1024u);
  struct Case {
    std::uint16_t opcode;
    std::uint8_t module;
    std::uint32_t offset;
    std::uint16_t bytes;
    std::uint16_t code;
  };
  // 1024 words end at byte 2048: two bytes at 2046 fit and four do not. Offset 0xFFFFFFFE plus 4
  // wraps to 2 in 32 bits and must still be refused. Another module gives 2, while an odd offset,
  // a zero length or a length beyond the buffer gives 14.
  const Case cases[] = {
      {0x0701, 0, 2046, 2, 0},     {0x0701, 0, 2046, 4, 18},     {0x0701, 0, 2048, 2, 18},
      {0x0701, 0, 0xFFFFFFFE, 4, 18}, {0x0701, 1, 0, 2, 2},       {0x0701, 0, 1, 2, 14},
      {0x0701, 0, 0, 0, 14},       {0x0703, 0, 2044, 4, 0},      {0x0703, 0, 2046, 4, 18},
      {0x0703, 5, 0, 2, 2},        {0x0702, 3, 0, 0, 2},         {0x0701, 0, 0, 8, 14},  // past the 6-byte buffer
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b(6, 0xAB);
    const Desc a = rig.MustSend(Nvm(c.opcode, c.module, c.offset, c.bytes, false), c.opcode == 0x0702 ? nullptr : &b,
                                c.opcode == 0x0703);
    EXPECT_EQ(a.retval(), c.code) << std::hex << c.opcode << " module " << int{c.module} << " offset " << c.offset
                                  << " bytes " << c.bytes;
  }
  // The accepted write of four bytes at 2044 filled the last two words.
  EXPECT_EQ(sr[1022], 0xABABu);
  EXPECT_EQ(sr[1023], 0xABABu);
  // A read returns the words in order, low byte first.
  std::vector<std::uint8_t> b(8);
  ASSERT_EQ(rig.MustSend(Nvm(0x0701, 0, 2 * 0x2D, 4, true), &b).retval(), 0u);
  EXPECT_EQ(Le16(&b[0]), sr[0x2D]);
  EXPECT_EQ(Le16(&b[2]), sr[0x2E]);
  EXPECT_EQ(Le32(&b[4]), 0u) << "bytes past the length stay as they were";
}

TEST(NorlexFirmware, ReadOnlyWordsRefuseTheWholeWrite) {
  NorlexRig rig({{"read_only_words", {0x30, 0x3F}}});
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  // A copy, not a reference, or the comparison below would compare the memory with itself.
  const std::vector<std::uint16_t> before = rig.model().firmware().shadow_ram();
  // Only the third word, 0x30, is read-only, but 0x2E and 0x2F must stay unchanged too.
  EXPECT_EQ(rig.WriteWords(0x2E, {1, 2, 3}, true), kNorlexRcReadOnly);
  EXPECT_EQ(rig.WriteWords(0x30, {7}, false), kNorlexRcReadOnly);
  EXPECT_EQ(rig.model().firmware().shadow_ram(), before);
  EXPECT_EQ(rig.model().pending_events(), 0u);
  EXPECT_EQ(rig.WriteWords(0x31, {7}, false), 0u);
  // Recalculating has to store word 0x3F and an erase covers all words, so both meet a read-only
  // word.
  EXPECT_EQ(rig.MustSend(Desc(0x0706).set8(0, 2)).retval(), kNorlexRcReadOnly);
  EXPECT_EQ(rig.MustSend(Desc(0x0702)).retval(), kNorlexRcReadOnly);
}

TEST(NorlexFirmware, UpdatePostsAnEventEchoingModuleOffsetAndLengthAfterItsDelay) {
  NorlexRig rig({{"event_delay_ns", 3'000'000}});
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  ASSERT_EQ(rig.WriteWords(0x300, {1, 2, 3}, false), 0u);
  advance_ns(2'999'999);
  EXPECT_FALSE(rig.Receive().has_value());
  advance_ns(1);
  const std::optional<Desc> e = rig.Receive();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->opcode(), 0x0703u);
  EXPECT_EQ(e->retval(), 0u);
  EXPECT_EQ(e->flags() & 0x4u, 0u);
  // Byte 17 is the module. Three words are 6 bytes, and word 0x300 is byte offset 0x600.
  EXPECT_EQ(e->b[17], 0u);
  EXPECT_EQ(e->p16(2), 6u);
  EXPECT_EQ(e->p32(4), 0x600u);
  EXPECT_FALSE(rig.Receive().has_value());

  // The arguments are the delay, whether to withhold the event, and its return code. The write
  // itself is still answered with 0: the failure shows only in the event, which is why a driver
  // has to wait for it.
  rig.model().firmware().SetEvent(0, false, 7);
  ASSERT_EQ(rig.WriteWords(0x300, {1}, false), 0u);
  const std::optional<Desc> failed = rig.Receive();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->retval(), 7u);
  EXPECT_NE(failed->flags() & 0x4u, 0u);

  rig.model().firmware().SetEvent(0, true, 0);
  ASSERT_EQ(rig.WriteWords(0x300, {1}, false), 0u);
  advance_ns(1'000'000'000);
  EXPECT_FALSE(rig.Receive().has_value());
}

TEST(NorlexFirmware, EventsWaitForAFreeSlotAndGoInOrder) {
  NorlexRig rig({{"event_delay_ns", 0}});
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  // Seven slots before the tail; the eighth and ninth wait in the firmware.
  for (std::uint16_t i = 0; i < 9; ++i) ASSERT_EQ(rig.WriteWords(static_cast<std::uint16_t>(0x300 + i), {i}, false), 0u);
  EXPECT_EQ(rig.Reg(kNorlexReceiveRing.head), 7u);
  EXPECT_EQ(rig.model().pending_events(), 2u);
  // Each Receive hands back one slot, which lets in one waiting event. The eighth lands in slot 7
  // and the ninth wraps to slot 0, so this also checks the order across the wrap.
  for (std::uint32_t i = 0; i < 9; ++i) {
    const std::optional<Desc> e = rig.Receive();
    ASSERT_TRUE(e.has_value()) << i;
    EXPECT_EQ(e->p32(4), 2u * (0x300 + i));
  }
  EXPECT_FALSE(rig.Receive().has_value());
}

TEST(NorlexFirmware, ALastFlagWriteCommitsTheShadowRamToFlashAcrossAReload) {
  NorlexRig rig;
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  const std::uint16_t original = rig.ReadWord(0x500);
  ASSERT_EQ(rig.WriteWords(0x500, {0x5A5A}, false), 0u);
  EXPECT_EQ(rig.ReadWord(0x500), 0x5A5Au);
  EXPECT_EQ(rig.model().firmware().FlashWord(0x500), original);
  rig.Reload();
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  EXPECT_EQ(rig.ReadWord(0x500), original) << "not committed: gone";

  ASSERT_EQ(rig.WriteWords(0x500, {0x5A5A}, false), 0u);
  // The last flag commits the whole Shadow RAM and not just this command's words, so word 0x500
  // from the write before reaches flash as well.
  ASSERT_EQ(rig.WriteWords(0x501, {0xA5A5}, true), 0u);
  EXPECT_EQ(rig.model().firmware().FlashWord(0x500), 0x5A5Au);
  rig.Reload();
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);
  EXPECT_EQ(rig.ReadWord(0x500), 0x5A5Au);
  EXPECT_EQ(rig.ReadWord(0x501), 0xA5A5u);
}

TEST(NorlexFirmware, ChecksumVerifyAnswersBabaOnlyWhenWord3FFollowsTheRuleAndRecalculationMendsIt) {
  NorlexRig rig;
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  auto verify = [&] {
    const Desc a = rig.MustSend(Desc(0x0706).set8(0, 1));
    EXPECT_EQ(a.retval(), 0u);
    return a.p16(2);
  };
  EXPECT_EQ(verify(), 0xBABAu);
  const std::uint16_t area = rig.ReadWord(0x2F);
  ASSERT_EQ(rig.WriteWords(area, {static_cast<std::uint16_t>(rig.ReadWord(area) + 1)}, false), 0u);
  EXPECT_EQ(verify(), 0xBABAu) << "a word inside an area is not counted";
  ASSERT_EQ(rig.WriteWords(0x123, {static_cast<std::uint16_t>(rig.ReadWord(0x123) + 3)}, false), 0u);
  // Verify answers with the counted words plus word 0x3F, so raising one counted word by 3 gives
  // 0xBABD.
  EXPECT_EQ(verify(), 0xBABAu + 3u);
  // The host's own recalculation: 0xBABA minus the counted words.
  std::vector<std::uint16_t> words = rig.model().firmware().shadow_ram();
  // NorlexChecksum leaves word 0x3F out, so the outdated value in the copy does no harm.
  ASSERT_EQ(rig.WriteWords(0x3F, {NorlexChecksum(words)}, true), 0u);
  EXPECT_EQ(verify(), 0xBABAu);
  EXPECT_TRUE(NorlexChecksumValid(rig.model().firmware().shadow_ram()));
  // The firmware's recalculation commits the mended word.
  ASSERT_EQ(rig.WriteWords(0x124, {static_cast<std::uint16_t>(rig.ReadWord(0x124) ^ 0xF0F0)}, false), 0u);
  EXPECT_NE(verify(), 0xBABAu);
  const Desc recalculated = rig.MustSend(Desc(0x0706).set8(0, 2));
  EXPECT_EQ(recalculated.retval(), 0u);
  EXPECT_EQ(recalculated.p16(2), 0xBABAu);
  EXPECT_EQ(verify(), 0xBABAu);
  // Only flash survives this, so a good checksum afterwards shows that the recalculation committed
  // both word 0x3F and the changed word 0x124.
  rig.Reload();
  rig.Open();
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 1)).retval(), 0u);
  EXPECT_EQ(verify(), 0xBABAu);
  EXPECT_EQ(rig.MustSend(Desc(0x0706).set8(0, 3)).retval(), kNorlexRcInvalid);
}

TEST(NorlexModel, ReceiveHeadKnobPutsTheHeadWhereTheTestSays) {
  NorlexRig rig;
  rig.Open();
  // 40 is outside the eight-slot ring. The send ring has its own head and keeps working, so the
  // write succeeds while its event stays pending.
  rig.model().SetReceiveHead(40);
  EXPECT_EQ(rig.Reg(kNorlexReceiveRing.head), 40u);
  // A head past the ring stops the firmware's deliveries.
  ASSERT_EQ(rig.MustSend(Resource(0x0008, 2)).retval(), 0u);
  ASSERT_EQ(rig.WriteWords(0x300, {1}, false), 0u);
  advance_ns(10'000'000);
  EXPECT_EQ(rig.model().pending_events(), 1u);
}

TEST(NorlexModel, AnEventFloodRefillsTheRingEachTimeASlotIsHandedBack) {
  for (const char* kind : {"unrelated", "failing"}) {
    NorlexRig rig({{"event_flood", kind}});
    rig.Open();  // handing the slots over posts the first
    for (int i = 0; i < 20; ++i) {
      const std::optional<Desc> e = rig.Receive();
      ASSERT_TRUE(e.has_value()) << kind << " " << i;
      const bool failing = std::string(kind) == "failing";
      EXPECT_EQ(e->opcode(), failing ? 0x0703u : 0x0680u);
      EXPECT_EQ(e->retval(), failing ? kNorlexRcInvalid : 0u);
      EXPECT_EQ((e->flags() & 0x4u) != 0, failing);
      // Another is waiting already: the host never sees an empty ring.
      EXPECT_NE(rig.Reg(kNorlexReceiveRing.head), (rig.Reg(kNorlexReceiveRing.tail) + 1) % kEntries);
    }
    // Stops new events, but the one already in the ring is still delivered before the ring runs
    // empty.
    rig.model().SetEventFlood(NorlexFlood::kNone);
    ASSERT_TRUE(rig.Receive().has_value());
    EXPECT_FALSE(rig.Receive().has_value());
  }
}

TEST(NorlexModel, DescriptionKnobsAreCheckedAndRefusedWhenWrong) {
  // Declared outside the lambda because the model is built on it by each call.
  PciFunction function;
  auto make = [&](nlohmann::json m) {
    m["kind"] = "norlex";
    return MakeNorlexModel(Fields(m, "model"), function);
  };
  EXPECT_NO_THROW(make({{"image", {{"etrack_id", 5}, {"pba", "X"}}}, {"deadbeef_registers", {0x100}}}));
  // In order: an unknown key, a size code too big for its three bits, two busy knobs that
  // contradict each other, a return code rule with no code, an nth of 0 where counting starts at
  // 1, an unknown image key, an unknown flood kind, and a register just past the window's last
  // dword at 0x7FFFFC.
  for (const nlohmann::json& bad :
       {nlohmann::json{{"colour", 1}}, nlohmann::json{{"size_code", 8}},
        nlohmann::json{{"resource_busy_ns", 5}, {"resource_busy_forever", true}},
        nlohmann::json{{"return_codes", {{{"opcode", 1}}}}}, nlohmann::json{{"return_codes", {{{"opcode", 1}, {"code", 2}, {"nth", 0}}}}},
        nlohmann::json{{"image", {{"nothing", 1}}}}, nlohmann::json{{"event_flood", "sometimes"}}, nlohmann::json{{"deadbeef_registers", {0x800000}}}})
    EXPECT_THROW(make(bad), DescriptionError) << bad.dump();
}

TEST(NorlexModel, DeadbeefRegistersAnswerThePatternWhateverTheyHold) {
  NorlexRig rig({{"deadbeef_registers", {0x1000}}});
  // The write is accepted, but reads keep giving the pattern. The neighbouring register at 0x1004
  // shows that only the listed one is affected.
  rig.SetReg(0x1000, 5);
  EXPECT_EQ(rig.Reg(0x1000), 0xDEADBEEFu);
  rig.SetReg(0x1004, 5);
  EXPECT_EQ(rig.Reg(0x1004), 5u);
}

}  // namespace
}  // namespace sim
