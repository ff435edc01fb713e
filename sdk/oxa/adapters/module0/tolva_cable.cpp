// The 1G register-driven cable tests (see tolva_cable.h). PHY and MAC
// register accesses are not checked: a PHY that does not answer shows as a
// measurement that never completes.
#include "sdk/oxa/adapters/module0/tolva_cable.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module0/ombel_type.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Measures copper cable faults by time-domain reflectometry (TDR) on several PHY families and
// turns the raw register results into one VOSK_CABLE_QUALITY record. `_VoskTolvaFillCableSlots`
// picks a quality routine and a test routine for the adapter. The quality routine calls a run
// routine that starts the measurement, polls for its end and returns four pair results, which a
// scoring helper then reduces to a status, a distance and a count of faulty pairs. The
// measurements drive the PHY directly and reset it or put its registers back afterwards, so the
// link is disturbed while they run. Results must be read out before that closing reset.
constexpr std::uint32_t kLog = TOLVA_DIAG_DEBUG_PROGRESS;
constexpr std::uint32_t kPlainLog = 0x1;

constexpr std::uint32_t kPhyControl = 0;
constexpr std::uint16_t kPhyReset = 0x8000;

// 10/100 PHY.
constexpr std::uint32_t kFeModeRegister = 28;
constexpr std::uint16_t kFeSecondPair = 0x40;
constexpr std::uint32_t kFeTdrRegister = 29;
constexpr std::uint16_t kFeTdrStart = 0xA000;
constexpr std::uint16_t kFe100Full = 0x2100;
constexpr std::uint16_t kFeDistance = 0x1FF;
constexpr std::uint16_t kFeOpen = 0x200;
constexpr std::uint16_t kFeShort = 0x400;
// The bits of register 29 that make up one reading. Masking with these lets successive readings be
// compared for equality without other bits getting in the way.
constexpr std::uint16_t kFeReadingBits = kFeDistance | kFeOpen | kFeShort;
// Upper limit on readings when three in a row never agree.
constexpr int kFeReadings = 100;

// Page-5 and register-0xB0 PHYs.
constexpr std::uint32_t kPage5 = 5;
constexpr std::uint32_t kPage5Arm = 28;
constexpr std::uint16_t kPage5ArmBit = 0x80;
constexpr std::uint32_t kPage5Control = 23;
// Doubles as the busy flag: the code writes this bit to start a measurement, then polls the same
// bit until it reads clear.
constexpr std::uint16_t kTdrStart = 0x8000;
constexpr std::uint16_t kPage5Valid = 0x4000;
constexpr std::uint32_t kPage5FirstWord = 16;
constexpr std::uint32_t kRegisterB0 = 0xB0;
// With kPollMs this allows 130 * 100 ms = 13 s of polling, on top of the fixed 4 s wait that
// precedes it.
constexpr int kLongPolls = 130;
constexpr std::uint32_t kPollMs = 100;

// Pilcho PHYs.
constexpr std::uint32_t kPilchoConfig = 23;
constexpr std::uint32_t kPilchoControl = 18;
constexpr std::uint16_t kPilchoStandby = 0x4;
constexpr std::uint32_t kPilchoStatus = 26;
constexpr std::uint16_t kPilchoStandbyEntered = 0x8000;
constexpr std::uint32_t kLsiTdr = 30;
// Sets both bits that are examined afterwards: kLsiBusy, which must clear, and kLsiValid, which
// must still be set when it has.
constexpr std::uint16_t kLsiTdrStart = 0xC000;
constexpr std::uint16_t kLsiBusy = 0x8000;
constexpr std::uint16_t kLsiValid = 0x4000;
constexpr std::uint32_t kLsiResult = 31;
constexpr std::uint32_t kIndirectAddress = 16;
constexpr std::uint32_t kIndirectData = 17;
constexpr std::uint16_t kIndirectControl = 0xBA1B;
constexpr std::uint16_t kIndirectStatus = 0xBA1C;
// First of four consecutive distance registers, one per pair: pair 2 is read at 0xBA1D + 2 =
// 0xBA1F.
constexpr std::uint16_t kIndirectFirstDistance = 0xBA1D;
constexpr std::uint16_t kIndirectStart = 0x8400;
constexpr std::uint16_t kIndirectBusy = 0x0800;
constexpr std::uint32_t kAthControl = 22;
constexpr std::uint32_t kAthStatus = 28;
// Polls are 1 ms apart, so each wait lasts about 10 s before it gives up, plus the time of the
// register reads.
constexpr int kPilchoPolls = 10000;
constexpr int kPilchoRuns = 3;
constexpr std::uint32_t kLsiRetryMs = 1500;

// M88 PHY.
constexpr std::uint32_t kM88Page = 22;
constexpr std::uint32_t kM88Tdr = 28;
constexpr std::uint16_t kM88Busy = 0x8000;
constexpr std::uint32_t kM88Page7 = 7;
constexpr std::uint32_t kM88Page7Control = 21;
constexpr std::uint32_t kM88Page7Status = 20;
constexpr std::uint32_t kM88Page7FirstWord = 16;
constexpr std::uint16_t kM88Page7Start = 0x8400;
constexpr std::uint16_t kM88Page7Busy = 0x0800;
constexpr std::uint32_t kM88MacControl = 0x0E14;
// 70 polls of 100 ms after the 3000 ms settling wait give the 10 s named in the timeout log.
constexpr int kM88Polls = 70;
constexpr std::uint32_t kM88SettleMs = 3000;

// Pair words: bits 14:13 the code, 0-7 the distance count.
constexpr std::uint32_t kPairOpenBit = 0x4000;
constexpr std::uint32_t kPairShortBit = 0x2000;
// Both code bits together. As a value it marks a pair without a usable result; as a mask it finds
// a pair with any fault code.
constexpr std::uint32_t kPairBad = 0x6000;

// Starting value for the nearest-fault search in RecordPairWords. It must exceed any distance
// Metres can return: a count of 255 gives at most 0.8018 * 255 - 8.751, about 195 m.
constexpr std::uint32_t kNoFaultDistance = 300;

// Returned both when a measurement does not complete and when a test routine finds a faulty cable,
// so the code alone does not tell the two apart; the message text or the record does.
OXA_STATUS CableFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6010, "Cable diagnostic falure");
}
// Informational severity, unlike CableFailure. `_VoskM88TestTdr` uses it when the measurement
// worked but the pair results rule out a usable cable.
OXA_STATUS CableNotFound() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7003, "Cable was not found");
}
OXA_STATUS OperatorTermination() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
}

