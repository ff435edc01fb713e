// The 1G transmit offload descriptors: the offload bits of a data descriptor
// about to be posted on an extended or advanced queue and, where the
// hardware needs one, the context descriptor posted just before it. Built
// from the adapter's enabled-offload mask and transmit offload settings;
// nothing here touches the hardware.
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Offload mask bits (the adapter layer's numbering).
constexpr std::uint32_t kChecksumA = 0x1;
constexpr std::uint32_t kChecksumB = 0x4;
constexpr std::uint32_t kSegmentation = 0x2000;
constexpr std::uint32_t kMacSecurity = 0x4000;
constexpr std::uint32_t kIpSec = 0x8000;
constexpr std::uint32_t kTimeStamps = 0x10000;
constexpr std::uint32_t kBcn = 0x80000;
constexpr std::uint32_t kChecksumC = 0x200000;

constexpr std::uint32_t kAdvancedContext = 0x20200000;

std::uint64_t MacId(const OXA_ADAPTER_STRUCTURE* adapter) { return adapter->MacType & 0xFFFF; }

// Each enabled offload must find its packet flag, and one that does not turns the setup off for
// all of them. Segmentation and checksum B need flag 0x10, checksum C needs 0x10 or 0x20, checksum
// A needs one of the low two bits. With mask 0x5 (A and B), flags 0x11 pass, while 0x10 fails
// because A finds neither of its bits.
bool ChecksumSetupWanted(std::uint32_t m, std::uint32_t f) {
  return (m & (kSegmentation | kChecksumB | kChecksumA | kChecksumC)) != 0 && f != 0 &&
         ((f & 0x10) != 0 || (m & (kSegmentation | kChecksumB)) == 0) &&
         ((f & 0x30) != 0 || (m & kChecksumC) == 0) && ((m & kChecksumA) == 0 || (f & 0x3) != 0);
}

void LogDescriptor(const char* format, const TOLVA_DESCRIPTOR& d) {
  OxaDebugPrint(0x38, format, d.Dword[0], d.Dword[1], d.Dword[2], d.Dword[3]);
}

// The IPsec context of the current security association (id 62).
void BuildIpSecContext(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_TX_OFFLOAD_SETTINGS& s, TOLVA_DESCRIPTOR* context) {
  OXA_IPSEC_SA_ENTRY entry{};
  // The call returns the table index of the association and fills the entry; the index goes into
  // the context and only Value2 of the entry is used, further down.
  const std::uint8_t index =
      OxaGetCurrentIpSecSa(_OxaAdapterHandleFromStructure(adapter), reinterpret_cast<std::uint8_t*>(&entry));
  if (s.Ipv4 != 0) context->Dword[2] |= 1u << 10;
  if (s.L4Kind == 1) context->Dword[2] |= 1u << 11;
  context->Dword[2] |= kAdvancedContext | s.IpSecCommand;
  // Assigned, not ORed, so it replaces the lengths a checksum step may have put here. The layout
  // is the same in both: MAC header length from bit 9 up, IP header length below it.
  context->Dword[0] = static_cast<std::uint32_t>(s.MacHeaderLength) << 9 | s.IpHeaderLength;
  // Only the low byte takes the association index; the upper 24 bits keep what the context already
  // held.
  context->Dword[1] = (context->Dword[1] & ~0xFFu) | index;
  // The association's encryption mode is its second value word.
  if (entry.Value2 == 2) context->Dword[2] |= (1u << 13) | (1u << 14);
  // Mode 1 sets bit 13 alone and mode 2 sets bits 13 and 14; with other values this function sets
  // neither.
  if (entry.Value2 == 1) context->Dword[2] |= 1u << 13;
}

}  // namespace

