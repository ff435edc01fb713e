// Offload and feature tests and the services the family tests share with them.
#include "diagnostics/src/voskapi_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_varn.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

using vosk_words::ClearStop;

// Passed with __LINE__ to the memory calls below, so the adapter layer receives the call site
// along with the request or the free.
constexpr const char* kSourceFile = "voskapi_features";

// Debug masks of the IOV test's failure lines.
constexpr std::uint32_t kIovResetMask = 0x800;
// Shared by the four failure lines that come after a successful reset, the two unit enables and
// the two descriptor types. A failed reset logs under kIovResetMask instead.
constexpr std::uint32_t kIovUnitMask = 0x18;

// Offload bits the feature tests look at.
constexpr std::uint32_t kOffloadCtsl2 = 0x10000000;
constexpr std::uint32_t kOffloadCtsl3 = 0x20000000;
// The three tag bits serve twice: combined as support masks (0x70000000 for the checksum tests,
// 0x50000000 for SCTP), and inside the offloads of the multi-pass tables, where 0x1000000 with
// this bit gives 0x41000000.
constexpr std::uint32_t kOffloadSia = 0x40000000;

// Flags a row sets on top of the feature preset.
enum FeatureFlag : std::uint32_t {
  // These bits exist only inside FeatureRow and are not a layout of the parameter record, where a
  // flag is a whole byte. BuildRecord translates them one by one, so a new bit has no effect until
  // a line is added there.
  kContinueOnMissingPacket = 1u << 0,
  kStopOnHwStatError = 1u << 1,
  kStopOnDescWbError = 1u << 2,
  kAcceptBroadcastPackets = 1u << 3,
  // Headers keep their defaults: the tunnel presets built from an all-zero
  // protocol information fail the header checks (zero VLAN id, NVGRE flags
  // and ports), so every frame would come out empty.
  kDefaultProtocolInfo = 1u << 4,
};

// The largest random size: a fixed value, or the adapter's maximum frame
// size less a number of bytes.
enum class MaxSize { kFixed, kMaxFrame, kMaxFrameLess4 };

// One feature test: the offload it needs, what it sets on top of the preset
// and its slot.
struct FeatureRow {
  // The rows below are initialised by position, and most of the fields are plain integers. A field
  // inserted or moved here would shift the values of existing rows without a compile error, so
  // rows and fields must change together.
  VOSK_TEST_SLOT slot;
  // Checked through Supports before the slot is looked up. It is separate from enable_offloads:
  // the Tavroth row demands 0x4000 here yet enables nothing, while the FCoE row names 0x800000 in
  // both.
  std::uint32_t needs;            // 0: none
  std::uint32_t needs_either;     // a second mask that also suffices; 0: none
  std::uint64_t packets_to_send;  // 0: left at 0
  std::uint64_t packet_format;    // 0: left at 0
  std::uint32_t min_size;         // 0: the preset's 64
  // Decides whether max_size is read at all. With the two frame-based kinds the limit is asked
  // from the open adapter when the record is built, which is why those rows carry 0 in max_size.
  MaxSize max_kind;
  std::uint32_t max_size;         // with kFixed
  std::uint32_t threshold;        // HwStatErrorThreshold
  std::uint32_t enable_offloads;
  std::uint32_t flags;
  const char* entering;           // logs "Entering: %s\n" first; null: nothing
  // For slots run with a changed offload setting: the enabled mask is read before the routine and
  // written back after it, whether the routine succeeded or failed.
  bool restores_offloads;         // the enabled offloads are put back after the slot
};

// Used with a threshold of 1 in both VLAN rows, so the record carries StopOnHwStatError together
// with HwStatErrorThreshold 1, while a missing packet does not end the run.
constexpr std::uint32_t kVlanFlags =
    kContinueOnMissingPacket | kStopOnHwStatError | kStopOnDescWbError;

// Read by position: no offload needed, packet count left at 0, format 0xFF020001 (type 2, pattern
// 1), smallest size 64 by default, largest the maximum frame less 4, threshold 1, no offloads
// enabled. With a maximum frame of 1518 the random sizes are given as 64 to 1514.
constexpr FeatureRow kVlan{VOSK_SLOT_TestVlan, 0, 0, 0, 0xFF020001, 0, MaxSize::kMaxFrameLess4,
                           0, 1, 0, kVlanFlags, "VoskTestVlan", false};
constexpr FeatureRow kPortVlan{VOSK_SLOT_TestPortVlan, 0, 0, 0, 0xFF020001, 0,
                               MaxSize::kMaxFrameLess4, 0, 1, 0, kVlanFlags, "VoskTestPortVlan",
                               false};
constexpr FeatureRow kPlaxen{VOSK_SLOT_TestPlaxen, 0, 0, 0, 0xFF190001, 0, MaxSize::kFixed,
                             4096, 0, 0, 0, nullptr, false};
constexpr FeatureRow kDceArbiter{VOSK_SLOT_TestDceArbiter, 0, 0, 0, 0xFF030001, 0,
                                 MaxSize::kFixed, 4096, 0, 0, 0, nullptr, false};
constexpr FeatureRow kMultipleRxQueues{VOSK_SLOT_TestMultipleRxQueues, 0, 0, 0, 0xFF030001, 0,
                                       MaxSize::kFixed, 4096, 0, 0, 0, nullptr, false};
// The format stays 0 here, so the choice of packet type is left to the slot's routine. The 512
// replaces the preset's lower bound of 64, giving a random range of 512 to 4096.
constexpr FeatureRow kNfs{VOSK_SLOT_TestNfsPacketType, 0, 0, 0, 0, 512, MaxSize::kFixed, 4096,
                          0, 0, 0, nullptr, false};
constexpr FeatureRow kTavroth{VOSK_SLOT_TestTavroth, 0x4000, 0, 0, 0xFF060001, 0,
                              MaxSize::kFixed, 1842, 0, 0, 0, nullptr, false};
constexpr FeatureRow kIpSec{VOSK_SLOT_TestIpSec, 0x8000, 0, 0, 0, 91, MaxSize::kFixed, 1842, 0,
                            0, 0, nullptr, false};
constexpr FeatureRow kIpSecWithTso{VOSK_SLOT_TestIpSecWithTso, 0xA000, 0, 0, 0, 91,
                                   MaxSize::kFixed, 1842, 0, 0, 0, nullptr, false};
constexpr FeatureRow kTimeSync{VOSK_SLOT_TestTimeSync, 0x10000, 0, 0, 0, 0, MaxSize::kFixed,
                               1400, 0, 0x10000, 0, nullptr, false};
