// Firmware answers are outside input too: this check lets the simulated
// firmware answer the 40G admin-queue engine with faults, altered write-backs
// and invented events decoded from the input, opens an adapter through the
// tools queue and runs Shadow RAM reads and writes, a checksum update, a
// flash module read and the firmware version query on it. Whatever the
// firmware says, every call returns, and afterwards nothing is left held: no
// flash ownership mark, no tools-queue reference, no recovery in progress.
// Shared by the fuzz target and the seed replay.
//
// Input: byte 0 bit 0 chooses the class (0 Dervosk, 1 Roskim); then up to
// eight fault records: kind (mod 32: 0 no answer, 1 critical error, both in
// the first such record only; else mod 8: 5-7 altered answer, 0-4 return
// code), opcode (an index into the opcodes the run sends, or a raw
// pair of bytes when it is 0xFF), skip, count, return code, then count-prefixed
// lists of (descriptor byte, value) pairs for the answer and, when the flags
// byte asks for an event, for the event, and the event's data.
#pragma once
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"

struct FjelkAdminqCheckResult {
  const char* failure;  // null when every check held
  std::uint32_t faults;  // fault records decoded
  OXA_STATUS open;       // status of the adapter's open
};

class FjelkFaultReader {
 public:
  FjelkFaultReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

inline std::vector<sim::FjelkFault> FjelkFaultsFromInput(FjelkFaultReader& in) {
  static constexpr std::uint16_t kOpcodes[] = {0x0001, 0x0003, 0x0004, 0x0008, 0x0009, 0x000A, 0x000B,
                                               0x0200, 0x0701, 0x0703, 0x0000};
  std::vector<sim::FjelkFault> faults;
  bool costly_taken = false;
  while (in.more() && faults.size() < 8) {
    sim::FjelkFault f;
    // Silence and critical errors cost every command they catch the whole
    // time-out (the SDK polls a silent command some 10,000 times, and the
    // recoveries take theirs): they are much rarer than answers, and an
    // input holds one such record at most (later ones give return codes).
    const std::uint8_t kind = in.Byte() % 32;
    f.kind = kind == 0 && !costly_taken   ? sim::FjelkFault::Kind::kNoAnswer
             : kind == 1 && !costly_taken ? sim::FjelkFault::Kind::kCriticalError
             : kind % 8 >= 5              ? sim::FjelkFault::Kind::kPatch
                                          : sim::FjelkFault::Kind::kReturnCode;
    const std::uint8_t op = in.Byte();
    if (op == 0xFF) {
      const std::uint8_t low = in.Byte();
      f.opcode = static_cast<std::uint16_t>(low | in.Byte() << 8);
    } else {
      f.opcode = kOpcodes[op % std::size(kOpcodes)];
    }
    f.skip = in.Byte() % 64;
    const std::uint8_t count = in.Byte();
    // Those catch one or two commands only; answers may be altered always (0).
    const bool costly = f.kind == sim::FjelkFault::Kind::kNoAnswer || f.kind == sim::FjelkFault::Kind::kCriticalError;
    costly_taken = costly_taken || costly;
    f.count = costly ? 1u + count % 2u : count % 4u;
    f.return_code = in.Byte();
    for (std::uint8_t n = in.Byte() % 5; n > 0; --n) {
      const std::uint8_t at = in.Byte() % 32;
      f.bytes.emplace_back(at, in.Byte());
    }
    const std::uint8_t flags = in.Byte();
    if ((flags & 1) != 0) f.data_length = static_cast<std::uint16_t>(in.Byte() | in.Byte() << 8);
    if ((flags & 2) != 0) {
      f.post_event = true;
      for (std::uint8_t n = in.Byte() % 5; n > 0; --n) {
        const std::uint8_t at = in.Byte() % 32;
        f.event_bytes.emplace_back(at, in.Byte());
      }
      for (std::uint8_t n = in.Byte() % 64; n > 0; --n) f.event_data.push_back(in.Byte());
    }
    faults.push_back(std::move(f));
  }
  return faults;
}

inline const char* FjelkNothingHeld(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record->FlashInfo.ReadOwnershipHeld != 0 || record->FlashInfo.WriteOwnershipHeld != 0)
    return "flash ownership left marked";
  if (_OxaFjelkFamily(handle)->tools_aq_references != 0) return "tools queue reference left";
  if (_OxaFjelkHw(handle)->aq_recovering != 0) return "recovery left in progress";
  return nullptr;
}