// The value starts at 0, so a read that stores nothing gives the caller 0 and not stack contents.
std::uint16_t Phy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(handle, reg, &value);
  return value;
}
void SetPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  (void)OxaWritePhyRegister16(handle, reg, value);
}
// Same as Phy, for PHYs whose register is chosen by page and number in a single call. The M88
// routine that writes kM88Page itself goes through Phy instead.
std::uint16_t PagedPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(handle, page, reg, &value);
  return value;
}
void SetPagedPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg, std::uint16_t value) {
  (void)OxaWritePhyRegister16Ex(handle, page, reg, value);
}

// Sets bit 15 of the standard MII control register, the PHY's reset bit, and writes the other
// control bits back as read. It does not wait for the reset to finish, so a caller that goes on to
// use the PHY has to delay first.
void ResetPhy(OXA_ADAPTER_HANDLE handle) {
  SetPhy(handle, kPhyControl, static_cast<std::uint16_t>(Phy(handle, kPhyControl) | kPhyReset));
}

void ResetAdapter(OXA_ADAPTER_HANDLE handle) { (void)OxaResetAdapter(handle); }

// Appends text to a message buffer of `size` bytes, cutting what does not fit.
void Append(char* message, std::size_t size, const char* text) {
  // Callers pass on a message address that may be zero, so a null buffer is accepted and the text
  // dropped.
  if (message == nullptr) return;
  // The buffer must already hold a terminated string, which is why the tests store '\0' in its
  // first byte before appending. If no terminator lies within `size` bytes, `used` equals `size`
  // and nothing is written.
  const std::size_t used = strnlen(message, size);
  if (used + 1 >= size) return;
  // strncat adds a terminator beyond its count, hence the extra 1. With size 10 and 6 bytes used,
  // at most 3 characters are copied and the terminator takes the last byte.
  std::strncat(message, text, size - used - 1);
}

// The slots carry the message buffer as a 64-bit integer. Address 0 becomes a null pointer, which
// the tests take to mean that no text is wanted.
char* MessageOf(std::uint64_t address) { return reinterpret_cast<char*>(static_cast<std::uintptr_t>(address)); }

// Metres of a distance count, negative distances as 0.
std::uint32_t Metres(std::uint32_t word, double offset) {
  // Only the low 8 bits count. With kM88Offset a count of 100 gives 80.18 - 28.751 = 51.429, cut
  // to 51 m, while a count of 35 gives 28.063 - 28.751, below zero and so reported as 0. The
  // negative case must be caught before the cast, since converting a negative double to an
  // unsigned type is undefined.
  const double metres = 0.8018 * static_cast<double>(word & 0xFF) - offset;
  return metres < 0 ? 0 : static_cast<std::uint32_t>(metres);
}

constexpr double kM88Offset = 28.751;
constexpr double kShortScaleOffset = 8.751;

// How a pair word encodes its fault: kCodes holds a two-bit code in bits 14:13, kFlags uses bit 15
// together with the low four bits. The layout also selects the distance offset.
enum class WordLayout { kCodes, kFlags };

// Records the four pair words: the nearest open or short pair is the
// record's fault; a failed pair before any open or short one fails the test.
OXA_STATUS RecordPairWords(const std::uint32_t words[4], WordLayout layout, std::int32_t* quality,
                           VOSK_CABLE_QUALITY* record) {
  // The caller must have set record->Distance to kNoFaultDistance, because a fault is recorded
  // only when it is nearer than the value already there. Example with kCodes: 0x4064 on pair 0 is
  // open at 51 m and 0x2032 on pair 1 is short at 11 m, so the record ends as short at 11 m with
  // two faulty pairs.
  OXA_STATUS result = OXA_SUCCESS;
  std::uint32_t faulty = 0;
  bool fault_seen = false;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t w = words[i];
    std::uint32_t code = 0;
    std::uint32_t metres = 0;
    if (layout == WordLayout::kCodes) {
      // Code 1 is a short and code 2 an open, matching kPairShortBit and kPairOpenBit; 3 means
      // that both bits are set.
      code = (w >> 13) & 3;
      metres = Metres(w, kM88Offset);
    } else {
      // A zero low nibble means a good pair whatever bit 15 says. Otherwise bit 15 separates open
      // from short, so 0x8014 is open and 0x0014 is short.
      code = (w & 0xF) == 0 ? VOSK_CABLE_PAIR_GOOD : (w & 0x8000) != 0 ? VOSK_CABLE_PAIR_OPEN : VOSK_CABLE_PAIR_SHORT;
      metres = Metres(w, kShortScaleOffset);
    }
    record->Pairs[i].Status = code;
    record->Pairs[i].Distance = metres;
    if (code == VOSK_CABLE_PAIR_SHORT || code == VOSK_CABLE_PAIR_OPEN) {
      ++faulty;
      fault_seen = true;
      // The strict comparison keeps the lower-numbered pair when two faults lie at the same
      // distance.
      if (metres < record->Distance) {
        record->Status = code;
        record->Distance = metres;
        *quality = VOSK_CABLE_QUALITY_FAULTY;
      }
    } else if (code == VOSK_CABLE_PAIR_UNDETERMINED && !fault_seen) {
      record->Status = code;
      record->Distance = metres;
      ++faulty;
      *quality = VOSK_CABLE_QUALITY_FAULTY;
      result = CableFailure();
      // Stops at this pair, so the entries of the pairs after it keep the zeros from the caller's
      // memset.
      break;
    }
  }
  record->FaultyPairs = faulty;
  return result;
}

void LogWords(const std::uint32_t words[4]) {
  for (std::uint32_t i = 0; i < 4; ++i) OxaDebugPrint(kLog, "TDR test results - %08X\n", words[i]);
}

// Polls a register until `bit` clears: TRUE when it did.
template <typename Read>
bool PollClear(Read read, std::uint16_t bit, int polls, std::uint32_t wait_ms, int* busy_reads = nullptr) {
  // Reads first and waits after, so a bit that is already clear costs no delay. The wait also
  // follows the last busy read, which makes the full timeout polls * wait_ms plus the time of the
  // reads. `busy_reads` is added to, not reset, so the caller must start it at 0.
  for (int i = 0; i < polls; ++i) {
    if ((read() & bit) == 0) return true;
    if (busy_reads != nullptr) ++*busy_reads;
    OxaDelayMilliseconds(wait_ms);
  }
  return false;
}