constexpr FeatureRow kBcnTx{VOSK_SLOT_TestBcnTx, 0x80000, 0, 0, 0, 0, MaxSize::kFixed, 1842, 0,
                            0x80000, 0, nullptr, false};
constexpr FeatureRow kFcoe{VOSK_SLOT_TestFcoe, 0x800000, 0, 0, 0, 0, MaxSize::kFixed, 1008, 0,
                           0x800000, kAcceptBroadcastPackets, nullptr, false};
constexpr FeatureRow kSkimmet{VOSK_SLOT_TestSkimmetFilters, 0x2000000, 0, 0, 0, 74,
                              MaxSize::kMaxFrame, 0, 0, 0x2000000, kAcceptBroadcastPackets,
                              nullptr, false};
// Two masks can admit this test: 0x4000000 is asked first, and 0x40000 only when that is refused.
// An adapter with neither gets the not-supported status.
constexpr FeatureRow kTuple{VOSK_SLOT_Test5TupleFilters, 0x4000000, 0x40000, 0, 0, 74,
                            MaxSize::kMaxFrame, 0, 0, 0x4000000, 0, nullptr, false};
// The default-headers bit must stay in both filtering rows. BuildRecord zeroes the protocol
// information, and without UseDefaultProtocolInfo the tunnel frames would be built from those
// zeros.
constexpr std::uint32_t kTunnelFilteringFlags = kAcceptBroadcastPackets | kDefaultProtocolInfo;
constexpr FeatureRow kNvgreFiltering{VOSK_SLOT_TestNvgreFiltering, 0, 0, 0, 0, 74,
                                     MaxSize::kMaxFrame, 0, 0, 0, kTunnelFilteringFlags,
                                     nullptr, false};
constexpr FeatureRow kVxlanFiltering{VOSK_SLOT_TestVxlanFiltering, 0, 0, 0, 0, 74,
                                     MaxSize::kMaxFrame, 0, 0, 0, kTunnelFilteringFlags,
                                     nullptr, false};
// The row enables no offload itself and demands none through Supports, so support for the tunnel
// offload is left to the slot. The offloads enabled before the call are restored afterwards.
constexpr FeatureRow kNvgreOffload{VOSK_SLOT_TestNvgreOffload, 0, 0, 15000, 0, 0,
                                   MaxSize::kMaxFrame, 0, 0, 0, kDefaultProtocolInfo, nullptr,
                                   true};
constexpr FeatureRow kVxlanOffload{VOSK_SLOT_TestVxlanOffload, 0, 0, 15000, 0, 0,
                                   MaxSize::kMaxFrame, 0, 0, 0, kDefaultProtocolInfo, nullptr,
                                   true};
// The multi-pass tests' base rows; each pass sets its own offloads (and format).
constexpr FeatureRow kTxChecksum{VOSK_SLOT_TestTxChecksumOffload, 0, 0, 15000, 0, 0,
                                 MaxSize::kMaxFrame, 0, 0, 0, 0, nullptr, true};
// The format is 0 here because each receive checksum pass brings its own, and the 15000 packets
// hold only for the single-pass run; the four-pass run replaces them with 3500.
constexpr FeatureRow kRxChecksum{VOSK_SLOT_TestRxChecksumOffload, 0, 0, 15000, 0, 0,
                                 MaxSize::kMaxFrame, 0, 0, 0, 0, nullptr, false};
constexpr FeatureRow kSctpTx{VOSK_SLOT_TestSctpTxCrcOffload, 0x200000, 0, 0, 0, 0,
                             MaxSize::kFixed, 1008, 0, 0, kAcceptBroadcastPackets, nullptr, false};
constexpr FeatureRow kSctpRx{VOSK_SLOT_TestSctpRxCrcOffload, 0x400000, 0, 0, 0, 0,
                             MaxSize::kFixed, 1008, 0, 0, kAcceptBroadcastPackets, nullptr, false};
constexpr FeatureRow kRss{VOSK_SLOT_TestRssOffload, 0x1000000, 0, 0, 0, 74, MaxSize::kMaxFrame, 0,
                          0, 0, 0, nullptr, false};

// Every row's slot is a feature slot; checked for each row below.
template <VOSK_TEST_SLOT S>
constexpr bool IsFeatureSlot() {
  // VoskSlotType gives the signature belonging to a slot number. Taking the slot as a template
  // argument makes the check run at compile time, which requires the rows to be constexpr.
  return std::is_same_v<VoskSlotType<S>, VOSK_SLOT_TYPE_Feature>;
}
// FeatureSlot casts an untyped table pointer, and calling a function through the wrong type is
// undefined behaviour. This list is what ties the rows to the right signature; it is kept by hand,
// so a new row has to be added here as well.
static_assert(IsFeatureSlot<kVlan.slot>() && IsFeatureSlot<kPortVlan.slot>() &&
              IsFeatureSlot<kPlaxen.slot>() && IsFeatureSlot<kDceArbiter.slot>() &&
              IsFeatureSlot<kMultipleRxQueues.slot>() && IsFeatureSlot<kNfs.slot>() &&
              IsFeatureSlot<kTavroth.slot>() && IsFeatureSlot<kIpSec.slot>() &&
              IsFeatureSlot<kIpSecWithTso.slot>() && IsFeatureSlot<kTimeSync.slot>() &&
              IsFeatureSlot<kBcnTx.slot>() && IsFeatureSlot<kFcoe.slot>() &&
              IsFeatureSlot<kSkimmet.slot>() && IsFeatureSlot<kTuple.slot>() &&
              IsFeatureSlot<kNvgreFiltering.slot>() && IsFeatureSlot<kVxlanFiltering.slot>() &&
              IsFeatureSlot<kNvgreOffload.slot>() && IsFeatureSlot<kVxlanOffload.slot>() &&
              IsFeatureSlot<kTxChecksum.slot>() && IsFeatureSlot<kRxChecksum.slot>() &&
              IsFeatureSlot<kSctpTx.slot>() && IsFeatureSlot<kSctpRx.slot>() &&
              IsFeatureSlot<kRss.slot>());

// The routine of a row's slot (a feature slot, checked above).
VOSK_SLOT_TYPE_Feature FeatureSlot(VOSK_ADAPTER_NODE* node, VOSK_TEST_SLOT slot) {
  // Null when the family has no such operation; the callers test for that before calling. The node
  // itself is not checked here and must be valid.
  return reinterpret_cast<VOSK_SLOT_TYPE_Feature>(node->TestFunctions.Slots[slot]);
}

