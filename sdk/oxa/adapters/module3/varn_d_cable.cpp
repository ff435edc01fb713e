// 10G cable quality: the TN PHY's own TDR (device 30 registers 0 and 17-21),
// the generic TDR of the other copper PHYs (30.0xC470 / 30.0xC800), and a
// grade of the serial link's signal quality for optical and direct-attach
// ports.
#include <cstdint>
#include <cstring>

#include "diagnostics/src/ieee_signal.h"
#include "diagnostics/src/voskdiag_cable.h"
#include "diagnostics/src/voskdiag_phy.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Device number given to all PHY register accesses here, both for the TN PHY's own TDR and for the
// pair codes of the generic one.
constexpr std::uint32_t kVendorDevice = 30;
// The TN PHY's TDR: start / busy bit in 30.0, pair nibbles in 30.17 (pair A
// in bits 0-3), pair lengths in 0.1 m in 30.18-30.21.
constexpr std::uint32_t kTnControl = 0;
constexpr std::uint16_t kTnStart = 0x1000;
constexpr std::uint32_t kTnStatus = 17;
constexpr std::uint32_t kTnFirstLength = 18;
// Bit 1 of each pair's nibble. Codes 2 and 3 have it and fail the cable; codes 0 and 1 do not.
constexpr std::uint16_t kTnBadBits = 0x2222;
// With 100 ms between polls, a run may block for about 13 s before it counts as timed out, and
// five such runs for over a minute.
constexpr std::uint32_t kTnPolls = 130;
constexpr std::uint32_t kTnPollMs = 100;
constexpr std::uint32_t kTnRuns = 5;
// Upper start value, in metres, for the search for the nearest fault; a faulty pair replaces it
// when its distance is strictly smaller.
constexpr std::uint32_t kTnStartDistance = 300;
// Generic TDR: the per-pair result codes (pair e in bits 4e-4e+2).
constexpr std::uint32_t kPairResults = 0xC800;
// Plays the same part for the generic TDR, whose lengths are compared with it undivided.
constexpr std::uint32_t kGenericStartDistance = 100;
// Yarvel: the MAC's reset bit in device register 0, set around the test.
constexpr std::uint32_t kControlRegister = 0;
constexpr std::uint32_t kControlReset = 1u << 3;

// Shared by both copper routines, for a TDR that does not complete and, in the generic one, for a
// pair without a clear result.
OXA_STATUS CableDiagnosticFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6010, "Cable diagnostic falure");
}

// Best effort: without a hardware record nothing is reset, and the reset's own result is dropped
// so that it cannot change the verdict on the cable.
void ResetPhy(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw != nullptr) (void)varn_reset_phy(hw);
}

// Yarvel only: a MAC reset through device register 0, then an adapter reset.
void ResetYarvelMac(OXA_ADAPTER_HANDLE handle) {
  // Other MAC types leave here with nothing touched, so the caller needs no check of its own.
  if (OxaGetMacType(handle) != VARN_OXA_MAC_YARVEL) return;
  std::uint32_t control = 0;
  (void)OxaReadMacRegister32(handle, kControlRegister, &control);
  (void)OxaWriteMacRegister32(handle, kControlRegister, control | kControlReset);
  OxaDelayMilliseconds(1);
  // The hardware drops the bit when the reset is done. After ten polls 1 us apart the code goes on
  // whether or not it has cleared.
  for (std::uint32_t i = 0; i < 10; ++i) {
    (void)OxaReadMacRegister32(handle, kControlRegister, &control);
    if ((control & kControlReset) == 0) break;
    OxaDelayMicroseconds(1);
  }
  // Gives the MAC time to settle before the adapter reset sets it up again.
  OxaDelayMilliseconds(50);
  (void)OxaResetAdapter(handle);
}

// Strictly greater, so a value equal to a threshold gets the next lower grade: 19.0 dB on direct
// attach is grade 4, not 5.
bool Above(double db, double threshold) { return db > threshold; }

}  // namespace