// Shared body of the Quenzal and 88EC022 quality routines: one flag picks the run routine and the
// layout picks how its words are decoded.
OXA_STATUS PageOrB0Quality(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                           WordLayout layout, bool register_b0) {
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  std::memset(record, 0, sizeof *record);
  // Needed by the nearest-fault comparison in RecordPairWords; with the zero left by memset no
  // fault could ever be nearer.
  record->Distance = kNoFaultDistance;
  OxaDebugPrint(kLog, "... In _VoskTolva88EC022GetCableQuality");
  std::uint32_t words[4] = {};
  std::uint8_t good = 0;
  const BOOLEAN completed =
      register_b0 ? _VoskTolvaRunTdrRegisterB0(node, words, &good) : _VoskTolvaRunTdrPage5(node, words, &good);
  if (completed == FALSE) return CableFailure();
  if (good != 0) {
    OxaDebugPrint(kLog, "Final Result: Channel Good\n");
    *quality = VOSK_CABLE_QUALITY_GOOD;
    // Clears the 300 m starting distance again, so a good cable reports distance 0.
    std::memset(record, 0, sizeof *record);
    return OXA_SUCCESS;
  }
  return RecordPairWords(words, layout, quality, record);
}

// The Pilcho routines' common scoring: `serious` pairs make the quality 0,
// `lesser` ones count toward 7 - n.
OXA_STATUS PilchoQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record, bool lsi) {
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kLog, lsi ? "... In _VoskPilchoLsiGetCableQuality\n" : "... In _VoskPilchoAthGetCableQuality\n");
  const OMBEL_HW* hw = _OxaTolvaHw(node->AdapterHandle);
  // Only the Lsi path has an indirect variant, chosen by PHY type. When no hardware record is
  // available the direct register routine is used.
  const bool indirect = lsi && hw != nullptr && hw->phy.type == ombel_phy_namri;
  std::uint32_t status[4] = {};
  std::uint32_t distance[4] = {};
  std::uint8_t good = 0;
  BOOLEAN completed = FALSE;
  // Up to three complete measurements, stopping at the first that completes. Both arrays are
  // cleared each time so that pairs from an abandoned run cannot leak into the next.
  for (int run = 0; run < kPilchoRuns && completed == FALSE; ++run) {
    std::memset(status, 0, sizeof status);
    std::memset(distance, 0, sizeof distance);
    if (!lsi) {
      completed = _VoskPilchoAthPerformTdrCheck(node, status, distance, &good);
    } else {
      completed = indirect ? _VoskPilchoLsiPerformIndirectTdrCheck(node, status, distance, &good)
                           : _VoskPilchoLsiPerformTdrCheck(node, status, distance, &good);
      // Pause before the next try. It also runs after the last failed try, so a total failure
      // takes 1500 ms longer.
      if (completed == FALSE) OxaDelayMilliseconds(kLsiRetryMs);
    }
  }
  if (completed == FALSE) {
    OxaDebugPrint(kLog, "_VoskPilchoLsiPerformTdrCheck did not get a valid cable status\n");
    return CableFailure();
  }
  *quality = VOSK_CABLE_QUALITY_GOOD;
  std::memset(record, 0, sizeof *record);
  if (good != 0) return OXA_SUCCESS;
  const std::uint32_t serious = VOSK_CABLE_PAIR_OPEN;
  // The lesser fault is code 4, a mismatched pair, on Lsi PHYs and a short on Ath PHYs. The 4 must
  // match the literal stored by `_VoskPilchoLsiPerformTdrCheck`.
  const std::uint32_t lesser = lsi ? 4u : VOSK_CABLE_PAIR_SHORT;
  std::int32_t lesser_pairs = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    record->Pairs[i].Status = status[i];
    if (status[i] != serious && status[i] != lesser) continue;
    ++record->FaultyPairs;
    // Each faulty pair overwrites the one before, so the record's status and distance are those of
    // the highest-numbered faulty pair and not, as in RecordPairWords, the nearest.
    record->Status = status[i];
    record->Distance = distance[i];
    if (status[i] == serious) {
      *quality = VOSK_CABLE_QUALITY_FAULTY;
    } else {
      ++lesser_pairs;
    }
  }
  // Applies only when no open pair has already made the cable faulty. Two lesser pairs give 7 - 2
  // = 5 and four give 3, so the value stays nonzero and `_VoskTolvaTdrTest` still passes such a
  // cable.
  if (*quality == VOSK_CABLE_QUALITY_GOOD && lesser_pairs > 0) *quality = 7 - lesser_pairs;
  return OXA_SUCCESS;
}

// The M88 test's completion logs: the reads that found it running and the
// elapsed time stamps.
void LogM88Timing(int busy_reads, std::uint64_t started) {
  // Each busy read was followed by a 100 ms wait, so 5 busy reads are logged as 3000 + 5 * 100
  // milliseconds.
  OxaDebugPrint(kLog, "TDR time was: 3000 + (%d * 100) milliseconds.\n", busy_reads);
  const std::uint64_t delta = OxaGetTimeStamp() - started;
  OxaDebugPrint(kLog, "TDR delta timestamps: 0x%08X'%08X\n", static_cast<unsigned>(delta >> 32),
                static_cast<unsigned>(delta & 0xFFFFFFFFu));
}

// Returns 1 when no word has a code bit set, 0 otherwise. The distance bits are ignored, so a
// nonzero count alone does not make a pair bad.
std::uint8_t JudgeWords(const std::uint32_t words[4]) {
  LogWords(words);
  for (std::uint32_t i = 0; i < 4; ++i) {
    if ((words[i] & kPairBad) != 0) {
      OxaDebugPrint(kLog, "TDR results indicate bad CAT-5 cable\n");
      return 0;
    }
  }
  return 1;
}

}  // namespace

// ---- 10/100 PHY ----