// Whether the adapter supports what the row needs.
bool Supports(VOSK_ADAPTER_NODE* node, const FeatureRow& row) {
  // A row without a requirement passes without asking the adapter, so its second mask would not be
  // looked at either.
  if (row.needs == 0) return true;
  if (OxaIsOffloadSupported(node->AdapterHandle, row.needs) != FALSE) return true;
  return row.needs_either != 0 &&
         OxaIsOffloadSupported(node->AdapterHandle, row.needs_either) != FALSE;
}

std::uint32_t MaxFrameSize(VOSK_ADAPTER_NODE* node) {
  std::uint32_t size = 0;
  (void)OxaGetMaximumFrameSize(node->AdapterHandle, &size);
  return size;
}

// The feature preset with the row's fields on top.
void BuildRecord(VOSK_ADAPTER_NODE* node, const FeatureRow& row,
                 VOSK_TXRX_PARAMETERS* parameters) {
  // Clearing the record first turns off every flag not set below, among them DontResetAdapter and
  // DontStartAdapter, and leaves the custom protocol information zero.
  std::memset(parameters, 0, sizeof *parameters);
  parameters->PacketSize = 1008;
  // A row's 0 means "use 64", so a row cannot ask for a lower bound of 0. Example: the NFS row
  // gives 512, the VLAN row gives 64.
  parameters->MinRandomPacketSize = row.min_size != 0 ? row.min_size : 64;
  parameters->PacketVerifyPercentage = 100;
  parameters->ClearStatsCounts = 1;
  parameters->ConfirmEveryTransmit = 1;
  parameters->GenerateRandomPacketData = 1;
  parameters->GenerateRandomPayloadData = 1;
  // With random sizes on, the range between the minimum and maximum fields matters; PacketSize
  // 1008 is the fixed size that goes with it in the record.
  parameters->GenerateRandomPacketSize = 1;
  parameters->VerifyReceiveData = 1;
  parameters->PacketsToSend = row.packets_to_send;
  parameters->PacketFormat = row.packet_format;
  switch (row.max_kind) {
    case MaxSize::kFixed: parameters->MaxRandomPacketSize = row.max_size; break;
    case MaxSize::kMaxFrame: parameters->MaxRandomPacketSize = MaxFrameSize(node); break;
    case MaxSize::kMaxFrameLess4: parameters->MaxRandomPacketSize = MaxFrameSize(node) - 4; break;
  }
  parameters->HwStatErrorThreshold = row.threshold;
  parameters->EnableOffloads = row.enable_offloads;
  // The flags are only ever switched on here. A cleared bit leaves the preset's value, so a row
  // cannot use its flags to turn off something the preset sets, such as VerifyReceiveData.
  if ((row.flags & kContinueOnMissingPacket) != 0) parameters->ContinueOnMissingPacket = 1;
  if ((row.flags & kStopOnHwStatError) != 0) parameters->StopOnHwStatError = 1;
  if ((row.flags & kStopOnDescWbError) != 0) parameters->StopOnDescWbError = 1;
  if ((row.flags & kAcceptBroadcastPackets) != 0) parameters->AcceptBroadcastPackets = 1;
  if ((row.flags & kDefaultProtocolInfo) != 0) parameters->UseDefaultProtocolInfo = 1;
}

// The node's default test link settings with the node's loopback mode.
void DefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  (void)_VoskGetTestLinkSettings(node, settings);
  // Set after the defaults are fetched, because the fetch fills the same record; the loopback mode
  // chosen for the node has to win over whatever it put there.
  settings->LoopbackMode = node->LoopbackMode;
}

// A single-pass feature test: offload check, record, slot.
OXA_STATUS RunFeature(VOSK_ADAPTER_NODE* node, const FeatureRow& row,
                      VOSK_LINK_SETTINGS* settings, std::int32_t* stop) {
  // Logged before the node check, so a call with a null node still leaves its trace.
  if (row.entering != nullptr) {
    OxaDebugPrint(VOSK_DEBUG_ENTERING, "Entering: %s\n", row.entering);
  }
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // The order of the checks decides the answer: a null node is an invalid parameter, a missing
  // offload is not supported, and only then does a missing slot give not implemented. None of
  // these paths calls the slot.
  if (!Supports(node, row)) return _VoskMakeStatus(VOSK_CODE_NOT_SUPPORTED);
  const auto routine = FeatureSlot(node, row.slot);
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  VOSK_TXRX_PARAMETERS parameters;
  BuildRecord(node, row, &parameters);
  // Has to be read before the routine runs, since the routine receives a record that names the
  // offloads to enable. For rows that do not restore, the 0 is a filler and is not written back.
  const std::uint32_t enabled =
      row.restores_offloads ? OxaGetEnabledOffloads(node->AdapterHandle) : 0;
  // The settings pointer goes through unchanged, null included; a test that needs defaults must
  // put them in place before calling RunFeature, as the 5-tuple test does.
  const OXA_STATUS status = routine(node, &parameters, settings, stop);
  if (row.restores_offloads) (void)OxaSetOffloadMode(node->AdapterHandle, enabled);
  return status;
}

// One pass of a multi-pass test.
struct Pass {
  const char* line;
  std::uint32_t offloads;
  // For a format the row cannot hold because it differs between passes. When non-zero it replaces
  // the row's format for that pass alone.
  std::uint64_t packet_format;   // 0: the row's
};

// Runs the passes in order; the first failing pass ends the test.
OXA_STATUS RunPasses(VOSK_ADAPTER_NODE* node, const FeatureRow& row, const Pass* passes,
                     std::uint32_t count, std::uint64_t packets_to_send,
                     VOSK_LINK_SETTINGS* settings, std::int32_t* stop) {
  const auto routine = FeatureSlot(node, row.slot);
  // Checked once before the loop, so a family without the slot logs no pass line and leaves the
  // enabled offloads alone.
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  const std::uint32_t enabled =
      row.restores_offloads ? OxaGetEnabledOffloads(node->AdapterHandle) : 0;
  OXA_STATUS status = OXA_SUCCESS;
  // The status is part of the loop condition, so a failure in pass 2 of 4 skips passes 3 and 4 and
  // is the status returned. The restore after the loop still runs.
  for (std::uint32_t i = 0; i < count && status == OXA_SUCCESS; ++i) {
    OxaDebugPrint(VOSK_DEBUG_TEST, "%s", passes[i].line);
    VOSK_TXRX_PARAMETERS parameters;
    // Built afresh for each pass because the routine gets a writable record; nothing it changes
    // there, nor the previous pass's offloads, carries over into the next pass.
    BuildRecord(node, row, &parameters);
    // 0 keeps the row's count. The four-pass checksum run hands in 3500, or 14000 packets in
    // total, against 15000 for the single pass.
    if (packets_to_send != 0) parameters.PacketsToSend = packets_to_send;
    parameters.EnableOffloads = passes[i].offloads;
    if (passes[i].packet_format != 0) parameters.PacketFormat = passes[i].packet_format;
    status = routine(node, &parameters, settings, stop);
  }
  // One restore for the whole run is enough, as the mask was saved before the first pass and the
  // passes in between replace each other's offloads.
  if (row.restores_offloads) (void)OxaSetOffloadMode(node->AdapterHandle, enabled);
  return status;
}