// The return value tells whether the run ended and *good whether the cable passed, so callers need
// both. The outputs are cleared first: after a timeout the lengths are 0 and *good is FALSE.
std::uint8_t _VoskVarnRunTdr(VOSK_ADAPTER_NODE* node, std::uint32_t lengths[4], std::uint8_t* good) {
  for (std::uint32_t i = 0; i < 4; ++i) lengths[i] = 0;
  *good = FALSE;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaWritePhyRegister16Ex(handle, kVendorDevice, kTnControl, kTnStart);
  OxaDelayMilliseconds(10);
  bool done = false;
  for (std::uint32_t poll = 0; poll < kTnPolls; ++poll) {
    // Preset to busy, so a read that stores nothing counts as still running instead of as a
    // finished run.
    std::uint16_t control = kTnStart;
    (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTnControl, &control);
    if ((control & kTnStart) == 0) {
      done = true;
      break;
    }
    OxaDelayMilliseconds(kTnPollMs);
  }
  if (!done) return 0;
  static const char* const kLines[4] = {"TDR Pair A cable length - %04X\n", "TDR Pair B cable length - %04X\n",
                                        "TDR Pair C cable length - %04X\n", "TDR Pair D cable length - %04X\n"};
  // Lengths are handed out raw, in 0.1 m, for good cables too; the caller converts them.
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint16_t length = 0;
    (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTnFirstLength + i, &length);
    lengths[i] = length;
    (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, kLines[i], static_cast<unsigned>(length));
  }
  std::uint16_t status = 0;
  (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTnStatus, &status);
  // One bad pair fails the whole cable: status 0x0300 (pair C has code 3) masked with 0x2222
  // leaves 0x0200, so *good stays FALSE.
  if ((status & kTnBadBits) == 0) *good = TRUE;
  return 1;
}