// The functions' Shadow RAM for this check: 8192 words, which hold every
// word the check reads and writes, so that a checksum update reads a quarter
// of the largest one.
inline constexpr std::uint8_t kAdminqShadowRamSizeCode = 4;

// The fuzz target's rig, made on first use.
inline fjelk_fuzz::Rig& TheAdminqRig() {
  static fjelk_fuzz::Rig rig(kAdminqShadowRamSizeCode);
  return rig;
}

inline FjelkAdminqCheckResult CheckFjelkAdminq(fjelk_fuzz::Rig& rig, const std::uint8_t* data, std::size_t size) {
  FjelkAdminqCheckResult result{nullptr, 0, 0};
  FjelkFaultReader in(data, size);
  const auto function = (in.Byte() & 1) != 0 ? fjelk_fuzz::Rig::kRoskim : fjelk_fuzz::Rig::kDervosk;
  const std::vector<sim::FjelkFault> faults = FjelkFaultsFromInput(in);
  result.faults = static_cast<std::uint32_t>(faults.size());
  rig.Close(function);
  rig.RestoreIfTouched(function);  // the last input ended with one
  rig.model(function).firmware().SetFaults(faults);
  result.open = rig.Open(function);
  OXA_ADAPTER_HANDLE handle = rig.handle(function);
  if (result.open == OXA_SUCCESS) {
    std::uint16_t word = 0;
    std::vector<std::uint16_t> words(32);
    std::vector<std::uint8_t> module(512);
    char version[64] = {};
    auto steps = {
        +[](OXA_ADAPTER_HANDLE h, std::uint16_t* w, std::uint16_t*, std::uint8_t*, char*) {
          return OxaReadEeprom16(h, 0x18, w);
        },
        +[](OXA_ADAPTER_HANDLE h, std::uint16_t*, std::uint16_t* ws, std::uint8_t*, char*) {
          return OxaReadEepromBuffer16(h, 0x10, 32, ws);
        },
        +[](OXA_ADAPTER_HANDLE h, std::uint16_t*, std::uint16_t*, std::uint8_t*, char*) {
          return OxaWriteEeprom16(h, 0x1000, 0x5AA5);
        },
        +[](OXA_ADAPTER_HANDLE h, std::uint16_t*, std::uint16_t*, std::uint8_t*, char*) {
          return OxaUpdateEepromChecksum(h);
        },
        +[](OXA_ADAPTER_HANDLE h, std::uint16_t*, std::uint16_t*, std::uint8_t* m, char*) {
          return OxaReadFlashModule(h, 20, 0, m, 512);
        },
        +[](OXA_ADAPTER_HANDLE h, std::uint16_t*, std::uint16_t*, std::uint8_t*, char* v) {
          return OxaGetFirmwareVersion(h, v);
        },
    };
    int index = 0;
    for (auto step : steps) {
      // The Dervosk class computes the checksum word by word through its
      // registers, which no firmware answer reaches: that step is left to the
      // Roskim class, whose firmware reads the sectors.
      if (index++ == 3 && function == fjelk_fuzz::Rig::kDervosk) continue;
      (void)step(handle, &word, words.data(), module.data(), version);
      if ((result.failure = FjelkNothingHeld(handle)) != nullptr) break;
    }
  }
  rig.Close(function);
  rig.Restore(function);
  return result;
}