bool SupportsAll(VOSK_ADAPTER_NODE* node, std::uint32_t mask) {
  // Demands every bit of the mask. With supported offloads 0x50000000 and mask 0x70000000 the
  // result is 0x50000000, which differs from the mask, so the answer is false; mask 0x50000000
  // would pass.
  return (OxaGetSupportedOffloads(node->AdapterHandle) & mask) == mask;
}

// Order matters: when the tag kinds are not all supported, just the first entry is run, so the
// untagged pass must stay in front. RunChecksum relies on four entries here.
constexpr Pass kTxChecksumPasses[] = {
    {"Testing IPV4/TCP/UDP TX checksum offload.....\n", 0x1, 0},
    {"Testing CTSL2 IPV4/TCP/UDP TX checksum offload.....\n", 0x10000000, 0},
    {"Testing CTSL3 IPV4/TCP/UDP TX checksum offload.....\n", 0x20000000, 0},
    {"Testing SIA IPV4/TCP/UDP TX checksum offload.....\n", 0x40000000, 0},
};
// Unlike the transmit passes, these carry a format each: packet types 0x1F, 0x2D, 0x2E and 0x2F,
// all with pattern 1. The type has to match the tag kind named by the offload in the same entry.
constexpr Pass kRxChecksumPasses[] = {
    {"Testing IPV4 RX checksum offload.....\n", 0x10, 0xFF1F0001},
    {"Testing CTSL2 IPV4 RX checksum offload.....\n", 0x10000000, 0xFF2D0001},
    {"Testing CTSL3 IPV4 RX checksum offload.....\n", 0x20000000, 0xFF2E0001},
    {"Testing SIA IPV4 RX checksum offload.....\n", 0x40000000, 0xFF2F0001},
};
// The tagged entries combine the base offload with the tag bit, 0x200000 with 0x10000000 giving
// 0x10200000. There is no CTSL3 entry, which is why RunSctp asks for two tag kinds and runs three
// passes.
constexpr Pass kSctpTxPasses[] = {
    {"Testing SCTP IPV4 Tx checksum offload.....\n", 0x200000, 0},
    {"Testing CTSL2 SCTP IPV4 Tx checksum offload.....\n", 0x10200000, 0},
    {"Testing SIA SCTP IPV4 Tx checksum offload.....\n", 0x40200000, 0},
};
constexpr Pass kSctpRxPasses[] = {
    {"Testing SCTP IPV4 RX checksum offload.....\n", 0x400000, 0},
    {"Testing CTSL2 SCTP IPV4 RX checksum offload.....\n", 0x10400000, 0},
    {"Testing SIA SCTP IPV4 RX checksum offload.....\n", 0x40400000, 0},
};
constexpr Pass kRssFirstPass{"Testing RSS offload.....\n", 0x1000000, 0};
constexpr Pass kRssTagPasses[] = {
    {"Testing CTSL2 RSS offload.....\n", 0x11000000, 0},
    {"Testing CTSL3 RSS offload.....\n", 0x21000000, 0},
    {"Testing SIA RSS offload.....\n", 0x41000000, 0},
};
// Parallel to kRssTagPasses: index i here decides whether entry i there is run, so the two arrays
// must keep the same order and length.
constexpr std::uint32_t kRssTagBits[] = {kOffloadCtsl2, kOffloadCtsl3, kOffloadSia};

// The checksum tests: one pass, or four with 3500 packets when the adapter
// supports all three tag kinds.
OXA_STATUS RunChecksum(VOSK_ADAPTER_NODE* node, const FeatureRow& row, const Pass* passes,
                       VOSK_LINK_SETTINGS* settings, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // All or nothing: an adapter with two of the three tag kinds runs just the untagged pass. The
  // RSS test differs and picks its tag passes one by one.
  const bool all = SupportsAll(node, kOffloadCtsl2 | kOffloadCtsl3 | kOffloadSia);
  return RunPasses(node, row, passes, all ? 4 : 1, all ? 3500 : 0, settings, stop);
}

// The SCTP tests: one pass, or three when CTSL2 and SIA are supported.
OXA_STATUS RunSctp(VOSK_ADAPTER_NODE* node, const FeatureRow& row, const Pass* passes,
                   VOSK_LINK_SETTINGS* settings, std::int32_t* stop) {
  // The node is tested first, so Supports is not reached with a null node. One status covers a
  // null node, a null stop flag and an unsupported offload, where RunFeature tells the node and
  // offload cases apart.
  if (node == nullptr || stop == nullptr || !Supports(node, row)) {
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  const bool tags = SupportsAll(node, kOffloadCtsl2 | kOffloadSia);
  return RunPasses(node, row, passes, tags ? 3 : 1, 0, settings, stop);
}


std::int32_t ReadStop(std::int32_t* stop) {
  // The flag is a plain integer that another thread may set while a test runs, so it is read
  // atomically. Relaxed order is enough because no other data is handed over with it. The pointer
  // must not be null.
  return std::atomic_ref<std::int32_t>(*stop).load(std::memory_order_relaxed);
}

}  // namespace

OXA_STATUS VoskTestTxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                     std::int32_t* stop) {
  return RunChecksum(node, kTxChecksum, kTxChecksumPasses, settings, stop);
}

OXA_STATUS VoskTestRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                     std::int32_t* stop) {
  return RunChecksum(node, kRxChecksum, kRxChecksumPasses, settings, stop);
}

OXA_STATUS VoskTestVlan(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                        std::int32_t* stop) {
  return RunFeature(node, kVlan, settings, stop);
}

OXA_STATUS VoskTestPortVlan(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                            std::int32_t* stop) {
  return RunFeature(node, kPortVlan, settings, stop);
}

OXA_STATUS VoskTestPlaxen(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                          std::int32_t* stop) {
  return RunFeature(node, kPlaxen, settings, stop);
}

OXA_STATUS VoskTestDceArbiter(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop) {
  return RunFeature(node, kDceArbiter, settings, stop);
}

OXA_STATUS VoskTestMultipleRxQueues(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                    std::int32_t* stop) {
  return RunFeature(node, kMultipleRxQueues, settings, stop);
}