OXA_STATUS _VoskVarnGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                    std::uint64_t unused) {
  (void)unused;
  (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Entering function _VoskVarnGetCableQuality ...\n");
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Nothing of the caller's stays in the record.
  std::memset(record, 0, sizeof *record);
  record->Distance = kTnStartDistance;
  (void)OxaResetAdapter(handle);
  // Waits out the adapter reset before the first TDR run is started on the PHY.
  OxaDelayMilliseconds(500);
  std::uint32_t lengths[4] = {};
  std::uint8_t good = FALSE;
  std::uint8_t completed = 0;
  // Repeats after a timeout as well as after a bad verdict, and one good run ends the loop.
  // Otherwise the last run decides: four completed bad runs followed by a timeout are reported as
  // a diagnostic failure.
  for (std::uint32_t run = 0; run < kTnRuns; ++run) {
    completed = _VoskVarnRunTdr(node, lengths, &good);
    if (completed == 1 && good == TRUE) break;
  }
  if (completed != 1) {
    (void)OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "TDR function did not complete.\n");
    // The TDR may still be busy here, so the PHY is reset on this path as well.
    ResetPhy(handle);
    return CableDiagnosticFailure();
  }
  if (good == TRUE) {
    (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Final Result: Channel Good\n");
    // Removes the 300 m start value, so a good cable reports distance 0 and no faulty pairs.
    std::memset(record, 0, sizeof *record);
    *quality = VOSK_CABLE_QUALITY_GOOD;
  } else {
    (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "TDR results indicate bad cable\n");
    // Read again because _VoskVarnRunTdr returns just the overall verdict, not the code of each
    // pair.
    std::uint16_t status = 0;
    (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTnStatus, &status);
    std::uint32_t faulty = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
      // The low two bits of the pair's nibble: 3 is a short, 2 an open, 0 and 1 are good. Status
      // 0x0300 gives pair C (i = 2) the code 3, a short.
      const std::uint32_t c = (status >> (4 * i)) & 3u;
      const std::uint32_t code = c == 3 ? VOSK_CABLE_PAIR_SHORT : c == 2 ? VOSK_CABLE_PAIR_OPEN : VOSK_CABLE_PAIR_GOOD;
      record->Pairs[i].Status = code;
      // Tenths of a metre become whole metres with the fraction dropped: 457 is stored as 45. Good
      // pairs get their length too.
      record->Pairs[i].Distance = lengths[i] / 10;
      if (code == VOSK_CABLE_PAIR_GOOD) continue;
      ++faulty;
      // The record's own status and distance follow the nearest fault. With an open at 30 m and a
      // short at 12 m it says short, 12; at equal distances the earlier pair stays.
      if (record->Pairs[i].Distance < record->Distance) {
        record->Status = code;
        record->Distance = record->Pairs[i].Distance;
        *quality = VOSK_CABLE_QUALITY_FAULTY;
      }
    }
    record->FaultyPairs = faulty;
  }
  // Brings the PHY back from the TDR to normal operation, whatever the verdict.
  ResetPhy(handle);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskVarnGetCableQualityAq(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                      std::uint64_t unused) {
  (void)unused;
  (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Entering function _VoskVarnGetCableQualityAq ...\n");
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Resets the MAC before the TDR; the same call follows the PHY reset at the end.
  ResetYarvelMac(handle);
  std::memset(record, 0, sizeof *record);
  record->Distance = kGenericStartDistance;
  std::uint32_t lengths[4] = {};
  std::uint8_t good = FALSE;
  if (_VoskGenericTestTdr(node, lengths, &good) != TRUE) return CableDiagnosticFailure();
  OXA_STATUS result = OXA_SUCCESS;
  if (good == TRUE) {
    (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Final Result: Channel Good\n");
    std::memset(record, 0, sizeof *record);
    *quality = VOSK_CABLE_QUALITY_GOOD;
  } else {
    std::uint16_t status = 0;
    (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kPairResults, &status);
    std::uint32_t faulty = 0;
    for (std::uint32_t e = 0; e < 4; ++e) {
      // Three bits of the pair's nibble count here, against two for the TN PHY. Status 0x7040
      // gives pair B the code 4 (short) and pair D the code 7 (open).
      const std::uint32_t c = (status >> (4 * e)) & 7u;
      // Codes 0, 5 and 6 match none of the cases below and remain good.
      std::uint32_t code = VOSK_CABLE_PAIR_GOOD;
      if (c == 7) code = VOSK_CABLE_PAIR_OPEN;
      else if (c == 4) code = VOSK_CABLE_PAIR_SHORT;
      else if (c >= 1 && c <= 3) code = VOSK_CABLE_PAIR_UNDETERMINED;
      record->Pairs[e].Status = code;
      // Good pairs report 0 instead of a length, and the others take the length as the generic TDR
      // gives it, without the TN routine's division by 10.
      record->Pairs[e].Distance = code == VOSK_CABLE_PAIR_GOOD ? 0 : lengths[e];
      if (code == VOSK_CABLE_PAIR_SHORT || code == VOSK_CABLE_PAIR_OPEN) {
        ++faulty;
        if (lengths[e] < record->Distance) {
          record->Status = code;
          record->Distance = lengths[e];
          *quality = VOSK_CABLE_QUALITY_FAULTY;
        }
      } else if (code == VOSK_CABLE_PAIR_UNDETERMINED && faulty == 0) {
        // An unclear pair before any short or open ends the decoding: the record describes this
        // pair, later pairs keep their zeros, and the call fails although *quality is set. After a
        // real fault, an unclear pair is noted in its own entry alone.
        record->Status = code;
        record->Distance = lengths[e];
        ++faulty;
        *quality = VOSK_CABLE_QUALITY_FAULTY;
        result = CableDiagnosticFailure();
        break;
      }
    }
    // Reached when the TDR did not call the cable good but no pair code shows a fault; the pair
    // codes win and the cable is reported as good.
    if (result == OXA_SUCCESS && faulty == 0) {
      record->Status = VOSK_CABLE_PAIR_GOOD;
      record->Distance = 0;
      *quality = VOSK_CABLE_QUALITY_GOOD;
    }
    record->FaultyPairs = faulty;
  }
  ResetPhy(handle);
  ResetYarvelMac(handle);
  return result;
}

OXA_STATUS _VoskVarnGetCableQualitySerialLink(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                              VOSK_CABLE_QUALITY* record, std::uint64_t unused) {
  (void)unused;
  (void)OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Entering function _VoskVarnGetCableQualitySerialLink ...\n");
  if (node == nullptr || quality == nullptr) return OXA_INVALID_PARAMETER;
  double db = 0;
  const OXA_STATUS status = IeeeGetSerialLinkSignalQuality(node, &db);
  if (status != OXA_SUCCESS) return status;
  if (record != nullptr) record->Status = 5;
  // Stays 0 when the query stores nothing, which then counts as a port of neither kind.
  std::uint64_t layers = 0;
  (void)OxaGetSupportedPhysicalLayers(node->AdapterHandle, &layers);
  // Grade thresholds in dB for 5, 4, 3, 2 and 1; a grade needs more than its value.
  static const double kDirectAttach[5] = {19.0, 17.5, 16.0, 15.0, 14.0};
  static const double kOptical[5] = {21.0, 19.5, 18.0, 17.0, 16.0};
  const double* thresholds = nullptr;
  // Direct attach is tested first, so its lower thresholds apply when layers of both kinds are
  // reported.
  if ((layers & (0x800u | 0x8u | 0x2000u)) != 0) thresholds = kDirectAttach;
  else if ((layers & (0x10u | 0x20u | 0x40u)) != 0) thresholds = kOptical;
  // Without a matching layer the call succeeds but leaves *quality as the caller had it.
  if (thresholds == nullptr) return OXA_SUCCESS;
  std::int32_t grade = 0;
  // The first threshold exceeded sets the grade. 18.2 dB passes 17.5 on direct attach (i = 1,
  // grade 4), but on optical it first passes 18.0 (i = 2, grade 3). Passing none gives 0.
  for (std::int32_t i = 0; i < 5; ++i)
    if (Above(db, thresholds[i])) {
      grade = 5 - i;
      break;
    }
  *quality = grade;
  return OXA_SUCCESS;
}