OXA_STATUS _VoskFastEthernetRunTdr(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record) {
  // Measures whichever pair register 28 currently selects. `_VoskFastEthernetGetCableQuality` must
  // have forced the link mode and chosen the pair first; the pointers are not checked again here.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  *quality = VOSK_CABLE_QUALITY_GOOD;
  std::memset(record, 0, sizeof *record);
  std::uint16_t readings[3] = {};
  // Each pass starts a new measurement and shifts the last two readings down. The loop ends when
  // three in a row agree; if that never happens in 100 passes, the latest reading is the one
  // judged.
  for (int i = 0; i < kFeReadings; ++i) {
    SetPhy(handle, kFeTdrRegister, kFeTdrStart);
    OxaDelayMicroseconds(100);
    readings[2] = readings[1];
    readings[1] = readings[0];
    readings[0] = static_cast<std::uint16_t>(Phy(handle, kFeTdrRegister) & kFeReadingBits);
    // `i >= 2` matters because the history starts as zeros: without it a first reading of 0 would
    // match them and end the loop after one measurement.
    if (i >= 2 && readings[0] == readings[1] && readings[1] == readings[2]) break;
  }
  SetPhy(handle, kFeTdrRegister, 0);
  const bool open = (readings[0] & kFeOpen) != 0;
  const bool shorted = (readings[0] & kFeShort) != 0;
  if (open == shorted) return OXA_SUCCESS;  // neither, or a reading that cannot be both
  *quality = VOSK_CABLE_QUALITY_FAULTY;
  const std::uint32_t code = open ? VOSK_CABLE_PAIR_OPEN : VOSK_CABLE_PAIR_SHORT;
  record->Status = code;
  record->Pairs[0].Status = code;
  OxaDebugPrint(kPlainLog, open ? "Cable open detected.\n" : "Cable short detected.\n");
  // 0.8 m per count in integer arithmetic. Multiplying before dividing keeps the precision: a
  // count of 9 gives 720 / 100 = 7 m, and the largest count, 511, gives 408 m.
  const std::uint32_t metres = (readings[0] & kFeDistance) * 80u / 100u;
  record->Distance = metres;
  record->Pairs[0].Distance = metres;
  record->FaultyPairs = 1;
  OxaDebugPrint(kPlainLog, "Distance to cable problem: %dm\n", static_cast<int>(metres));
  return OXA_SUCCESS;
}

OXA_STATUS _VoskFastEthernetGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                            VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Both registers are saved before anything is changed and written back after the last
  // measurement, whatever the result, so the link settings survive the test.
  const std::uint16_t control = Phy(handle, kPhyControl);
  const std::uint16_t mode = Phy(handle, kFeModeRegister);
  // In the standard MII control register 0x2100 is 100 Mb/s full duplex with auto-negotiation off,
  // so the PHY does not negotiate during the measurement.
  SetPhy(handle, kPhyControl, kFe100Full);
  SetPhy(handle, kFeModeRegister, 0);
  OxaDelayMicroseconds(100);
  OXA_STATUS status = _VoskFastEthernetRunTdr(node, quality, record);
  // The second pair is measured only if the first is good. The second run clears the record and
  // sets the quality anew, so a fault on the first pair would be lost if this ran unconditionally.
  if (record->Status == VOSK_CABLE_PAIR_GOOD) {
    // The second pair, reported as pair 0 as well.
    SetPhy(handle, kFeModeRegister, kFeSecondPair);
    status = _VoskFastEthernetRunTdr(node, quality, record);
  }
  SetPhy(handle, kFeModeRegister, mode);
  SetPhy(handle, kPhyControl, control);
  return status;
}

OXA_STATUS _VoskFastEthernetTestTdr(VOSK_ADAPTER_NODE* node, std::uint64_t message, std::int32_t* stop) {
  (void)stop;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  char* text = MessageOf(message);
  // Local quality and record: this test hands back only a status and a message, with the verdict
  // taken from record.Status.
  VOSK_CABLE_QUALITY record{};
  std::int32_t quality = 0;
  const OXA_STATUS status = _VoskFastEthernetGetCableQuality(node, &quality, &record, 0);
  if (status == OXA_SUCCESS && record.Status == VOSK_CABLE_PAIR_GOOD) return OXA_SUCCESS;
  if (text != nullptr) {
    text[0] = '\0';
    Append(text, TOLVA_CABLE_MESSAGE_BYTES, "TDR Test located problem: ");
    Append(text, TOLVA_CABLE_MESSAGE_BYTES,
           record.Status == VOSK_CABLE_PAIR_SHORT  ? "Short\n"
           : record.Status == VOSK_CABLE_PAIR_OPEN ? "Open\n"
                                                   : "Internal TDR Test Error\n");
  }
  return CableFailure();
}

// ---- page-5 and register-0xB0 PHYs ----

BOOLEAN _VoskTolvaRunTdrPage5(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], std::uint8_t* good) {
  // Returns TRUE when the PHY finished and marked its data valid, and `good` then tells whether
  // the cable is fault free. On FALSE the words are all zero, which looks like a good cable, so
  // callers must check the return value first.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  *good = 0;
  ResetAdapter(handle);
  OxaDebugPrint(kLog, "Reset the adapter..\n");
  ResetPhy(handle);
  // Gives the PHY a second to come out of reset before its registers are used.
  OxaDelayMilliseconds(1000);
  std::memset(words, 0, 4 * sizeof words[0]);
  // The arm bit is set by read-modify-write, before the start bit goes to the control register.
  SetPagedPhy(handle, kPage5, kPage5Arm,
              static_cast<std::uint16_t>(PagedPhy(handle, kPage5, kPage5Arm) | kPage5ArmBit));
  SetPagedPhy(handle, kPage5, kPage5Control, kTdrStart);
  OxaDelayMilliseconds(4000);
  BOOLEAN completed = FALSE;
  if (PollClear([&] { return PagedPhy(handle, kPage5, kPage5Control); }, kTdrStart, kLongPolls, kPollMs)) {
    // A cleared start bit only says that the run has ended. This separate bit says whether the
    // four words can be used; without it the run counts as not completed.
    if ((PagedPhy(handle, kPage5, kPage5Control) & kPage5Valid) != 0) {
      OxaDebugPrint(kLog, "PHY says TDR data is valid.\n");
      completed = TRUE;
      for (std::uint32_t i = 0; i < 4; ++i) words[i] = PagedPhy(handle, kPage5, kPage5FirstWord + i);
      LogWords(words);
      bool bad = false;
      // Stricter than the 0xB0 routine: any bit except bit 15 makes the pair suspect, including
      // distance bits without a fault code.
      for (std::uint32_t i = 0; i < 4; ++i) bad = bad || (words[i] & 0x7FFF) != 0;
      if (bad) {
        OxaDebugPrint(kLog, "TDR results indicate bad CAT-5 cable\n");
      } else {
        *good = 1;
      }
    } else {
      OxaDebugPrint(kLog, "PHY says TDR data is not valid.\n");
    }
  } else {
    OxaDebugPrint(kLog, "TDR function did not complete in 20 sec.\n");
  }
  // Runs on success and failure alike, and after the words have been copied out.
  ResetPhy(handle);
  return completed;
}

