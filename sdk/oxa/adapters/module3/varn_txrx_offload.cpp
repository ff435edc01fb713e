// Transmit offloads of the 10G module: the context descriptor sent ahead of a
// data descriptor and the data descriptor's option bits, filled from the
// adapter's offload parameters and enabled offloads; and SetOffloadMode,
// which switches offloads on and off through their set-up routines.
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Context descriptor bits.
constexpr std::uint32_t kCtxIpv4 = 0x400;
constexpr std::uint32_t kCtxTcp = 0x800;
constexpr std::uint32_t kCtxSctp = 0x1000;
constexpr std::uint32_t kCtxEsp = 0x2000;
constexpr std::uint32_t kCtxEncrypt = 0x4000;
constexpr std::uint32_t kCtxFcoe = 0x8000;
constexpr std::uint32_t kCtxType = 0x00200000 | 0x20000000;
// Data descriptor bits.
constexpr std::uint32_t kDataInsertFcs = 0x02000000;
constexpr std::uint32_t kDataSegment = 0x80000000;
constexpr std::uint32_t kDataCheckContext = 0x80;
constexpr std::uint32_t kDataIpChecksum = 0x100;
constexpr std::uint32_t kDataL4Checksum = 0x200;
constexpr std::uint32_t kDataIpSec = 0x400;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Gives a view of the adapter's own parameter storage, not a copy, so every set-up step for one
// packet reads the same record. The handle must have an adapter structure, because nothing here
// tests for null.
const VARN_TX_OFFLOAD_RECORD& Parameters(OXA_ADAPTER_HANDLE handle) {
  return *reinterpret_cast<const VARN_TX_OFFLOAD_RECORD*>(Record(handle)->TxOffloadParameters);
}

// Packs the MAC header length from bit 9 up and the IP header length into the low 8 bits. With 14
// and 20 bytes, 14 << 9 is 0x1C00 and the word gains 0x1C14. The value is ORed in, so lengths left
// over from an earlier use of the descriptor would mix with the new ones.
void HeaderLengths(const VARN_TX_OFFLOAD_RECORD& p, VARN_DESCRIPTOR* context) {
  context->w[0] |= (std::uint32_t{p.MacHeaderLength} << 9) | (p.IpHeaderLength & 0xFF);
}

// The words go out high word first within each half, so the format passed as name must take four
// 32-bit values.
void LogPair(const char* name, const VARN_DESCRIPTOR& d) {
  OxaDebugPrint(VARN_DEBUG_OFFLOAD, name, d.w[1], d.w[0], d.w[3], d.w[2]);
}

OXA_STATUS SetupMacSecInDesc(VARN_DESCRIPTOR* data) {
  if (data == nullptr) return OXA_INVALID_PARAMETER;
  data->w[2] |= 0x00040000;
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Tx Desc in SetupMacSecInDesc function: ");
  OxaDumpDescriptor(reinterpret_cast<const std::uint8_t*>(data), 1);
  return OXA_SUCCESS;
}

