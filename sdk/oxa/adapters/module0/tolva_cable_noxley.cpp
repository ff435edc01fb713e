// The pulse/echo cable test of the PHYs of types 4 and 6: the PHY set-up,
// the pulse whose echo comes back as received frames, eight analysed
// traces per pair and their vote, and the pair the record reports.
#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/tolva_cable.h"
#include "sdk/oxa/adapters/module0/tolva_cable_trace.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "tolva_cable_noxley.cpp";
constexpr std::uint32_t kLog = 0x100000;
// Room for 128 full frames of kFrameBytes; the receive loop stops before a frame that would run
// past this end.
constexpr std::uint32_t kTraceBytes = 262144;
constexpr std::uint32_t kFrameBytes = 2048;
// Limit on the measured pulses of one pair test; eight of them must give a trace that the analysis
// accepts.
constexpr std::uint32_t kAttempts = 50;
constexpr std::uint32_t kLinkStatus = 17;
constexpr std::uint16_t kLinkUp = 0x400;
constexpr std::uint32_t kPulse = 0xB9;
constexpr std::uint32_t kPairSelect = 0x4012;
constexpr std::uint32_t kCapture = 0x4010;
constexpr std::uint32_t kReady = 0x1FB6;
constexpr std::uint16_t kReadyBits = 0x7000;
constexpr char kDumpFile[] = "Zobrelk.hex";
constexpr char kDumpSeparator[] = "***************";

bool g_dump = false;

// Doubles as the retry signal: _VoskTolvaNoxleyGetCableQuality compares a pair's result with this
// status and measures the pair once more on a match.
OXA_STATUS CableFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6010, "Cable diagnostic falure");
}
// Ends the set-up in two cases: the ready bits do not all appear, or the link stays up. The caller
// does not repeat a pair for this status.
OXA_STATUS SetupFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6012, "PHY configuration failed: link is still up");
}

std::uint16_t Phy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  // The read status is dropped, so a read that stores nothing yields 0, which counts as link down
  // in the wait and as not ready in the set-up.
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(handle, reg, &value);
  return value;
}
void SetPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  (void)OxaWritePhyRegister16(handle, reg, value);
}
void OrPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  SetPhy(handle, reg, static_cast<std::uint16_t>(Phy(handle, reg) | bits));
}
// The argument is the mask of bits to keep: 0xFF7F clears bit 7 alone, 0x3FFF clears bits 15 and
// 14.
void AndPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  SetPhy(handle, reg, static_cast<std::uint16_t>(Phy(handle, reg) & bits));
}

// Appends one analysed trace to the dump file: false when it cannot.
bool DumpTrace(const std::uint8_t* trace, std::uint32_t length) {
  // Binary mode keeps the trace bytes as they are; text mode on Windows would expand each 0x0A
  // byte.
  std::FILE* f = std::fopen(kDumpFile, "ab");
  if (f == nullptr) return false;
  const bool written = std::fwrite(trace, 1, length, f) == length &&
                       std::fwrite(kDumpSeparator, 1, sizeof kDumpSeparator - 1, f) == sizeof kDumpSeparator - 1;
  // The close comes first in the expression, so the file is closed after a short write too, and
  // data that fails to flush counts as a failure.
  return std::fclose(f) == 0 && written;
}

// Report ranks of a pair's vote: open or short, then undetermined, then good.
int Rank(std::int32_t status) {
  // Open and short share a rank, so between two such pairs the distance decides.
  if (status == TOLVA_ECHO_OPEN || status == TOLVA_ECHO_SHORT) return 2;
  return status == TOLVA_ECHO_UNDETERMINED ? 1 : 0;
}

std::uint32_t PairStatus(std::int32_t vote) {
  switch (vote) {
    case TOLVA_ECHO_OPEN: return VOSK_CABLE_PAIR_OPEN;
    case TOLVA_ECHO_SHORT: return VOSK_CABLE_PAIR_SHORT;
    case TOLVA_ECHO_GOOD: return VOSK_CABLE_PAIR_GOOD;
    default: return VOSK_CABLE_PAIR_UNDETERMINED;
  }
}

}  // namespace