OXA_STATUS VoskTestNfsPacketType(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                 std::int32_t* stop) {
  return RunFeature(node, kNfs, settings, stop);
}

OXA_STATUS VoskTestTavroth(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                           std::int32_t* stop) {
  return RunFeature(node, kTavroth, settings, stop);
}

OXA_STATUS VoskTestIpSec(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                         std::int32_t* stop) {
  return RunFeature(node, kIpSec, settings, stop);
}

OXA_STATUS VoskTestIpSecWithTso(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                std::int32_t* stop) {
  return RunFeature(node, kIpSecWithTso, settings, stop);
}

OXA_STATUS VoskTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                            std::int32_t* stop) {
  return RunFeature(node, kTimeSync, settings, stop);
}

OXA_STATUS VoskTestBcnTx(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                         std::int32_t* stop) {
  return RunFeature(node, kBcnTx, settings, stop);
}

OXA_STATUS VoskTestSctpTxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                    std::int32_t* stop) {
  return RunSctp(node, kSctpTx, kSctpTxPasses, settings, stop);
}

OXA_STATUS VoskTestSctpRxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                    std::int32_t* stop) {
  return RunSctp(node, kSctpRx, kSctpRxPasses, settings, stop);
}

OXA_STATUS VoskTestRssOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Checked here because RunPasses does not look at the row's needs; it would run the slot on an
  // adapter without the offload.
  if (!Supports(node, kRss)) return _VoskMakeStatus(VOSK_CODE_NOT_SUPPORTED);
  // The first pass, then one per supported tag kind.
  Pass passes[4] = {kRssFirstPass};
  std::uint32_t count = 1;
  const std::uint32_t supported = OxaGetSupportedOffloads(node->AdapterHandle);
  // Starts from the untagged pass and appends the supported tag kinds, so count grows from 1 to at
  // most 4, the size of the array. With supported bits 0x61000000 the CTSL2 pass is skipped and
  // the run has three passes: 0x1000000, 0x21000000 and 0x41000000.
  for (std::uint32_t i = 0; i < 3; ++i) {
    if ((supported & kRssTagBits[i]) != 0) passes[count++] = kRssTagPasses[i];
  }
  return RunPasses(node, kRss, passes, count, 0, settings, stop);
}

OXA_STATUS VoskTestFcoe(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                        std::int32_t* stop) {
  return RunFeature(node, kFcoe, settings, stop);
}

OXA_STATUS VoskTestSkimmetFilters(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                  std::int32_t* stop) {
  return RunFeature(node, kSkimmet, settings, stop);
}

OXA_STATUS VoskTest5TupleFilters(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                 std::int32_t* stop) {
  // Needed ahead of RunFeature's own check, because the default link settings are read through the
  // node.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Declared outside the if block on purpose: settings may point at it, and it has to live until
  // RunFeature returns.
  VOSK_LINK_SETTINGS defaults;
  if (settings == nullptr) {
    DefaultLinkSettings(node, &defaults);
    settings = &defaults;
  }
  return RunFeature(node, kTuple, settings, stop);
}

OXA_STATUS VoskTest5TupleFiltersEx(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                   std::int32_t* stop) {
  return VoskTest5TupleFilters(node, settings, stop);
}

OXA_STATUS VoskTestRscOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // The support and slot checks come before the adapter reset, so a call that cannot run the test
  // leaves the adapter undisturbed.
  if (OxaIsOffloadSupported(node->AdapterHandle, 0x20000) == FALSE) {
    return _VoskMakeStatus(VOSK_CODE_NOT_SUPPORTED);
  }
  const auto slot = VoskSlot<VOSK_SLOT_TestRscOffload>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  VOSK_LINK_SETTINGS defaults;
  if (settings == nullptr) {
    DefaultLinkSettings(node, &defaults);
    settings = &defaults;
  }
  (void)OxaResetAdapter(node->AdapterHandle);
  // Fixed size, no data compare.
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  // The size stays at 1800 since GenerateRandomPacketSize is left 0. VerifyReceiveData is also 0,
  // so the outcome rests on the descriptor and hardware-statistics stops set below, the latter
  // with a threshold of 1.
  parameters.PacketSize = 1800;
  parameters.HwStatErrorThreshold = 1;
  parameters.PacketFormat = 0xFF060001;
  parameters.EnableOffloads = 0x20000;
  parameters.ClearStatsCounts = 1;
  parameters.StopOnDescWbError = 1;
  parameters.ConfirmEveryTransmit = 1;
  // The adapter has already been reset above, and this flag asks the test not to do it again. The
  // reset and the flag belong together.
  parameters.DontResetAdapter = 1;
  parameters.ContinueOnMissingPacket = 1;
  parameters.GenerateRandomPacketData = 1;
  parameters.GenerateRandomPayloadData = 1;
  parameters.StopOnHwStatError = 1;
  return slot(node, &parameters, settings, stop);
}

OXA_STATUS VoskTestNvgreFiltering(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                  std::int32_t* stop) {
  return RunFeature(node, kNvgreFiltering, settings, stop);
}

OXA_STATUS VoskTestVxlanFiltering(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                  std::int32_t* stop) {
  return RunFeature(node, kVxlanFiltering, settings, stop);
}

OXA_STATUS VoskTestNvgreOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                std::int32_t* stop) {
  return RunFeature(node, kNvgreOffload, settings, stop);
}

OXA_STATUS VoskTestVxlanOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                std::int32_t* stop) {
  return RunFeature(node, kVxlanOffload, settings, stop);
}

OXA_STATUS VoskTestWakeUpFilters(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_TestWakeUpFilters>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  VOSK_TXRX_PARAMETERS parameters;
  // Built by hand instead of through BuildRecord, so random sizes, random data and data
  // verification stay off. The slot receives null link settings.
  std::memset(&parameters, 0, sizeof parameters);
  parameters.PacketSize = 1008;
  parameters.ClearStatsCounts = 1;
  parameters.AcceptBroadcastPackets = 1;
  return slot(node, &parameters, nullptr, stop);
}

OXA_STATUS VoskTestIov(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_TestIov>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, stop);
}

OXA_STATUS VoskTestRxFilters(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  // A flag already at 1 when the call arrives is answered like a bad argument and the slot is not
  // called. The null test has to come first because ReadStop dereferences the pointer.
  if (node == nullptr || stop == nullptr || ReadStop(stop) == 1) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_TestRxFilters>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, stop);
}