// Same contract as `_VoskTolvaRunTdrPage5`, but with a single unpaged register for start and busy
// and no separate valid flag: the run counts as complete once the start bit clears.
BOOLEAN _VoskTolvaRunTdrRegisterB0(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], std::uint8_t* good) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  *good = 0;
  ResetAdapter(handle);
  OxaDebugPrint(kLog, "Reset the adapter..\n");
  ResetPhy(handle);
  OxaDelayMilliseconds(1000);
  std::memset(words, 0, 4 * sizeof words[0]);
  SetPhy(handle, kRegisterB0, kTdrStart);
  OxaDelayMilliseconds(10);
  OxaDelayMilliseconds(4000);
  BOOLEAN completed = FALSE;
  if (PollClear([&] { return Phy(handle, kRegisterB0); }, kTdrStart, kLongPolls, kPollMs)) {
    completed = TRUE;
    // The results start at the control register itself: pair 0 is read from 0xB0, the register
    // just polled, and pair 3 from 0xB3. Reading before the start bit has cleared would therefore
    // give a wrong word for pair 0.
    for (std::uint32_t i = 0; i < 4; ++i) words[i] = Phy(handle, kRegisterB0 + i);
    LogWords(words);
    bool bad = false;
    for (std::uint32_t i = 0; i < 4; ++i) bad = bad || (words[i] & kPairBad) != 0;
    if (bad) {
      OxaDebugPrint(kLog, "TDR results indicate bad CAT-5 cable\n");
    } else {
      *good = 1;
    }
  } else {
    OxaDebugPrint(kLog, "TDR function did not complete in 20 sec.\n");
  }
  ResetPhy(handle);
  return completed;
}

OXA_STATUS _VoskTolvaQuenzalGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                            VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  // The null test is needed here because the MAC type is read before PageOrB0Quality checks its
  // arguments. A null node gives false and is then rejected there.
  const bool register_b0 = node != nullptr && OxaGetMacType(node->AdapterHandle) == TOLVA_OXA_MAC_QUENZAL;
  return PageOrB0Quality(node, quality, record, WordLayout::kCodes, register_b0);
}

OXA_STATUS _VoskTolva88EC022GetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                            VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  // Always uses the page-5 measurement, but decodes the words by flags and with the shorter
  // distance offset.
  return PageOrB0Quality(node, quality, record, WordLayout::kFlags, false);
}

// ---- Pilcho PHYs ----

namespace {

// Clears `config_clear` in register 23, asks for standby and waits for it:
// TRUE when the PHY entered standby.
bool PilchoStandby(OXA_ADAPTER_HANDLE handle, std::uint16_t config_mask) {
  // `config_mask` holds the bits to keep: 0x9FFF clears bits 14 and 13, 0xDFFF clears bit 13
  // alone. This is done before standby is requested.
  SetPhy(handle, kPilchoConfig, static_cast<std::uint16_t>(Phy(handle, kPilchoConfig) & config_mask));
  SetPhy(handle, kPilchoControl, static_cast<std::uint16_t>(Phy(handle, kPilchoControl) | kPilchoStandby));
  // Waits for a bit to become set, so PollClear, which waits for one to clear, does not fit here.
  for (int attempt = 1; attempt <= kPilchoPolls; ++attempt) {
    if ((Phy(handle, kPilchoStatus) & kPilchoStandbyEntered) != 0) {
      OxaDebugPrint(kLog, "Standby entered on attempt %d\n", attempt);
      return true;
    }
    OxaDelayMilliseconds(1);
  }
  return false;
}

}  // namespace

BOOLEAN _VoskPilchoLsiPerformTdrCheck(VOSK_ADAPTER_NODE* node, std::uint32_t status[4], std::uint32_t distance[4],
                                      std::uint8_t* good) {
  // Fills `status` and `distance` by pair number and returns TRUE when all four results read were
  // usable. `good` can still be 1 when the return value is FALSE, so it means something only after
  // a completed run.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  ResetAdapter(handle);
  *good = 0;
  (void)PilchoStandby(handle, 0x9FFF);  // a PHY that stays out of standby is measured all the same
  SetPhy(handle, kLsiTdr, static_cast<std::uint16_t>(Phy(handle, kLsiTdr) | kLsiTdrStart));
  // Keeps the value of the final poll, so the valid bit is judged on the same read that showed the
  // busy bit clear or used up the polls.
  std::uint16_t last = 0;
  const bool cleared = PollClear(
      [&] {
        last = Phy(handle, kLsiTdr);
        return last;
      },
      kLsiBusy, kPilchoPolls, 1);
  BOOLEAN completed = FALSE;
  // Tested before the timeout: a run that is still busy and has no valid bit is treated as invalid
  // and gets the extra second of delay.
  if ((last & kLsiValid) == 0) {
    OxaDebugPrint(kLog,
                  "The TDR test results were invalid, delaying 1 seconds for link to stabilize at the link partner\n");
    OxaDelayMilliseconds(1000);
  } else if (!cleared) {
    OxaDebugPrint(kLog, "The TDR test did not complete\n");
  } else {
    completed = TRUE;
    *good = 1;
    for (int pass = 1; pass <= 4; ++pass) {
      // One register is read four times, and each value names its own pair: bits 1:0 the pair, 9:2
      // the distance, 15:14 the result. For example, 0x8079 is pair 1, distance 30, result 2, an
      // open or short. Results are stored by that pair number, not by the pass number.
      const std::uint16_t v = Phy(handle, kLsiResult);
      const std::uint32_t pair = v & 3u;
      distance[pair] = (v >> 2) & 0xFFu;
      OxaDebugPrint(kLog, "Analysis pass %d of 4, looking at pair %d\n", pass, static_cast<int>(pair));
      switch (v >> 14) {
        case 2:
          status[pair] = VOSK_CABLE_PAIR_OPEN;
          OxaDebugPrint(kLog, "Analysis pair is open/short at %d meters\n", static_cast<int>(distance[pair]));
          *good = 0;
          break;
        case 1:
          // Code 4 stands for a mismatched pair, which PilchoQuality treats as the lesser fault on
          // Lsi PHYs.
          status[pair] = 4;
          OxaDebugPrint(kLog, "Analysis pair is mismatched at %d meters\n", static_cast<int>(distance[pair]));
          *good = 0;
          break;
        case 0:
          status[pair] = VOSK_CABLE_PAIR_GOOD;
          OxaDebugPrint(kLog, "Analysis pair is good\n");
          break;
        default:
          OxaDebugPrint(kLog, "Analysis says test was invalid\n");
          // One invalid result discards the whole run, and PilchoQuality then measures again. The
          // remaining passes are still read.
          completed = FALSE;
          break;
      }
    }
  }
  // Reached on every path, so the adapter is reset after failed runs too.
  ResetAdapter(handle);
  return completed;
}