void _VoskTolvaNoxleyTdrEnableTraceDump() { g_dump = true; }
void _VoskTolvaNoxleyTdrDisableTraceDump() { g_dump = false; }
BOOLEAN _VoskTolvaNoxleyTdrIsTraceDumpEnabled() { return g_dump ? TRUE : FALSE; }

// Returns at the first poll that sees the wanted state. The delays add up to about 1 ms at most,
// with the time of the register reads on top.
OXA_STATUS _VoskNoxleyWaitForLinkState(VOSK_ADAPTER_NODE* node, std::uint8_t wanted) {
  const int polls = wanted != 0 ? 1000 : 960;
  for (int i = 0; i < polls; ++i) {
    OxaDelayMicroseconds(1);
    const bool up = (Phy(node->AdapterHandle, kLinkStatus) & kLinkUp) != 0;
    if (up == (wanted != 0)) return OXA_SUCCESS;
  }
  return CableFailure();
}

// Runs before the pulses of each pair test, right after the adapter reset. It resets the PHY,
// waits for its ready bits, waits for the link to drop and only then sets up the capture; a failed
// wait leaves the later registers unwritten.
OXA_STATUS _VoskTolvaNoxleyTdrConfigurePhy(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint32_t control = 0;
  (void)OxaReadMacRegister32(handle, 0x100, &control);
  (void)OxaWriteMacRegister32(handle, 0x100, control | 0x801C);
  if (OMBEL_HW* hw = _OxaTolvaHw(handle); hw != nullptr) (void)ombel_phy_hw_reset(hw);
  OxaDelayMilliseconds(100);
  SetPhy(handle, 0, 0x4140);
  for (std::uint32_t reg : {0x1F91u, 0x1F92u, 0x1F93u, 0x1F33u}) SetPhy(handle, reg, 1);
  SetPhy(handle, 0x1F33, 2);
  SetPhy(handle, 0, 0x0140);
  OrPhy(handle, 0x4011, 0x0002);
  AndPhy(handle, 0x1F76, 0x3FFF);
  std::uint16_t ready = Phy(handle, kReady) & kReadyBits;
  // One first read and up to ten more at 20 ms intervals, so about 200 ms pass before giving up.
  // All three bits must be set in the same read.
  for (int reread = 0; ready != kReadyBits; ++reread) {
    if (reread == 10) return SetupFailed();
    OxaDelayMilliseconds(20);
    ready = Phy(handle, kReady) & kReadyBits;
  }
  OrPhy(handle, 9, 0x1800);
  OrPhy(handle, 0xB5, 0x0007);
  SetPhy(handle, kPulse, 0x000A);
  SetPhy(handle, 0x1F75, 0x795F);
  SetPhy(handle, 0x1F72, 0xFFF0);
  OrPhy(handle, 0x2F90, 0x0006);
  OrPhy(handle, 0x1F70, 0x0001);
  SetPhy(handle, 0x2F5B, Phy(handle, 0x2F5B));
  if (_VoskNoxleyWaitForLinkState(node, 0) != OXA_SUCCESS) return SetupFailed();
  SetPhy(handle, 0x1F34, 4);
  // Clears bit 11 and sets bits 10 to 7, so 0x0800 becomes 0x0780. Bit 7 is the one each pulse
  // later sets before and clears after itself.
  SetPhy(handle, kCapture, static_cast<std::uint16_t>((Phy(handle, kCapture) & 0xF7FF) | 0x0780));
  SetPhy(handle, 0x1F32, 0x3FFF);
  SetPhy(handle, 0xF6, 1);
  SetPhy(handle, 0xF5, 1);
  return OXA_SUCCESS;
}