OXA_STATUS VoskTestBcnRxFilter(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                               std::uint32_t selector, std::int32_t* stop) {
  ClearStop(stop);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS filter = OxaSetupBcnFilter(node->AdapterHandle, 0, 0, 0, 0);
  // The call with zero arguments serves as a probe: not implemented ends the test before the
  // adapter is reset. Other answers, failures included, let it go on.
  if (filter == OXA_STATUS_NOT_IMPLEMENTED) return filter;
  (void)OxaResetAdapter(node->AdapterHandle);
  const auto slot = VoskSlot<VOSK_SLOT_TestBcnRx>(node);

  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  // One record serves all passes; the pass number handed to the slot is what tells them apart. A
  // pass sends and expects one 60-byte frame of type 2, pattern 0, with a count limit of 100.
  parameters.PacketCountLimit = 100;
  parameters.PacketsToSend = 1;
  parameters.PacketsToReceive = 1;
  parameters.PacketSize = 60;
  parameters.PacketFormat = 0xFF020000;
  parameters.ClearStatsCounts = 1;
  parameters.ConfirmEveryTransmit = 1;
  parameters.AcceptBroadcastPackets = 1;

  // Selectors 0 and 1 both run pass 4 alone. Another selector, 2 for example, runs passes 0 to 7,
  // eight in all.
  const bool single = selector == 0 || selector == 1;
  const std::uint32_t first = single ? 4 : 0;
  const std::uint32_t last = single ? 4 : 7;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t pass = first; pass <= last; ++pass) {
    // Marks the node as running a family test while the pass lasts; it goes back to 0 (idle) right
    // after the slot returns, and a missing slot takes the same path.
    node->TestState = 1;
    (void)VoskResetAdapterStatistics(node);
    (void)_VoskStartAdapterForTest(node, &parameters, settings, false);
    VOSK_LINK_SETTINGS current{};
    bool changed = false;
    std::uint32_t previous_mode = 0;
    // Link settings given by the caller go to the start routine and the link is not touched here.
    // Without them, the adapter's current settings are read and the node's loopback mode is put
    // in. If the read fails, the link stays as it is and changed stays false.
    if (settings == nullptr &&
        OxaGetLinkSettings(node->AdapterHandle, &current) == OXA_SUCCESS) {
      previous_mode = current.LoopbackMode;
      current.LoopbackMode = node->LoopbackMode;
      // Compared after the swap so that the link is set back only when its mode really moved.
      // Example: current mode 0 and node mode 1 give changed true, and mode 0 is applied again
      // after the pass; with both at 1 there is nothing to undo.
      changed = previous_mode != current.LoopbackMode;
      (void)OxaResetLink(node->AdapterHandle, &current, nullptr);
      // Gives the link time to settle after its reset before the slot starts its traffic.
      OxaDelayMilliseconds(100);
    }
    // Every pass runs whatever the earlier ones answered.
    status = slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, &parameters, pass, stop);
    node->TestState = 0;
    if (changed) {
      current.LoopbackMode = previous_mode;
      (void)OxaResetLink(node->AdapterHandle, &current, nullptr);
    }
  }
  (void)OxaStopAdapter(node->AdapterHandle);
  // Holds the answer of the last pass that ran, as each pass overwrites the one before.
  return status;
}

OXA_STATUS VoskTestTimeSyncMode(VOSK_ADAPTER_NODE* node,
                                VOSK_TIME_SYNC_TEST_PARAMETERS* parameters,
                                std::uint64_t argument) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (OxaIsOffloadSupported(handle, 0x8010000) == FALSE) {
    return _VoskMakeStatus(VOSK_CODE_NOT_SUPPORTED);
  }
  _VoskSelectTestQueues(node, &parameters->TxrxParameters, true);
  _VoskSelectTestQueues(node, &parameters->TxrxParameters, false);
  (void)OxaSetTimeSyncMode(handle, static_cast<std::int32_t>(parameters->Mode));
  (void)OxaSetTimeSyncClockPeriod(handle, &parameters->ClockPeriod);
  // The frequency is set only when the caller asked for it. If the adapter refuses, the request is
  // dropped in the caller's own record, so the slot sees SdpEnabled 0 and the test goes on without
  // it.
  if (parameters->SdpEnabled != 0 &&
      OxaSetTimeSyncSdpFrequency(handle, &parameters->SdpFrequency, 1) != OXA_SUCCESS) {
    parameters->SdpEnabled = 0;
  }
  (void)_VoskStartAdapterForTest(node, &parameters->TxrxParameters, nullptr, true);
  // Mode 0 takes the master slot, any other value the slave slot. The same Mode was given to the
  // adapter above, so both sides agree on the role.
  const auto slot = parameters->Mode != 0 ? VoskSlot<VOSK_SLOT_TestTimesyncSlaveMode>(node)
                                          : VoskSlot<VOSK_SLOT_TestTimesyncMasterMode>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  // The argument carries the caller's stop flag.
  node->TestState = 1;
  const OXA_STATUS status = slot(node, parameters, reinterpret_cast<std::int32_t*>(argument));
  node->TestState = 0;
  return status;
}

OXA_STATUS VoskTestIovTransmitAndReceive(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // The record comes back zeroed with the defaults on and is owned here, so the paths below that
  // leave after this point each have to free it. Its default format 0xFF020000 is replaced by
  // 0xFF020001, the same type with pattern 1.
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
  if (parameters == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  parameters->PacketsToSend = 500;
  parameters->DiagTestMaxMissingPackets = 10;
  parameters->PacketSize = 1008;
  parameters->PacketVerifyPercentage = 100;
  parameters->PacketFormat = 0xFF020001;
  parameters->MinRandomPacketSize = 64;
  parameters->MaxRandomPacketSize = 1500;
  parameters->HwStatErrorThreshold = 1;
  parameters->ClearStatsCounts = 1;
  parameters->VerifyReceiveData = 1;
  parameters->GenerateRandomPacketData = 1;
  parameters->GenerateRandomPayloadData = 1;
  parameters->GenerateRandomPacketSize = 1;
  parameters->ConfirmEveryTransmit = 1;
  parameters->StopOnHwStatError = 1;
  parameters->StopOnDescWbError = 1;

  // The preparation steps, each failure answering "Adapter not ready".
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const char* failure = nullptr;
  std::uint32_t mask = kIovUnitMask;
  // The steps form one chain, so the first failure skips the rest and a single message is logged.
  // The reset comes first because the units and descriptor types set after it would otherwise be
  // subject to it.
  if (OxaResetAdapter(handle) != OXA_SUCCESS) {
    failure = "VoskTestIovTransmitAndReceive: Adapter reset failed\n";
    mask = kIovResetMask;
  } else if (OxaSetTransmitUnit(handle, TRUE) != OXA_SUCCESS) {
    failure = "VoskTestIovTransmitAndReceive: Could not enable transmit unit\n";
  } else if (OxaSetReceiveUnit(handle, TRUE) != OXA_SUCCESS) {
    failure = "VoskTestIovTransmitAndReceive: Could not enable receive unit\n";
  } else if (OxaSetTxDescriptorType(handle, 1) != OXA_SUCCESS) {
    failure = "VoskTestIovTransmitAndReceive: Could not set transmit descriptor type\n";
  } else if (OxaSetRxDescriptorType(handle, 1) != OXA_SUCCESS) {
    failure = "VoskTestIovTransmitAndReceive: Could not set receive descriptor type\n";
  }
  if (failure != nullptr) {
    OxaDebugPrint(mask, "%s", failure);
    OxaFreeMemory(parameters, kSourceFile, __LINE__);
    return _VoskMakeStatus(VOSK_CODE_ADAPTER_NOT_READY);
  }
  // Uses the node's own MAC address for the run. The parameter record is shared with the second
  // attempt below.
  OXA_STATUS status =
      _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, 0, 0, stop);
  if (status != OXA_SUCCESS) {
    // Once more after a reset.
    (void)OxaResetAdapter(handle);
    // The second answer replaces the first, so a run that fails once and then succeeds is reported
    // as success. There is no third attempt, and the adapter is stopped in either case.
    status =
        _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, 0, 0, stop);
  }
  (void)OxaStopAdapter(handle);
  OxaFreeMemory(parameters, kSourceFile, __LINE__);
  return status;
}