// Works through checksum, security, time stamp and BCN offloads in turn, ORing most bits into the
// two descriptors, so both must arrive already initialised. The flag at need_context is only ever
// raised here: the caller must clear it first, and must post the context ahead of the data
// descriptor when it comes back true.
OXA_STATUS _OxaTolvaSetupTxOffloadDescriptors(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_DESCRIPTOR* data,
                                              TOLVA_DESCRIPTOR* context, bool* need_context) {
  if (adapter == nullptr || data == nullptr || context == nullptr || need_context == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  const TOLVA_TX_OFFLOAD_SETTINGS& s = *_OxaTolvaTxOffloadSettings(adapter);
  const std::uint32_t m = adapter->EnabledOffloads;
  const std::uint64_t id = MacId(adapter);
  OXA_STATUS status = OXA_SUCCESS;

  if (ChecksumSetupWanted(m, s.PacketFlags)) {
    // The MAC id picks the descriptor form: 60 and above take the advanced builder, 20 to 59 the
    // extended one, and lower ids have no checksum setup.
    if (id >= 60) {
      status = _OxaTolvaSetupChecksumOffloadDescriptors(adapter, data, context);
    } else if (id >= 20) {
      status = _OxaTolvaSetupChecksumOffloadContext(adapter, data, context);
    } else {
      status = TOLVA_OXA_NOT_IMPLEMENTED;
    }
    if (status == OXA_SUCCESS) *need_context = true;
  }
  // The mask bit alone is not enough: the settings must mark this packet too. An unmarked packet
  // falls through to the IPsec branch, so the two are never both applied to one packet.
  if ((m & kMacSecurity) != 0 && s.MacSecurity != 0) {
    status = OXA_SUCCESS;
    // MAC security needs no context of its own, only one bit in the data descriptor, whose
    // position depends on the MAC.
    if (id == TOLVA_OXA_MAC_JARNEL) {
      data->Dword[2] |= 1u << 18;
    } else if ((id >= 52 && id <= 55) || (id >= 57 && id <= 59)) {
      data->Dword[2] |= 1u << 28;
    } else {
      status = TOLVA_OXA_NOT_IMPLEMENTED;
    }
  } else if ((m & kIpSec) != 0) {
    status = TOLVA_OXA_NOT_IMPLEMENTED;
    if (id == TOLVA_OXA_MAC_JARNEL) {
      data->Dword[3] |= 1u << 10;
      // Runs after the checksum step on the same context, so the checksum bits already in dword 2
      // stay and the IPsec bits are added to them.
      BuildIpSecContext(adapter, s, context);
      *need_context = true;
      status = OXA_SUCCESS;
    }
  }
  if ((m & kTimeStamps) != 0) {
    status = OXA_SUCCESS;
    // Time stamping also uses the data descriptor alone. Ids from 62 up take the bit in dword 2,
    // the two older MACs named below take it in dword 3.
    if (id >= 62) {
      data->Dword[2] |= 1u << 19;
    } else if (id == TOLVA_OXA_MAC_CUVAT || id == TOLVA_OXA_MAC_WOBRA10) {
      data->Dword[3] |= 1u << 4;
    } else {
      status = TOLVA_OXA_NOT_IMPLEMENTED;
    }
  }
  if ((m & kBcn) != 0) {
    status = TOLVA_OXA_NOT_IMPLEMENTED;
    if (id == TOLVA_OXA_MAC_JARNEL) {
      data->Dword[3] |= 1u << 7;
      // Only the type bits are added, which leaves a context shared with the checksum or IPsec
      // step as those steps built it.
      context->Dword[2] |= kAdvancedContext;
      *need_context = true;
      status = OXA_SUCCESS;
    }
  }
  return status;
}

// Advanced form, for ids from 60 up: the context holds header lengths, from which the hardware
// finds the fields, where the extended form below holds byte offsets.
OXA_STATUS _OxaTolvaSetupChecksumOffloadDescriptors(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_DESCRIPTOR* data,
                                                    TOLVA_DESCRIPTOR* context) {
  if (adapter == nullptr || data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
  if (MacId(adapter) < 60) return TOLVA_OXA_NOT_IMPLEMENTED;
  const TOLVA_TX_OFFLOAD_SETTINGS& s = *_OxaTolvaTxOffloadSettings(adapter);
  const std::uint32_t m = adapter->EnabledOffloads;
  data->Dword[2] |= 1u << 25;
  data->Dword[3] |= 1u << 9;
  // Bits 8 and 9 together; when checksum C is the only one enabled, bit 9 from the line above
  // stands alone.
  if ((m & (kSegmentation | kChecksumB | kChecksumA)) != 0) data->Dword[3] |= 3u << 8;
  if ((m & kSegmentation) != 0) {
    data->Dword[2] |= 1u << 31;
    // The payload length replaces whatever stood from bit 14 up, and the mask keeps the option
    // bits set just above. A payload of 1460 adds 0x16D0000.
    data->Dword[3] = (data->Dword[3] & 0x3FFF) | (s.PayloadLength << 14);
  }
  if (s.Ipv4 != 0) context->Dword[2] |= 1u << 10;
  if (s.L4Kind == 1) context->Dword[2] |= 1u << 11;
  if (s.L4Kind == 2) context->Dword[2] |= 1u << 12;
  context->Dword[2] |= kAdvancedContext;
  if (s.ExtraContextFlag != 0) context->Dword[2] |= 1u << 9;
  // A MAC header of 14 and an IP header of 20 bytes give 14 << 9 | 20 = 0x1C14.
  context->Dword[0] |= static_cast<std::uint32_t>(s.MacHeaderLength) << 9 | s.IpHeaderLength;
  if ((m & kSegmentation) != 0) {
    // The segment size fills the upper half and the L4 header length bits 8 to 15: 1460 and 20
    // give 0x05B41400.
    context->Dword[3] |= s.MaximumSegmentSize << 16 | static_cast<std::uint32_t>(s.L4HeaderLength & 0xFF) << 8;
  }
  LogDescriptor("\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", *data);
  LogDescriptor("\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", *context);
  return OXA_SUCCESS;
}

// Extended form, reached for ids 20 to 59 through the descriptor setup above. It fills the context
// with offsets counted in bytes, and the segmentation fields only when that offload is enabled.
OXA_STATUS _OxaTolvaSetupChecksumOffloadContext(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_DESCRIPTOR* data,
                                                TOLVA_DESCRIPTOR* context) {
  if (adapter == nullptr || data == nullptr || context == nullptr) return OXA_INVALID_PARAMETER;
  if (MacId(adapter) < 20) return TOLVA_OXA_NOT_IMPLEMENTED;
  const TOLVA_TX_OFFLOAD_SETTINGS& s = *_OxaTolvaTxOffloadSettings(adapter);
  const std::uint32_t m = adapter->EnabledOffloads;
  const bool segmentation = (m & kSegmentation) != 0;
  data->Dword[2] |= 1u << 25;
  if (segmentation) data->Dword[2] |= 1u << 26;
  data->Dword[2] |= 0x29100000;  // end of packet, report status, extended, type 1
  data->Dword[3] |= 1u << 8;
  // Bit 8 is set in every case; segmentation or checksum B adds bit 9.
  if ((m & (kSegmentation | kChecksumB)) != 0) data->Dword[3] |= 3u << 8;
  if (s.Ipv4 != 0) context->Dword[2] |= 1u << 25;
  if (s.L4Kind == 1) context->Dword[2] |= 1u << 24;
  context->Dword[2] |= 1u << 29;
  const std::uint32_t start = s.MacHeaderLength & 0xFF;
  // Three IP checksum fields: where the header starts, where its checksum is stored, and its last
  // byte, which is inclusive and hence the minus one. With a 14-byte MAC header, checksum offset
  // 10 and a 20-byte IP header they are 14, 24 and 33, giving 0x0021180E.
  context->Dword[0] |= start | ((start + s.IpChecksumOffset) & 0xFF) << 8 |
                       ((start + s.IpHeaderLength - 1) & 0xFFFF) << 16;
  // Unlike the IP fields, these two offsets are used as stored, without the MAC header length
  // added.
  context->Dword[1] |= static_cast<std::uint32_t>(s.L4ChecksumOffset & 0xFF) << 8 | s.L4ChecksumStart;
  if (segmentation) {
    // The payload length has 20 bits here; the mask keeps a larger value from spilling into the
    // command bits above it.
    context->Dword[2] |= 1u << 26 | (s.PayloadLength & 0xFFFFF);
    // The header length covers MAC, IP and L4 together, unlike the advanced form, which holds the
    // L4 part alone. Headers of 14, 20 and 20 bytes make 54, so a segment size of 1460 gives
    // 0x05B43600.
    context->Dword[3] |= s.MaximumSegmentSize << 16 |
                         ((static_cast<std::uint32_t>(s.L4HeaderLength) + s.MacHeaderLength + s.IpHeaderLength) & 0xFF)
                             << 8;
    if (s.ExtraContextFlag != 0) context->Dword[2] |= 1u << 30;
  }
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Context Desc: Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n", context->Dword[1],
                context->Dword[0], context->Dword[3], context->Dword[2]);
  return OXA_SUCCESS;
}