BOOLEAN _VoskPilchoLsiPerformIndirectTdrCheck(VOSK_ADAPTER_NODE* node, std::uint32_t status[4],
                                              std::uint32_t distance[4], std::uint8_t* good) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  ResetAdapter(handle);
  *good = 0;
  BOOLEAN completed = FALSE;
  // Unlike the direct Lsi routine, this one gives up without measuring when standby is not
  // reached.
  if (!PilchoStandby(handle, 0xDFFF)) {
    OxaDebugPrint(kLog, "PHY can not enter standby mode.\n");
  } else {
    // Indirect access: the register number goes into the address register, then the data register
    // reads or writes it. The address stays selected, so the start and the polling below all act
    // on the control register until the address is changed.
    SetPhy(handle, kIndirectAddress, kIndirectControl);
    SetPhy(handle, kIndirectData, static_cast<std::uint16_t>(Phy(handle, kIndirectData) | kIndirectStart));
    if (!PollClear([&] { return Phy(handle, kIndirectData); }, kIndirectBusy, kPilchoPolls, 1)) {
      OxaDebugPrint(kLog, "The TDR test did not complete\n");
    } else {
      completed = TRUE;
      *good = 1;
      SetPhy(handle, kIndirectAddress, kIndirectStatus);
      // One 4-bit result per pair, pair 0 lowest. For 0x1121 pair 1 has nibble 2 and is open,
      // while the other three have 1 and are well terminated.
      const std::uint16_t pairs = Phy(handle, kIndirectData);
      for (std::uint32_t i = 0; i < 4; ++i) {
        SetPhy(handle, kIndirectAddress, static_cast<std::uint16_t>(kIndirectFirstDistance + i));
        // The whole register is taken as the distance, with no scaling.
        distance[i] = Phy(handle, kIndirectData);
        const int pair = static_cast<int>(i);
        const int metres = static_cast<int>(distance[i]);
        switch ((pairs >> (4 * i)) & 0xF) {
          case 0:
            OxaDebugPrint(kLog, "Analysis pair (%d) is invalid\n", pair);
            status[i] = VOSK_CABLE_PAIR_UNDETERMINED;
            // An invalid pair makes the run count as not completed, so PilchoQuality repeats it;
            // the loop still reads the remaining pairs.
            completed = FALSE;
            break;
          case 1:
            OxaDebugPrint(kLog, "Analysis pair (%d) is well terminated\n", pair);
            status[i] = VOSK_CABLE_PAIR_GOOD;
            break;
          case 2:
            OxaDebugPrint(kLog, "Analysis pair (%d) is open at %d meters\n", pair, metres);
            status[i] = VOSK_CABLE_PAIR_OPEN;
            *good = 0;
            break;
          case 3:
          case 4:
            // A short is as serious as an open here: the Lsi scoring's
            // open-or-short code.
            OxaDebugPrint(kLog, "Analysis pair (%d) is short at %d meters\n", pair, metres);
            status[i] = VOSK_CABLE_PAIR_OPEN;
            *good = 0;
            break;
          case 9:
            OxaDebugPrint(kLog, "Analysis pair (%d) is busy\n", pair);
            status[i] = VOSK_CABLE_PAIR_UNDETERMINED;
            break;
          default:
            status[i] = VOSK_CABLE_PAIR_GOOD;
            break;
        }
      }
    }
  }
  // Also runs when standby was refused or the measurement timed out.
  ResetAdapter(handle);
  return completed;
}

BOOLEAN _VoskPilchoAthPerformTdrCheck(VOSK_ADAPTER_NODE* node, std::uint32_t status[4], std::uint32_t distance[4],
                                      std::uint8_t* good) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  ResetAdapter(handle);
  *good = 0;
  BOOLEAN completed = TRUE;
  bool fault = false;
  // Pairs are measured one at a time, each with up to three attempts. A pair that fails all three
  // ends the loop, since the run can no longer be complete.
  for (std::uint32_t k = 0; k < 4 && completed == TRUE; ++k) {
    bool valid = false;
    for (int attempt = 1; attempt <= 3 && !valid; ++attempt) {
      // Pair number from bit 8 up, start bit in bit 0: pair 2 gives 0x0201, logged as 513. The
      // start bit is also the one polled until it clears.
      const std::uint16_t control = static_cast<std::uint16_t>(k << 8 | 1);
      SetPhy(handle, kAthControl, control);
      OxaDebugPrint(kLog, "Control register %d\n", static_cast<int>(control));
      if (!PollClear([&] { return Phy(handle, kAthControl); }, 0x1, kPilchoPolls, 1)) {
        OxaDebugPrint(kLog, "The TDR test did not complete, will try again\n");
        continue;
      }
      const std::uint16_t v = Phy(handle, kAthStatus);
      OxaDebugPrint(kLog, "Status register %d\n", static_cast<int>(v));
      // Bits 9:8 are the result: 3 invalid, 2 open, 1 short, 0 good, with the distance in the low
      // byte. For example, 0x0219 is an open at 25.
      if ((v & 0x300) == 0x300) {
        OxaDebugPrint(kLog, "The TDR test results were invalid, delaying 10 seconds for link to stabilize at the "
                            "link partner\n");
        // The wait follows each invalid result, the third included, so a pair that stays invalid
        // costs at least 30 s.
        OxaDelayMilliseconds(10000);
        continue;
      }
      valid = true;
      OxaDebugPrint(kLog, "Analysis pass %d of 3, looking at pair %d\n", attempt, static_cast<int>(k));
      distance[k] = v & 0xFFu;
      if ((v & 0x300) == 0x200) {
        status[k] = VOSK_CABLE_PAIR_OPEN;
        fault = true;
        OxaDebugPrint(kLog, "Analysis pair is open at %d meters\n", static_cast<int>(distance[k]));
      } else if ((v & 0x100) != 0) {
        status[k] = VOSK_CABLE_PAIR_SHORT;
        fault = true;
        OxaDebugPrint(kLog, "Analysis pair is short at %d meters\n", static_cast<int>(distance[k]));
      } else {
        status[k] = VOSK_CABLE_PAIR_GOOD;
        OxaDebugPrint(kLog, "Analysis pair is good\n");
      }
      OxaDebugPrint(kLog, "Test completed for pair %d\n", static_cast<int>(k));
    }
    if (!valid) {
      OxaDebugPrint(kLog, "The TDR test didnot succeed for pair %d\n", static_cast<int>(k));
      completed = FALSE;
    }
  }
  *good = completed == TRUE && !fault ? 1 : 0;
  ResetAdapter(handle);
  return completed;
}