// The MAC range is tested before the pointers, so an unsupported MAC gives
// VARN_OXA_NOT_IMPLEMENTED even with null descriptors. Nothing is written until both tests pass.
OXA_STATUS SetupIpSecInDesc(OXA_ADAPTER_HANDLE handle, VARN_DESCRIPTOR* data, VARN_DESCRIPTOR* context) {
  const std::uint64_t m = Record(handle)->MacType;
  if (m < VARN_OXA_MAC_FRANDLE || m > 0x30063) return VARN_OXA_NOT_IMPLEMENTED;
  if (data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
  const VARN_TX_OFFLOAD_RECORD& p = Parameters(handle);
  data->w[3] |= kDataIpSec;
  context->w[3] &= ~0xF0u;
  // Unlike the other set-up helpers, this one also clears the IPv4 and TCP bits when they do not
  // apply, so values set in the context beforehand do not survive.
  context->w[2] = p.IpVersion == 1 ? context->w[2] | kCtxIpv4 : context->w[2] & ~kCtxIpv4;
  context->w[2] = p.L4Protocol == 1 ? context->w[2] | kCtxTcp : context->w[2] & ~kCtxTcp;
  context->w[2] |= kCtxType;
  HeaderLengths(p, context);
  OXA_IPSEC_SA_ENTRY sa{};
  // The entry starts zeroed, and an Index of 0 selects neither ESP bit below. The call's return
  // value goes into word 1 and the mode comes back through the entry.
  context->w[1] |= OxaGetCurrentIpSecSa(handle, reinterpret_cast<std::uint8_t*>(&sa));
  context->w[2] |= p.EspTrailerLength;
  // Clearing comes after the trailer length is merged and before the mode is tested. That way the
  // two ESP bits depend on the SA alone, even if the caller's checksum branch has already set
  // kCtxEsp.
  context->w[2] &= ~(kCtxEsp | kCtxEncrypt);
  // The SA's protocol mode (its signed word): 2 ESP with encryption, 1 ESP alone.
  if (sa.Index == 2) context->w[2] |= kCtxEsp | kCtxEncrypt;
  if (sa.Index == 1) context->w[2] |= kCtxEsp;
  return OXA_SUCCESS;
}

OXA_STATUS SetupTimeSyncInDesc(OXA_ADAPTER_HANDLE handle, VARN_DESCRIPTOR* data) {
  if (Record(handle)->MacType < VARN_OXA_MAC_FRANDLE) return VARN_OXA_NOT_IMPLEMENTED;
  if (data == nullptr) return OXA_INVALID_PARAMETER;
  data->w[2] |= 0x00080000;
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Timesync Tx Desc - Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n", data->w[1],
                data->w[0], data->w[3], data->w[2]);
  return OXA_SUCCESS;
}

// The context gets its type bits before the MAC test, so a VARN_OXA_NOT_IMPLEMENTED return still
// leaves it changed. The data descriptor is touched only on a supported MAC.
OXA_STATUS SetupContextCheckInDesc(OXA_ADAPTER_HANDLE handle, VARN_DESCRIPTOR* data, VARN_DESCRIPTOR* context) {
  if (data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
  context->w[2] |= kCtxType;
  if (Record(handle)->MacType < VARN_OXA_MAC_FRANDLE) return VARN_OXA_NOT_IMPLEMENTED;
  data->w[3] |= kDataCheckContext;
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Tx Desc: ");
  OxaDumpDescriptor(reinterpret_cast<const std::uint8_t*>(data), 1);
  return OXA_SUCCESS;
}

OXA_STATUS SetupSctpCrcOffload(OXA_ADAPTER_HANDLE handle, VARN_DESCRIPTOR* data, VARN_DESCRIPTOR* context) {
  OxaDebugPrint(VARN_DEBUG_OFFLOAD_DETAIL, "In SetupSctpCrcOffload function\n");
  if (Record(handle)->MacType < VARN_OXA_MAC_FRANDLE) return VARN_OXA_NOT_IMPLEMENTED;
  if (data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
  const VARN_TX_OFFLOAD_RECORD& p = Parameters(handle);
  if (p.IpVersion == 1) context->w[2] |= kCtxIpv4;
  context->w[2] |= kCtxSctp | kCtxType;
  HeaderLengths(p, context);
  LogPair("\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", *context);
  data->w[3] |= kDataL4Checksum;
  // The L4 checksum is requested for each SCTP packet, but the IP checksum only when offload 0x1
  // is enabled on the adapter.
  if ((Record(handle)->EnabledOffloads & 0x1) != 0) data->w[3] |= kDataIpChecksum;
  data->w[2] |= kDataInsertFcs;
  LogPair("\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", *data);
  return OXA_SUCCESS;
}

// Either descriptor may be null and is then skipped. The data descriptor's length field depends on
// n, which is worked out only when a context is given; without one it stays 0.
OXA_STATUS SetupFcoeCrcOffload(OXA_ADAPTER_HANDLE handle, VARN_DESCRIPTOR* data, VARN_DESCRIPTOR* context) {
  OxaDebugPrint(VARN_DEBUG_OFFLOAD_DETAIL, "In SetupFcoeCrcOffload function\n");
  if (Record(handle)->MacType < VARN_OXA_MAC_FRANDLE) return VARN_OXA_NOT_IMPLEMENTED;
  const VARN_TX_OFFLOAD_RECORD& p = Parameters(handle);
  std::uint16_t n = 0;
  if (context != nullptr) {
    context->w[2] |= kCtxFcoe;
    // FcoeLength has to be at least 8, since the result is kept in 16 unsigned bits. A length of
    // 36 gives n = 28, so context word 0 gains 0x381C and data word 3 gains 0x70080, which is 28
    // << 14 plus kDataCheckContext.
    n = static_cast<std::uint16_t>(p.FcoeLength - 8);
    context->w[0] |= (n & 0x1FFu) | 0x3800;
    context->w[1] |= 0x00005400;
    context->w[2] |= kCtxType;
    LogPair("\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", *context);
  }
  if (data != nullptr) {
    data->w[2] |= 0x23000000 | 0x00300000 | p.PayloadLength;
    data->w[3] |= kDataCheckContext | (std::uint32_t{n} << 14);
    LogPair("\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", *data);
  }
  return OXA_SUCCESS;
}

// HLREG0 bits set and the time the MAC takes to apply them.
OXA_STATUS SetMacControl(OXA_ADAPTER_HANDLE handle, std::uint32_t bits) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, VARN_HLREG0, &value);
  // Read, modify and write back, so the other control bits keep their values. Only the write's
  // status is reported, and the delay below runs whether or not the write succeeded.
  const OXA_STATUS status = OxaWriteMacRegister32(handle, VARN_HLREG0, value | bits);
  OxaDelayMilliseconds(10);
  return status;
}