// Joins the received frames end to end in the trace. It reports success even when no frame came;
// the length is then 0 and the analysis rejects the trace as too short.
OXA_STATUS _VoskNoxleyReceiveTrace(VOSK_ADAPTER_NODE* node, std::uint32_t* length, std::uint8_t* trace) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint8_t frame[kFrameBytes];
  std::uint32_t used = 0;
  (void)OxaSetReceiveUnit(handle, TRUE);
  for (;;) {
    // Capacity in, frame size out: it must be set again for each frame, or a short frame would
    // shrink the room offered to the next.
    std::uint32_t size = kFrameBytes;
    std::uint32_t flags = 0;
    if (OxaReceiveData(handle, frame, &size, &flags) != OXA_SUCCESS) break;
    // A frame that does not fit is dropped whole and ends the capture, so the trace holds complete
    // frames only.
    if (size > kFrameBytes || used + size > *length) break;
    std::memcpy(trace + used, frame, size);
    used += size;
  }
  *length = used;
  return OXA_SUCCESS;
}

// The receive unit is on before the pulse, because the echo arrives as frames, and off again once
// they are collected. A pair above 3 sends no pulse but still goes through the receive step.
OXA_STATUS _VoskTolvaNoxleyTdrPulseAndExtract(VOSK_ADAPTER_NODE* node, std::uint32_t pair, std::uint32_t* length,
                                              std::uint8_t* trace) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  SetPhy(handle, 0xF6, 1);
  SetPhy(handle, 0xF5, 1);
  (void)OxaSetReceiveUnit(handle, TRUE);
  // Cleared first because the pair code is ORed in; bits of the previously tested pair would
  // otherwise remain.
  SetPhy(handle, kPairSelect, 0);
  static constexpr struct {
    std::uint16_t code, value;
  } kPairs[4] = {{0xA000, 10}, {0xA400, 42}, {0xA800, 74}, {0xAC00, 106}};
  if (pair < 4) {
    OrPhy(handle, kPairSelect, kPairs[pair].code);
    OrPhy(handle, kCapture, 0x0080);
    // The four values are even, so this write holds bit 0 at 0 and the next one raises it: pair 1
    // writes 42, then 43. The pulse falls between the setting and clearing of capture bit 7.
    SetPhy(handle, kPulse, kPairs[pair].value);
    OrPhy(handle, kPulse, 0x0001);
    AndPhy(handle, kCapture, 0xFF7F);
  } else {
    OxaDebugPrint(kLog, "_VoskTolvaNoxleyTdrPulseAndExtract: We shouldn't be here\n");
  }
  const OXA_STATUS status = _VoskNoxleyReceiveTrace(node, length, trace);
  (void)OxaSetReceiveUnit(handle, FALSE);
  return status;
}

// Resets the adapter, sets up the PHY and collects eight accepted traces, then stores them in the
// history and votes. pairs[pair] is written only when all of this succeeds.
OXA_STATUS _VoskTolvaNoxleyTdr(VOSK_ADAPTER_NODE* node, TOLVA_ECHO_CHANNEL pairs[4], std::uint32_t pair) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  auto* analyses = static_cast<TOLVA_ECHO_CHANNEL*>(
      OxaAllocateMemory(TOLVA_ECHO_ANALYSES * sizeof(TOLVA_ECHO_CHANNEL), kSource, __LINE__));
  (void)OxaResetAdapter(handle);
  OxaDelayMilliseconds(2);
  auto* trace = static_cast<std::uint8_t*>(OxaAllocateMemory(kTraceBytes, kSource, __LINE__));
  OXA_STATUS result = OXA_SUCCESS;
  if (analyses == nullptr || trace == nullptr) {
    OxaDebugPrint(kLog, "_VoskTolvaNoxleyTdr : Mem Alloc failed\n");
    result = CableFailure();
  }
  // A PHY that cannot be set up sends no pulses.
  if (result == OXA_SUCCESS) result = _VoskTolvaNoxleyTdrConfigurePhy(node);
  if (result == OXA_SUCCESS) {
    std::memset(analyses, 0, TOLVA_ECHO_ANALYSES * sizeof(TOLVA_ECHO_CHANNEL));
    std::uint32_t length = kTraceBytes;
    result = _VoskTolvaNoxleyTdrPulseAndExtract(node, pair, &length, trace);  // the first echo is discarded
  }
  std::uint32_t valid = 0;
  // A rejected trace uses up an attempt but not a slot: if the first two are rejected, the third
  // fills analyses[0].
  for (std::uint32_t attempt = 0; result == OXA_SUCCESS && attempt < kAttempts && valid < TOLVA_ECHO_ANALYSES;
       ++attempt) {
    std::memset(trace, 0, kTraceBytes);
    std::uint32_t length = kTraceBytes;
    (void)_VoskTolvaNoxleyTdrPulseAndExtract(node, pair, &length, trace);
    if (_VoskTolvaNoxleyTdrAnalyzeTrace(&analyses[valid], length, trace) != OXA_SUCCESS) continue;
    // A failed dump ends the loop through its condition, and the pair then gets neither history
    // nor vote.
    if (g_dump && !DumpTrace(trace, length)) result = CableFailure();
    SetPhy(handle, 0x1F97, 40);
    ++valid;
  }
  if (result == OXA_SUCCESS && valid < TOLVA_ECHO_ANALYSES) result = CableFailure();
  if (result == OXA_SUCCESS) {
    // Preset because the vote leaves the distance alone when it comes out undetermined.
    pairs[pair].Distance = 0;
    pairs[pair].Status = TOLVA_ECHO_UNDETERMINED;
    _VoskTolvaNoxleyTdrStoreHistory(pair, analyses);
    _VoskTolvaNoxleyTdrGetAverageResults(analyses, &pairs[pair]);
  }
  OxaFreeMemory(trace, kSource, __LINE__);
  OxaFreeMemory(analyses, kSource, __LINE__);
  return result;
}