// The unnamed third argument is accepted and ignored. The other arguments go on unchanged once the
// node and the stop flag are known not to be null.
OXA_STATUS VoskRunIeeeTest(VOSK_ADAPTER_NODE* node, std::int32_t mode, std::uint32_t, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  return IeeeRunTest(node, mode, stop);
}

OXA_STATUS VoskRunIeeeTestUntilStopped(VOSK_ADAPTER_NODE* node, std::int32_t mode, std::uint32_t pattern0,
                                       std::uint32_t pattern1, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  return IeeeRunTestUntilStopped(node, mode, pattern0, pattern1, stop);
}

OXA_STATUS VoskGetIeeeLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint8_t* flags) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return IeeeGetLaneControlBits(node, flags);
}

OXA_STATUS VoskSetIeeeLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint32_t flags) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return IeeeSetLaneControlBits(node, flags);
}

OXA_STATUS VoskReservedEntry(VOSK_ADAPTER_NODE*, std::uint32_t, std::uint64_t) {
  return OXA_STATUS_NOT_IMPLEMENTED;
}

void VoskSetupInterruptTestResources(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return;
  // Set to 0 first, so a failure further down leaves a node that reports no prepared vectors.
  // Since nothing is returned, callers have to look at this count and at MsiMessagePage to learn
  // what was prepared.
  node->InterruptVectorCount = 0;
  std::int32_t mask = 0;
  std::uint64_t info0 = 0;
  std::int32_t info1 = 0;
  std::int32_t info2 = 0;
  std::uint8_t enabled = 0;
  // The capability must be both readable and enabled; otherwise the MSI-X part is skipped. The MSI
  // part further down is tried regardless of how this one ends.
  if (OxaGetMsixCapability(node->AdapterHandle, &mask, &info0, &info1, &info2, &enabled) ==
          OXA_SUCCESS &&
      enabled != 0) {
    node->MsixTableInfo0 = info0;
    node->MsixTableInfo1 = static_cast<std::uint32_t>(info1);
    node->MsixTableInfo2 = static_cast<std::uint32_t>(info2);
    const std::uint32_t bits = static_cast<std::uint32_t>(mask);
    std::uint32_t count = 0;
    // Counts the set bits of the vector mask, one entry per bit. Mask 0x5 gives 2. The same mask
    // drives the fill loop, so it writes exactly as many entries as are allocated here.
    for (std::uint32_t b = 0; b < 32; ++b) count += (bits >> b) & 1;
    if (count != 0) {
      auto* entries = static_cast<VOSK_INTERRUPT_VECTOR_ENTRY*>(OxaAllocateMemory(
          static_cast<std::uint32_t>(sizeof(VOSK_INTERRUPT_VECTOR_ENTRY) * count), kSourceFile,
          __LINE__));
      if (entries != nullptr) {
        std::uint64_t physical = 0;
        auto* page = static_cast<std::uint32_t*>(OxaAllocateDeviceDmaMemory(
            node->AdapterHandle, 4096, 4096, &physical, kSourceFile, __LINE__));
        if (page == nullptr) {
          // Without a message page the entries are useless, so they are given back and the node
          // keeps its count of 0.
          OxaFreeMemory(entries, kSourceFile, __LINE__);
        } else {
          std::uint32_t j = 0;
          for (std::uint32_t b = 0; b < 32; ++b) {
            const std::uint32_t bit = 1u << b;
            if ((bits & bit) == 0) continue;
            // The entries are packed by j, not by bit number, one 32-bit word each. For mask 0x5,
            // bit 0 gets offset 0 and bit 2 gets offset 4, with VectorBit 0x4 and
            // InvertedVectorBit 0xFFFFFFFB. At most 32 words, 128 bytes, of the 4096-byte page are
            // used.
            entries[j].MessagePhysicalAddress = physical + 4ull * j;
            entries[j].MessageWord = page + j;
            entries[j].InvertedVectorBit = ~bit;
            entries[j].VectorBit = bit;
            ++j;
          }
          // Published only after both allocations succeeded and the entries are filled, so a
          // non-zero count goes with valid pointers.
          node->InterruptVectors = entries;
          node->MsixMessagePage = page;
          node->InterruptVectorCount = count;
        }
      }
    }
  }
  std::int32_t msi = 0;
  std::uint8_t msi_enabled = 0;
  if (OxaGetMsiCapability(node->AdapterHandle, &msi, &msi_enabled) == OXA_SUCCESS &&
      msi_enabled != 0) {
    node->MsiCapability = static_cast<std::uint32_t>(msi);
    std::uint64_t physical = 0;
    node->MsiMessagePage = OxaAllocateDeviceDmaMemory(node->AdapterHandle, 4096, 4096, &physical,
                                                      kSourceFile, __LINE__);
    // The physical address is taken over only together with a page; a failed allocation leaves
    // both fields zero.
    node->MsiMessagePagePhysical = node->MsiMessagePage != nullptr ? physical : 0;
  }
}

namespace {

std::uint32_t Random32() {
  // The C standard promises just 15 bits from std::rand, so two draws are needed to reach the
  // upper half. Where a draw is wider, its high bits are mixed into that half by the exclusive or.
  return (static_cast<std::uint32_t>(std::rand()) << 16) ^ static_cast<std::uint32_t>(std::rand());
}

}  // namespace