// Lets an entry of the routine table be null: the offload then reports VARN_OXA_NOT_IMPLEMENTED
// instead of calling through a null pointer. The handle goes first and the remaining arguments
// follow in order.
template <typename Routine, typename... Args>
OXA_STATUS Run(Routine routine, OXA_ADAPTER_HANDLE handle, Args... args) {
  return routine != nullptr ? routine(handle, args...) : VARN_OXA_NOT_IMPLEMENTED;
}

}  // namespace

namespace {

// SetOffloadMode switches the security and time-sync offloads on and off
// with the stored settings (no defaults loaded).
std::uint32_t TavrothTransmitMode(OXA_ADAPTER_HANDLE handle) {
  // The getter's status is ignored. Zeroed settings make the mode read as 0 if nothing is stored,
  // and _OxaVarnSetupOffloadsInDesc takes 0 as MAC security not in use.
  VARN_TAVROTH_SETTINGS settings{};
  _OxaVarnGetTavrothSettings(handle, &settings);
  return settings.TxProtectionMode;
}
OXA_STATUS SetupTavroth(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) { return _OxaVarnSetupTavroth(handle, 0, enable); }
OXA_STATUS SetupIpSec(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) { return _OxaVarnSetupIpSec(handle, 0, enable); }
OXA_STATUS SetupTimeSync(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaVarnSetupTimeSync(handle, 0, enable);
}

}  // namespace

// The set-up routines of the filter, security, time-sync and steering code.
const VARN_OFFLOAD_SETUP_ROUTINES _OxaVarnOffloadSetupRoutines = {
    TavrothTransmitMode,       SetupTavroth,     SetupIpSec,
    SetupTimeSync,             _OxaVarnSetupTupleFilters, _OxaVarnEnableBcn,
    _OxaVarnSetupRss,          _OxaVarnSetupSkimmetFilters, _OxaVarnSetupVlanEtherTypes,
};