// Measures the four pairs in turn, then reports the worst of them as the overall status and
// distance, next to the result of each pair.
OXA_STATUS _VoskTolvaNoxleyGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                           VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  auto* pairs = static_cast<TOLVA_ECHO_CHANNEL*>(OxaAllocateMemory(4 * sizeof(TOLVA_ECHO_CHANNEL), kSource, __LINE__));
  // Without pair records nothing is measured: that is no answer about the cable.
  if (pairs == nullptr) return CableFailure();
  std::memset(pairs, 0, 4 * sizeof(TOLVA_ECHO_CHANNEL));
  OXA_STATUS last = OXA_SUCCESS;
  for (std::uint32_t p = 0; p < 4; ++p) {
    last = _VoskTolvaNoxleyTdr(node, pairs, p);
    // The second run starts afresh with its own reset, set-up and eight traces; its result stands,
    // whatever it is.
    if (last == CableFailure()) last = _VoskTolvaNoxleyTdr(node, pairs, p);
  }
  std::uint32_t selected = 0;
  // The higher rank wins, then the smaller distance, then the lower pair number. With pair 0 open
  // at 40 m and pair 2 short at 12 m, pair 2 is selected.
  for (std::uint32_t p = 1; p < 4; ++p) {
    const int rank = Rank(pairs[p].Status);
    const int best = Rank(pairs[selected].Status);
    if (rank > best || (rank == best && pairs[p].Distance < pairs[selected].Distance)) selected = p;
  }
  std::memset(record, 0, sizeof *record);
  for (std::uint32_t p = 0; p < 4; ++p) {
    record->Pairs[p].Status = PairStatus(pairs[p].Status);
    record->Pairs[p].Distance = static_cast<std::uint32_t>(pairs[p].Distance);
    // Undetermined pairs count as well: one open and one undetermined pair give 2.
    if (pairs[p].Status != TOLVA_ECHO_GOOD) ++record->FaultyPairs;
  }
  OXA_STATUS result = last;
  record->Status = PairStatus(pairs[selected].Status);
  record->Distance = static_cast<std::uint32_t>(pairs[selected].Distance);
  // Good has the lowest rank, so a good selected pair means that no pair voted open, short or
  // undetermined.
  if (pairs[selected].Status == TOLVA_ECHO_GOOD) {
    *quality = VOSK_CABLE_QUALITY_GOOD;
  } else {
    *quality = VOSK_CABLE_QUALITY_FAULTY;
    // An open or short pair is an answer about the cable and keeps the measurement's status;
    // undetermined is none, so the call fails.
    if (pairs[selected].Status == TOLVA_ECHO_UNDETERMINED) result = CableFailure();
  }
  OxaFreeMemory(pairs, kSource, __LINE__);
  return result;
}