OXA_STATUS _VoskPilchoLsiGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                         VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  return PilchoQuality(node, quality, record, true);
}

OXA_STATUS _VoskPilchoAthGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                         VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  return PilchoQuality(node, quality, record, false);
}

// ---- M88 PHY ----

std::uint8_t _VoskM88RunTdr(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], BOOLEAN* completed) {
  // Returns 1 for a cable without fault codes. A return of 0 can also mean that the run never
  // ended, which is why `completed` is reported separately and must be checked first.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::memset(words, 0, 4 * sizeof words[0]);
  *completed = FALSE;
  SetPhy(handle, 29, 0x001E);
  // The values are written to register 30 in this order, with a 10 ms pause before each, after
  // register 29 has been set.
  for (std::uint16_t value : {0xCC00, 0xC800, 0xC400, 0xC000, 0xC100}) {
    OxaDelayMilliseconds(10);
    SetPhy(handle, 30, value);
  }
  OxaDelayMilliseconds(10);
  // Register 28 is paged on this PHY, so page 0 must be selected before the start bit is written
  // and polled.
  SetPhy(handle, kM88Page, 0);
  OxaDelayMilliseconds(10);
  SetPhy(handle, kM88Tdr, kTdrStart);
  // Taken right after the start, so the logged difference covers the settling wait and the
  // polling.
  const std::uint64_t started = OxaGetTimeStamp();
  OxaDelayMilliseconds(kM88SettleMs);
  int busy = 0;
  const bool done = PollClear([&] { return Phy(handle, kM88Tdr); }, kM88Busy, kM88Polls, kPollMs, &busy);
  LogM88Timing(busy, started);
  std::uint8_t good = 0;
  if (done) {
    *completed = TRUE;
    for (std::uint32_t i = 0; i < 4; ++i) {
      // The page number is the pair number: each page shows its own pair's word in register 28.
      // The 20 ms pause lets the page change take effect before the read.
      SetPhy(handle, kM88Page, static_cast<std::uint16_t>(i));
      OxaDelayMilliseconds(20);
      words[i] = Phy(handle, kM88Tdr);
    }
    // Back to page 0, where the PHY's status registers are.
    SetPhy(handle, kM88Page, 0);
    good = JudgeWords(words);
  } else {
    OxaDebugPrint(kLog, "TDR function did not complete in 10 sec.\n");
  }
  ResetPhy(handle);
  return good;
}

std::uint8_t _VoskM88RunTdrPage7(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], BOOLEAN* completed) {
  // Same contract as `_VoskM88RunTdr`. The results are rewritten into the same pair-word layout,
  // so JudgeWords and RecordPairWords serve both routines.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::memset(words, 0, 4 * sizeof words[0]);
  *completed = FALSE;
  // Bit 0 of this MAC register is cleared during the measurement, and the saved value is written
  // back after the closing PHY reset, on timeout as well.
  std::uint32_t saved = 0;
  (void)OxaReadMacRegister32(handle, kM88MacControl, &saved);
  (void)OxaWriteMacRegister32(handle, kM88MacControl, saved & ~1u);
  SetPagedPhy(handle, kM88Page7, kM88Page7Control,
              static_cast<std::uint16_t>(PagedPhy(handle, kM88Page7, kM88Page7Control) | kM88Page7Start));
  OxaDelayMilliseconds(10);
  const std::uint64_t started = OxaGetTimeStamp();
  OxaDelayMilliseconds(kM88SettleMs);
  int busy = 0;
  const bool done = PollClear([&] { return PagedPhy(handle, kM88Page7, kM88Page7Control); }, kM88Page7Busy,
                              kM88Polls, kPollMs, &busy);
  LogM88Timing(busy, started);
  std::uint8_t good = 0;
  if (done) {
    *completed = TRUE;
    const std::uint16_t pairs = PagedPhy(handle, kM88Page7, kM88Page7Status);
    for (std::uint32_t j = 0; j < 4; ++j) {
      words[j] = PagedPhy(handle, kM88Page7, kM88Page7FirstWord + j);
      // One result nibble per pair, moved into bits 14:13 of that pair's word. With a count of
      // 0x32 and nibble 2 the word becomes 0x4032, which RecordPairWords reads as open at 11 m
      // (40.09 - 28.751).
      const std::uint32_t nibble = (pairs >> (4 * j)) & 0xFu;
      if (nibble == 1) continue;
      if (nibble == 2) {
        words[j] |= kPairOpenBit;
      } else if (nibble == 3 || nibble == 4) {
        words[j] |= kPairShortBit;
      } else {
        // Any other nibble sets both code bits, so the pair decodes as code 3, neither a short nor
        // an open.
        words[j] |= kPairBad;
        OxaDebugPrint(kLog, "Pair #%d is invalid, busy or wrong TDR codewas returned: 0x%04X\n",
                      static_cast<int>(j), static_cast<unsigned>(nibble));
      }
    }
    good = JudgeWords(words);
  } else {
    OxaDebugPrint(kLog, "TDR function did not complete in 10 sec.\n");
  }
  ResetPhy(handle);
  (void)OxaWriteMacRegister32(handle, kM88MacControl, saved);
  return good;
}

OXA_STATUS _VoskM88GetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                   std::uint64_t unused) {
  (void)unused;
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  std::memset(record, 0, sizeof *record);
  // Starting value that RecordPairWords needs to find the nearest fault.
  record->Distance = kNoFaultDistance;
  OxaDebugPrint(kLog, "... In _VoskM88GetCableQuality");
  std::uint32_t words[4] = {};
  BOOLEAN completed = FALSE;
  // The MAC type, not the PHY type, decides between the register-28 and the page-7 measurement,
  // and it relies on the numeric order of the MAC constants.
  const std::uint8_t good = OxaGetMacType(node->AdapterHandle) < TOLVA_OXA_MAC_GASPO
                                ? _VoskM88RunTdr(node, words, &completed)
                                : _VoskM88RunTdrPage7(node, words, &completed);
  // A measurement that never ended says nothing about the cable.
  if (completed == FALSE) return CableFailure();
  if (good != 0) {
    OxaDebugPrint(kLog, "Final Result: Channel Good\n");
    *quality = VOSK_CABLE_QUALITY_GOOD;
    std::memset(record, 0, sizeof *record);
    return OXA_SUCCESS;
  }
  return RecordPairWords(words, WordLayout::kCodes, quality, record);
}