// Works in two stages. The first if chain picks at most one of segmentation, SCTP or checksum;
// then security, time sync, context check and FCoE are layered on top, each replacing result, so
// the return value is that of the last one to run. Nearly all bits are ORed in, so the descriptors
// should arrive cleared.
OXA_STATUS _OxaVarnSetupOffloadsInDesc(OXA_ADAPTER_HANDLE handle, std::uint32_t q, VARN_DESCRIPTOR* data,
                                       VARN_DESCRIPTOR* context, std::uint8_t* send_context) {
  // Set before the queue is checked, so the caller gets a defined value on failure too. The MAC
  // security and time-sync steps, which write only the data descriptor, turn it to 0.
  if (send_context != nullptr) *send_context = 1;
  const OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  if (queue == nullptr || queue->DescriptorType != 1) return VARN_OXA_NOT_IMPLEMENTED;
  const std::uint32_t e = Record(handle)->EnabledOffloads;
  const VARN_TX_OFFLOAD_RECORD& p = Parameters(handle);
  // e holds what the adapter has enabled and r what this packet asks for. The first chain needs a
  // match in both, while the steps from MAC security to FCoE look at e alone.
  const std::uint32_t r = p.RequestFlags;
  OXA_STATUS result = VARN_OXA_NOT_IMPLEMENTED;

  if ((e & (0x2000 | 0x20000)) != 0 && (r & 0x10) != 0) {
    if (data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
    data->w[2] |= kDataSegment | kDataInsertFcs;
    // The payload length starts at bit 14, above the option bits: 4000 bytes become 0x03E80000. It
    // has to fit in 18 bits, or its top bits are shifted out.
    data->w[3] |= kDataIpChecksum | kDataL4Checksum | (std::uint32_t{p.PayloadLength} << 14);
    // An Mss of 1460 and an L4 header of 20 bytes give 0x05B40000 | 0x1400, that is 0x05B41400.
    context->w[3] |= (p.Mss << 16) | (std::uint32_t{p.L4HeaderLength} << 8);
    if (p.IpVersion == 1) context->w[2] |= kCtxIpv4;
    if (p.L4Protocol == 1) context->w[2] |= kCtxTcp;
    context->w[2] |= kCtxType;
    HeaderLengths(p, context);
    result = OXA_SUCCESS;
  } else if ((e & 0x200000) != 0 && (r & 0x30) != 0) {
    result = SetupSctpCrcOffload(handle, data, context);
  } else if (((e & 0x20000000) != 0 && (r & 0x200) != 0) || ((e & 0x4) != 0 && (r & 0x10) != 0) ||
             ((e & 0x8) != 0 && (r & 0x20) != 0) || ((e & 0x1) != 0 && (r & 0x3) != 0)) {
    if (data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
    // Once the branch is taken, the option bits follow the enabled offloads and not the request.
    // With e = 0x5 and r = 0x10, the packet gets both the L4 and the IP checksum bits.
    if ((e & 0xC) != 0) data->w[3] |= kDataL4Checksum;
    if ((e & 0x1) != 0) data->w[3] |= kDataIpChecksum;
    data->w[2] |= kDataInsertFcs;
    if ((e & 0x20000000) != 0) data->w[3] |= kDataIpSec;
    if (p.IpVersion == 1) context->w[2] |= kCtxIpv4;
    if (p.L4Protocol == 1) context->w[2] |= kCtxTcp;
    // L4Protocol 0 sets no protocol bit, 1 sets TCP, and any other value is treated as SCTP.
    if (p.L4Protocol != 1 && p.L4Protocol != 0) context->w[2] |= kCtxSctp;
    context->w[2] |= kCtxType;
    HeaderLengths(p, context);
    if ((e & 0x20000000) != 0) {
      OxaDebugPrint(VARN_DEBUG_OFFLOAD, "Setting up IPSec in descriptor for CTSL3 header\n");
      context->w[2] |= p.EspTrailerLength | kCtxEsp;
    }
    result = OXA_SUCCESS;
  }

  const auto tavroth = _OxaVarnOffloadSetupRoutines.TavrothTransmitMode;
  // MAC security needs both its offload bit and a nonzero transmit mode. If either is missing,
  // control falls to the IPsec test, so at most one of the two helpers runs for a packet.
  if ((e & 0x4000) != 0 && tavroth != nullptr && tavroth(handle) != 0) {
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Enabling MacSec in Hw\n");
    if (send_context != nullptr) *send_context = 0;
    result = SetupMacSecInDesc(data);
  } else if ((e & 0x8000) != 0) {
    OxaDebugPrint(VARN_DEBUG_OFFLOAD, "Setting up Ipsec offload in descriptor\n");
    result = SetupIpSecInDesc(handle, data, context);
  }
  if ((e & 0x10000) != 0) {
    if (send_context != nullptr) *send_context = 0;
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Setting up Timesync offload in descriptor\n");
    result = SetupTimeSyncInDesc(handle, data);
  }
  if ((e & 0x80000) != 0) result = SetupContextCheckInDesc(handle, data, context);
  if ((e & 0x800000) != 0) {
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Setting up Fcoe CRC offload in descriptor\n");
    result = SetupFcoeCrcOffload(handle, data, context);
  }
  // Adds the tunnel bits on top of whatever was set up above and leaves result alone. Request bit
  // 0x800 selects the wider pattern and wins when 0x1000 is set as well; VARN_OXA_MAC_MENDOEM_A
  // keeps these bits at other positions than the rest.
  if ((r & 0x1800) != 0 && (e & (0x1 | 0x4 | 0x8 | 0x200000)) != 0 && data != nullptr) {
    const bool both = (r & 0x800) != 0;
    if (Record(handle)->MacType == VARN_OXA_MAC_MENDOEM_A) {
      data->w[2] |= both ? 0x04010000 : 0x04000000;
    } else {
      data->w[2] |= both ? 0x30000 : 0x20000;
    }
    if (context != nullptr) {
      // Lengths A = 20 and B = 8 give 0x08140000. A has to stay below 256 to keep out of B's byte.
      context->w[1] |= (std::uint32_t{p.TunnelLengthA} << 16) | (std::uint32_t{p.TunnelLengthB} << 24);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Set-up routines of this code

OXA_STATUS _OxaVarnEnableTxCrcAndPad(OXA_ADAPTER_HANDLE handle, BOOLEAN) { return SetMacControl(handle, 0x401); }

// The enable argument is ignored, since SetMacControl can only set bits. _OxaVarnSetOffloadMode
// calls this just for added offloads, so the bit stays set when they are dropped.
OXA_STATUS _OxaVarnEnableTxCrc(OXA_ADAPTER_HANDLE handle, BOOLEAN) { return SetMacControl(handle, 0x1); }

OXA_STATUS _OxaVarnEnableFcoeCrc(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (!enable || Record(handle)->MacType <= VARN_OXA_MAC_SULVEK) return OXA_SUCCESS;
  return SetMacControl(handle, 0x1);
}

// Switching off, or a MAC type up to VARN_OXA_MAC_SULVEK, succeeds without touching a register.
// The OxaSetInterrupts call with FALSE has no matching TRUE call here.
OXA_STATUS _OxaVarnEnableOffload20000(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (!enable || Record(handle)->MacType <= VARN_OXA_MAC_SULVEK) return OXA_SUCCESS;
  // One register update: clear is removed first, then set is added. For the row at 0x12000, an old
  // value of 0x6 becomes 0x4 and then 0x5.
  struct Change {
    std::uint32_t offset;
    std::uint32_t clear;
    std::uint32_t set;
  };
  static constexpr Change kChanges[] = {
      {0x0900, 0, 0x80},  {0x102C, 0, 0x1},        {0x12000, 0x2, 0x1}, {VARN_HLREG0, 0, 0x2},
      {0x2100, 0, 0x02000000}, {0x2F00, 0x80, 0}, {0x5480, 0, 0x110},
  };
  (void)OxaSetInterrupts(handle, FALSE);
  // The rows are applied in table order. Register failures are dropped, so OXA_SUCCESS means the
  // sequence ran, not that each write took effect.
  for (const Change& c : kChanges) {
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle, c.offset, &value);
    (void)OxaWriteMacRegister32(handle, c.offset, (value & ~c.clear) | c.set);
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// SetOffloadMode

OXA_STATUS _OxaVarnSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t m) {
  const VARN_OFFLOAD_SETUP_ROUTINES& r = _OxaVarnOffloadSetupRoutines;
  // The requested mask m is compared with the current one. With current 0x4001 and m 0x8001, added
  // is 0x8000 and dropped is 0x4000, and additions are carried out before removals.
  const std::uint32_t current = OxaGetEnabledOffloads(handle);
  OXA_STATUS result = VARN_OXA_NOTHING_TO_DO;
  const std::uint32_t added = m & ~current;
  // The comparison is signed, so the block is skipped when nothing was added and also when bit 31
  // is among the added bits.
  if (static_cast<std::int32_t>(added) >= 1) {
    // d is overwritten by each later group that applies, so when several offloads are added
    // together only the last status remains. An earlier failure does not stop the later groups.
    OXA_STATUS d = (added & 0x2000) != 0 ? _OxaVarnEnableTxCrcAndPad(handle, TRUE) : VARN_OXA_NOTHING_TO_DO;
    if ((added & 0x20000D) != 0) d = _OxaVarnEnableTxCrc(handle, TRUE);
    if ((added & 0xF0) != 0) d = OXA_SUCCESS;
    if ((added & 0x20000) != 0) d = _OxaVarnEnableOffload20000(handle, TRUE);
    if ((added & 0x4000) != 0) d = Run(r.SetupTavroth, handle, TRUE);
    // MAC security and IPsec exclude each other.
    if ((added & 0x8000) != 0) d = (m & 0x4000) != 0 ? VARN_OXA_OFFLOADS_EXCLUSIVE : Run(r.SetupIpSec, handle, TRUE);
    if ((added & 0x4040000) != 0) {
      (void)Run(r.SetupTupleFilters, handle, TRUE);
      (void)OxaResetAdapter(handle);
      // The filters are set up on both sides of the adapter reset, and only the status of this
      // second run is kept.
      d = Run(r.SetupTupleFilters, handle, TRUE);
    }
    if ((added & 0x80000) != 0) d = Run(r.EnableBcn, handle, TRUE);
    if ((added & 0x800000) != 0) {
      result = _OxaVarnEnableFcoeCrc(handle, TRUE);
    } else {
      // Added bit 0x100000 needs no routine and reports success whatever d holds. The FCoE branch
      // above likewise replaces d with its own status.
      result = (added & 0x100000) != 0 ? OXA_SUCCESS : d;
    }
    if ((added & 0x10000) != 0) result = Run(r.SetupTimeSync, handle, TRUE);
    if ((added & 0x1000000) != 0) result = Run(r.SetupRss, handle, TRUE);
    if ((added & 0x2000000) != 0) result = Run(r.SetupSkimmetFilters, handle, TRUE);
    // The whole requested mask is passed along, so the routine sees all three of its bits and not
    // just the added ones.
    if ((added & 0x70000000) != 0) result = Run(r.SetupVlanEtherTypes, handle, m, TRUE);
  }
  // Bits without a test below, such as 0x2000 or 0x800000, have no switch-off step. Dropping only
  // those leaves result as the first half set it, which is VARN_OXA_NOTHING_TO_DO if nothing was
  // added.
  const std::uint32_t dropped = current & ~m;
  if (static_cast<std::int32_t>(dropped) >= 1) {
    if ((dropped & 0xF0) != 0) result = OXA_SUCCESS;
    if ((dropped & 0x20000) != 0) result = _OxaVarnEnableOffload20000(handle, FALSE);
    if ((dropped & 0x4000) != 0) result = Run(r.SetupTavroth, handle, FALSE);
    if ((dropped & 0x8000) != 0) result = Run(r.SetupIpSec, handle, FALSE);
    if ((dropped & 0x10000) != 0) result = Run(r.SetupTimeSync, handle, FALSE);
    if ((dropped & 0x4040000) != 0) result = Run(r.SetupTupleFilters, handle, FALSE);
    if ((dropped & 0x80000) != 0) result = Run(r.EnableBcn, handle, FALSE);
    if ((dropped & 0x1000000) != 0) result = Run(r.SetupRss, handle, FALSE);
    if ((dropped & 0x2000000) != 0) result = Run(r.SetupSkimmetFilters, handle, FALSE);
    if ((dropped & 0x70000000) != 0) return Run(r.SetupVlanEtherTypes, handle, m, FALSE);
  }
  return result;
}