std::uint32_t VoskFillIpSecSaTable(OXA_ADAPTER_HANDLE* handle, VOSK_IPSEC_SA_TABLE* table) {
  if (handle == nullptr || table == nullptr || table->Entries == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(*handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Entries below this index are left as the caller supplied them. When it is at or beyond the
  // caller's count, no entry is generated, but the table is still installed.
  const std::uint32_t current = record->IpSecSaTable.CurrentIndex;
  const std::uint32_t size = OxaGetIpSecSaTableSize(*handle);
  const std::uint32_t count = table->Count;
  if (count == 0) return OXA_SUCCESS;
  _VoskSeedRandom();
  // A table of 256 entries gets indexes 0 to 255; other table sizes get 0 to 127.
  const std::uint32_t index_limit = size == 256 ? 256 : 128;
  // The new entries; those past the caller's array (the adapter's current
  // ones beyond the count) are cleared in the installed copy below.
  for (std::uint32_t i = current; i < count; ++i) {
    OXA_IPSEC_SA_ENTRY& entry = table->Entries[i];
    for (std::uint32_t& word : entry.Key) word = Random32();
    entry.SaltSpi = Random32();
    entry.Index = static_cast<std::int32_t>(Random32() % index_limit);
    // Cycles through 0, 1, 2 by position. With a current index of 2 and a count of 5, entries 2, 3
    // and 4 receive 2, 0 and 1 here, and 2, 3 and 4 in Value2.
    entry.Value1 = i % 3;
    entry.Value2 = i;
    entry.Byte1 = 0;
    entry.Byte2 = 0;
  }
  // The adapter layer copies a whole table: hand it one of the table's size.
  OXA_IPSEC_SA_TABLE install = record->IpSecSaTable;
  OXA_IPSEC_SA_ENTRY* copy = nullptr;
  if (size != 0) {
    copy = static_cast<OXA_IPSEC_SA_ENTRY*>(OxaAllocateMemory(
        static_cast<std::uint32_t>(sizeof(OXA_IPSEC_SA_ENTRY) * size), kSourceFile, __LINE__));
    if (copy == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    std::memset(copy, 0, sizeof(OXA_IPSEC_SA_ENTRY) * size);
    // Limited by the smaller of the two sizes. A count of 5 in a table of 256 copies 5 entries and
    // leaves 251 zero; a count of 300 copies the first 256.
    std::memcpy(copy, table->Entries, sizeof(OXA_IPSEC_SA_ENTRY) * (count < size ? count : size));
  }
  // The rest of the structure, the current index included, is the adapter's own, copied above.
  // Only the entry pointer is swapped, so the caller's array is not handed to the adapter layer.
  install.Entries = copy;
  (void)OxaSetIpSecSaTable(*handle, &install);
  OxaFreeMemory(copy, kSourceFile, __LINE__);
  return OXA_SUCCESS;
}

std::uint32_t VoskFillTupleFilterTable(OXA_ADAPTER_HANDLE* handle,
                                       VOSK_TUPLE_FILTER_TABLE* table) {
  if (handle == nullptr || table == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t count = table->Count;
  if (count == 0) return OXA_SUCCESS;
  const std::uint32_t filters = OxaGetFilterCount(*handle, 1);
  OXA_TUPLE_FILTER_SETTINGS& settings = table->Settings;
  // A table without an array is given one and installed all zero, with no random filters in this
  // call. The array stays in the caller's table, so a later call with the same table takes the
  // filling path below.
  if (settings.Filters == nullptr) {
    settings.Filters = static_cast<OXA_TUPLE_FILTER*>(OxaAllocateMemory(
        static_cast<std::uint32_t>(sizeof(OXA_TUPLE_FILTER) * filters), kSourceFile, __LINE__));
    if (settings.Filters == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    std::memset(settings.Filters, 0, sizeof(OXA_TUPLE_FILTER) * filters);
    // The allocated array holds the adapter's filter count, left zero.
    (void)OxaSetTupleFilters(*handle, &settings, TRUE);
    return OXA_SUCCESS;
  }
  _VoskSeedRandom();
  std::uint32_t queues = OxaGetRxQueueCount(*handle);
  // The queue count is a divisor below, so a reported 0 is raised to 1, which sends all filters to
  // queue value 0.
  if (queues == 0) queues = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    OXA_TUPLE_FILTER& filter = settings.Filters[i];
    filter.FirstAddress = Random32();
    filter.SecondAddress = Random32();
    filter.FirstPort = static_cast<std::uint16_t>(Random32());
    filter.SecondPort = static_cast<std::uint16_t>(Random32());
    // The remaining fields follow from the position, so they repeat predictably. For i = 9 and 4
    // queues: Protocol 0, then 1, 9 and 3 in the first three Further bytes, followed by the
    // constants 1 and 0.
    filter.Protocol = static_cast<std::uint8_t>(i % 3);
    filter.Further[0] = static_cast<std::uint8_t>(i % queues);
    filter.Further[1] = static_cast<std::uint8_t>(i % 31);
    filter.Further[2] = static_cast<std::uint8_t>(i % 7 + 1);
    filter.Further[3] = 1;
    filter.Further[4] = 0;
  }
  // The adapter layer copies its whole filter count: hand it an array of
  // that size, the filters beyond the caller's count cleared.
  OXA_TUPLE_FILTER* copy = nullptr;
  if (filters != 0) {
    copy = static_cast<OXA_TUPLE_FILTER*>(OxaAllocateMemory(
        static_cast<std::uint32_t>(sizeof(OXA_TUPLE_FILTER) * filters), kSourceFile, __LINE__));
    if (copy == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    std::memset(copy, 0, sizeof(OXA_TUPLE_FILTER) * filters);
    // Takes the smaller of the caller's count and the adapter's. With 8 filters from the caller
    // and 128 in the adapter, 8 are copied and 120 stay cleared; surplus caller filters are not
    // installed.
    std::memcpy(copy, settings.Filters, sizeof(OXA_TUPLE_FILTER) * (count < filters ? count : filters));
  }
  OXA_TUPLE_FILTER_SETTINGS install = settings;
  // Changes the local copy of the settings alone, so the caller's table keeps pointing at its own
  // array when the temporary one is freed below.
  install.Filters = copy;
  // An adapter that reports no filters leaves copy null, and the install is skipped; the caller's
  // array has still been filled.
  if (copy != nullptr) (void)OxaSetTupleFilters(*handle, &install, TRUE);
  OxaFreeMemory(copy, kSourceFile, __LINE__);
  return OXA_SUCCESS;
}