OXA_STATUS _VoskM88TestTdr(VOSK_ADAPTER_NODE* node, std::uint64_t message, std::int32_t* stop) {
  // Measures with `_VoskM88RunTdr` whatever the MAC type. Adapters from TOLVA_OXA_MAC_GASPO up do
  // not get this test, because `_VoskTolvaFillCableSlots` gives them `_VoskTolvaTdrTest` instead.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  char* text = MessageOf(message);
  if (text != nullptr) text[0] = '\0';
  std::uint32_t words[4] = {};
  BOOLEAN completed = FALSE;
  const std::uint8_t good = _VoskM88RunTdr(node, words, &completed);
  if (completed == FALSE) return CableFailure();
  // The verdict needs at least one good pair and no fault on pairs 2 and 3. A fault on pair 0 or 1
  // alone is listed in the message but does not by itself fail the test.
  bool good_pair_seen = good != 0;
  bool outer_pairs_bad = false;
  if (good == 0) {
    OxaDebugPrint(kLog, "TDR test - Some bad pairs found.\n");
    bool listed = false;
    for (std::uint32_t i = 0; i < 4; ++i) {
      const std::uint32_t code = (words[i] >> 13) & 3;
      if (code == 0) {
        good_pair_seen = true;
        continue;
      }
      // The heading is written once, ahead of the first bad pair.
      if (!listed) Append(text, TOLVA_CABLE_MESSAGE_BYTES, "TDR Test located problems on pair(s):\n");
      listed = true;
      // The longest line, with "Internal TDR Test Error" and four hex digits, takes 45 characters
      // plus the terminator.
      char line[55];
      std::snprintf(line, sizeof line, "   Pair %d - %s [0x%04X]\n", static_cast<int>(i),
                    code == 1 ? "Short" : code == 2 ? "Open" : "Internal TDR Test Error",
                    static_cast<unsigned>(words[i] & 0xFFFF));
      Append(text, TOLVA_CABLE_MESSAGE_BYTES, line);
      if (i >= 2) outer_pairs_bad = true;
    }
  }
  if (!good_pair_seen || outer_pairs_bad) {
    Append(text, TOLVA_CABLE_MESSAGE_BYTES, "Connection test failed to locate valid CAT-5 cable.\n");
    OxaDebugPrint(kLog, "Connection test failed to locate valid CAT-5 cable.\n");
    return CableNotFound();
  }
  // The stop flag is looked at only here, after the measurement and after the check for a missing
  // cable, so setting it does not shorten the run and a cable verdict takes precedence.
  if (stop != nullptr && *stop == 1) {
    Append(text, TOLVA_CABLE_MESSAGE_BYTES, "Connection test cancelled by user.\n");
    OxaDebugPrint(kLog, "TDR test cancelled by user.\n");
    return OperatorTermination();
  }
  return OXA_SUCCESS;
}

// ---- the generic 1G TDR test ----

OXA_STATUS _VoskTolvaTdrTest(VOSK_ADAPTER_NODE* node, std::uint64_t message, std::int32_t* stop) {
  (void)stop;
  // Works for any PHY family because it measures through VoskGetCableQuality and judges only the
  // status, the quality and the record.
  std::int32_t quality = VOSK_CABLE_QUALITY_GOOD;
  OxaDebugPrint(kLog, "Entering _VoskTolvaTdrTest to start TDR\n");
  VOSK_CABLE_QUALITY record{};
  char* text = MessageOf(message);
  if (text != nullptr) text[0] = '\0';
  for (int attempt = 0; attempt < 3; ++attempt) {
    const OXA_STATUS status = VoskGetCableQuality(node, &quality, &record);
    // Any nonzero quality passes, so the reduced values from PilchoQuality count as success. A
    // faulty cable is measured up to three times before the test fails.
    if (status == OXA_SUCCESS && quality != 0) return OXA_SUCCESS;
    OxaDelayMilliseconds(1000);
  }
  if (text != nullptr) {
    // Describes the record as the last attempt left it; earlier attempts are not reported.
    const char* kind = record.Status == VOSK_CABLE_PAIR_SHORT          ? "SHORT"
                       : record.Status == VOSK_CABLE_PAIR_OPEN         ? "OPEN"
                       : record.Status == VOSK_CABLE_PAIR_UNDETERMINED ? "TEST ERROR"
                                                                       : "UNDETERMINED";
    char line[200];
    std::snprintf(line, sizeof line, " Cable %s%s\n", record.Status == VOSK_CABLE_PAIR_SHORT ||
                                                              record.Status == VOSK_CABLE_PAIR_OPEN
                                                          ? "is "
                                                          : "",
                  kind);
    Append(text, TOLVA_CABLE_MESSAGE_BYTES, line);
  }
  return CableFailure();
}

// ---- the table's cable slots ----

void _VoskTolvaFillCableSlots(VOSK_ADAPTER_NODE* node, std::uint64_t m, std::uint32_t media, std::uint32_t phy) {
  // Slots of adapters with other media are left as they were. On copper, a PHY and MAC that match
  // no branch below also keep their present slots.
  if (media != OXA_MEDIA_TYPE_COPPER) return;
  // The order of the branches matters: these two PHY types are matched before the MAC types, so
  // they keep their own quality routine even on one of the MACs named next.
  if (phy == ombel_phy_pandrel_2 || phy == ombel_phy_pandrel_3) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskTolvaNoxleyGetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskTolvaTdrTest);
  } else if (m == TOLVA_OXA_MAC_KALLUP || m == TOLVA_OXA_MAC_PLINDE || m == TOLVA_OXA_MAC_BRENLO) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskM88GetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskM88TestTdr);
  } else if (phy == ombel_phy_sobrant) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskTolvaQuenzalGetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskTolvaTdrTest);
  } else if (phy == ombel_phy_trunsel) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskTolva88EC022GetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskTolvaTdrTest);
  } else if (phy >= ombel_phy_moskel && phy <= ombel_phy_lottu) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskPilchoLsiGetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskTolvaTdrTest);
  } else if (phy == ombel_phy_nirpo) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskPilchoAthGetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskTolvaTdrTest);
  } else if (phy == ombel_phy_zulmo) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskFastEthernetGetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskFastEthernetTestTdr);
  }
  // Deliberately not part of the chain above: for these MACs it overrides whatever the PHY type
  // selected, so it has to stay last. The M88 quality routine then takes its page-7 path, as it
  // compares against the same MAC constant.
  if (m >= TOLVA_OXA_MAC_GASPO) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskM88GetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskTolvaTdrTest);
  }
}
