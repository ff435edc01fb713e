// Short 1G checks: the PF-to-VF mailbox test, the statistics summary, the
// NVM configuration check of EEPROMs emulated in flash, the receive-checksum
// and SCTP CRC checks of the library's offload tests, and the five-tuple
// filter set-up of the library's five-tuple test.
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr char kSource[] = "tolva_d_checks.cpp";
constexpr std::uint32_t kProgress = TOLVA_DIAG_DEBUG_PROGRESS;
constexpr std::uint32_t kFailure = TOLVA_DIAG_DEBUG_FAILURE;

constexpr std::uint32_t kMailboxMessage = 0xDEADBEEF;

// Positions in the 1G statistics record of the summary's counters, in the
// summary's order (registers 0x40F0, 0x4000, 0x4008, 0x4074, 0x4080, 0x40D0,
// 0x40D4).
constexpr std::uint32_t kSummaryPositions[7] = {50, 0, 2, 26, 29, 42, 43};

// NVM configuration words.
constexpr std::uint32_t kConfigWord = 0x12;
// All six bits, 9 to 14, must be set. Bits 8 and 15 are not looked at, so 0xFE00 passes as well as
// 0x7E00.
constexpr std::uint16_t kConfigSignature = 0x7E00;
constexpr std::uint16_t kConfigLoadOpcodes = 0x80;
// Bits 2 and 3 of word 0x12. The check wants 0 here for 256-byte sectors and 4 for 4096-byte
// sectors.
constexpr std::uint16_t kConfigSectorBits = 0x0C;
constexpr std::uint32_t kOpcodeWord = 0x11;
constexpr std::uint32_t kEepromInFlash = 2;

// Receive write-back bits.
constexpr std::uint32_t kLegacyIpChecked = 0x40;
constexpr std::uint32_t kLegacyIpError = 0x4000;
// This bit is looked up in the first 32-bit word of the descriptor, the two L4 bits below in the
// third. The legacy bits above belong to the fourth word of the other descriptor format.
constexpr std::uint32_t kAdvancedSctp = 0x400;
constexpr std::uint32_t kAdvancedL4Checked = 0x20;
constexpr std::uint32_t kAdvancedL4Error = 0x20000000;
// 14 bytes of Ethernet header, 20 of IPv4 header and 8 into the SCTP header, where its checksum
// starts. This holds for untagged frames without IPv4 options.
constexpr std::uint32_t kSctpCrcOffset = 42;
constexpr std::uint32_t kSctpTxOffload = 0x200000;

constexpr std::uint32_t kReceiveBufferBytes = 16 * 1024;
constexpr std::uint32_t kReceivePollMs = 200;

// Five-tuple set-up.
constexpr std::uint32_t kTupleFilterKind = 1;
constexpr std::uint16_t kTupleSettingsValue = 7;
constexpr std::uint32_t kTupleInstallByte = 0;
constexpr std::uint32_t kTupleValueOffset = 2;
// Byte positions within a filter entry's Further field.
constexpr std::uint32_t kTupleQueueByte = 0, kTupleMaskByte = 1, kTuplePriorityByte = 2, kTupleEnableByte = 3;

// Reads the 32-bit word at the given word index, not byte offset, in host byte order. Copying
// avoids any alignment demand on the bytes. There is no bounds check, so for a 16-byte descriptor
// the index must be 0 to 3.
std::uint32_t Word(const std::uint8_t* bytes, std::uint32_t index) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes + 4 * index, sizeof value);
  return value;
}

OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
// Has informational severity, unlike NotReceived, although the checks below return it for a failed
// verdict.
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS Unconfigured() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7019, "EEPROM is unconfigured");
}
OXA_STATUS NotEnoughSpace() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space");
}

}  // namespace

// Writes one word to mailbox 0 and reads it back through the same hardware handle; the VF nodes
// and the stop flag play no part. Without a hardware structure neither call is made, and the test
// ends as not received.
OXA_STATUS _VoskTolvaTestIovMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t* stop) {
  (void)vfs;
  (void)stop;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OMBEL_HW* hw = _OxaTolvaHw(node->AdapterHandle);
  OxaDebugPrint(kProgress, "\n_VoskTolvaTestIovMailbox Testing VF Mailbox\n");
  OxaDebugPrint(kProgress, " Sending message 0xDEADBEEF from PF to VF0\n");
  std::uint32_t message = kMailboxMessage;
  // Starts at 0 so that a read that delivers nothing cannot pass for the message.
  std::uint32_t received = 0;
  // The mailbox calls' own results are not looked at: what came back is.
  if (hw != nullptr) (void)ombel_write_mbx(hw, &message, 1, 0);
  OxaDebugPrint(kProgress, " Receiving message on VF\n");
  if (hw != nullptr) (void)ombel_read_mbx(hw, &received, 1, 0);
  if (received == kMailboxMessage) {
    OxaDebugPrint(kProgress, " Mail sent successfully\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kFailure, " Message was not correct. Received nothing or 0x%08x instead of 0xDEADBEEF\n", received);
  return NotReceived();
}

// Clears the summary before anything can fail, so after a failed statistics read the caller finds
// zeros and not old numbers.
OXA_STATUS _VoskTolvaGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary) {
  if (node == nullptr || summary == nullptr) return OXA_INVALID_PARAMETER;
  std::memset(summary, 0, sizeof *summary);
  // The node's family context serves as the buffer for the full statistics record and is
  // overwritten by each call. It must hold TOLVA_DIAG_CONTEXT_BYTES; the highest position used,
  // 50, needs 51 counters of 8 bytes, or 408 bytes.
  auto* block = static_cast<std::uint64_t*>(node->FamilyContext);
  if (block == nullptr ||
      OxaGetAdapterStatistics(node->AdapterHandle, block, TOLVA_DIAG_CONTEXT_BYTES) != OXA_SUCCESS) {
    return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
  }
  // The order must match kSummaryPositions entry by entry: out[3], the good packets received,
  // takes block[26].
  std::uint64_t* out[7] = {&summary->FamilyCounter,         &summary->ReceiveCrcErrors,
                           &summary->ReceiveErrorBytes,     &summary->GoodPacketsReceived,
                           &summary->GoodPacketsTransmitted, &summary->TotalPacketsReceived,
                           &summary->TotalPacketsTransmitted};
  for (std::uint32_t k = 0; k < 7; ++k) *out[k] = block[kSummaryPositions[k]];
  return OXA_SUCCESS;
}

// Checks word 0x12 for its signature and, for an EEPROM emulated in flash, also its load bit, the
// erase opcode in word 0x11 and the sector size bits. The first mismatch ends the check. For a
// part with 4096-byte sectors 0x7E84 is a valid word 0x12: signature 0x7E00, bit 7 set, sector
// bits 4.
OXA_STATUS _VoskTolvaCheckEepromConfiguration(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Read failures leave the words at 0 and the checks run on that.
  std::uint16_t config = 0;
  (void)OxaReadEeprom16(handle, kConfigWord, &config);
  // A word left at 0 by a failed read is caught here.
  if ((config & kConfigSignature) != kConfigSignature) {
    OxaDebugPrint(kFailure, "EEPROM configuration check failed (word 0x12 had invalid siguature of 7E)\n");
    return Unconfigured();
  }
  const OXA_EEPROM_INFO* eeprom = OxaGetEepromInformation(handle);
  // The remaining checks concern flash parts only, so another kind of EEPROM, or none reported,
  // passes on the signature alone.
  if (eeprom == nullptr || eeprom->Kind != kEepromInFlash) return OXA_SUCCESS;
  // This MAC type is excused from the load bit but still goes through the opcode and sector
  // checks.
  if (OxaGetMacType(handle) != TOLVA_OXA_MAC_BRENLO && (config & kConfigLoadOpcodes) == 0) {
    OxaDebugPrint(kFailure,
                  "EEPROM configuration check failed (word 0x12 must be set to load FLOP from NVM (bit 7) for "
                  "flash based EEPROMs.)\n");
    return Unconfigured();
  }
  OXA_FLASH_INFO flash{};
  (void)OxaGetFlashInfoStructure(handle, &flash);
  std::uint16_t opcodes = 0;
  (void)OxaReadEeprom16(handle, kOpcodeWord, &opcodes);
  const std::uint8_t part_opcode = flash.AppliedPart.small_erase;
  // The opcode sits in the high byte: a word of 0xD820 gives 0xD8.
  const std::uint8_t word_opcode = static_cast<std::uint8_t>(opcodes >> 8);
  if (part_opcode != word_opcode) {
    OxaDebugPrint(kFailure,
                  "EEPROM configuration check failed (word 0x11 has incorrect sector erase opcode. Part requires "
                  "0x%02x, 11h has 0x%02x)\n",
                  part_opcode, word_opcode);
    return Unconfigured();
  }
  const std::uint32_t sector = flash.AppliedPart.small_sector;
  const std::uint16_t bits = config & kConfigSectorBits;
  // Only sector sizes of 256 and 4096 are judged; a part with another size passes whatever the
  // bits say.
  if ((sector == 256 && bits != 0) || (sector == 4096 && bits != 4)) {
    OxaDebugPrint(kFailure, "EEPROM configuration check failed (Sector size not match. Sector size: %d, word 12h: 0x%04x)\n",
                  sector, config);
    return Unconfigured();
  }
  return OXA_SUCCESS;
}

// Takes frames from the current receive queue until one matches the test's addresses, then reads
// the IPv4 checksum verdict from its descriptor. The verdict goes to *good, and the return value
// only says whether there was one: a bad checksum gives success with *good at 0. On failure *good
// is left as it was.
OXA_STATUS _VoskTolvaCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            std::int32_t* stop, std::uint8_t* good) {
  if (node == nullptr || good == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t queue = OxaGetCurrentRxQueue(handle);
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kReceiveBufferBytes, kSource, __LINE__));
  if (buffer == nullptr) return NotEnoughSpace();
  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t descriptor[16] = {};
  if (_VoskPollForReceiveResources(node, queue, kReceivePollMs, stop) == 0) {
    result = NotReceived();
  } else {
    for (;;) {
      // The size is passed by address and comes back as the frame's length, so the full capacity
      // has to be restored before each receive.
      std::uint32_t size = kReceiveBufferBytes;
      std::uint32_t flags = 0;
      std::memset(descriptor, 0, sizeof descriptor);
      if (OxaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &size, &flags, descriptor) != OXA_SUCCESS) {
        result = NotReceived();
        break;
      }
      // The first 12 bytes hold the two MAC addresses, so a shorter frame is passed over before
      // they are compared. Frames that do not match are dropped and the next is taken; an
      // unsuccessful receive ends the loop.
      if (size >= 12 && _VoskCheckPacketAddressesOnQueue(node, buffer, parameters, queue)) break;
    }
  }
  if (result == OXA_SUCCESS) {
    const std::uint32_t status = Word(descriptor, 3);
    // The error bit means something only if the hardware says it checked the header, so without
    // this bit no verdict is given.
    if ((status & kLegacyIpChecked) != 0) {
      *good = (status & kLegacyIpError) == 0 ? 1 : 0;
    } else {
      OxaDebugPrint(kFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
      result = FailedValidation();
    }
  }
  OxaFreeMemory(buffer, kSource, __LINE__);
  return result;
}

// Judges a received SCTP frame in one of two modes, chosen by the enabled offloads. With transmit
// offload the CRC in the frame must equal the expected one and the error bit must be clear.
// Otherwise the receive side is tested: the error bit must be set for pass 1 and clear for other
// passes, and the expected value is not used. The frame must reach at least 46 bytes for the CRC
// to be read.
OXA_STATUS _VoskTolvaVerifySctpCrcOffload(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected,
                                          std::uint8_t* frame, std::uint8_t pass) {
  const OXA_STATUS failure = FailedValidation();
  if (node == nullptr || descriptor == nullptr || frame == nullptr) return failure;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (OxaGetMacType(handle) < TOLVA_OXA_MAC_LOTTU) return failure;
  const std::uint32_t type = Word(descriptor, 0);
  const std::uint32_t status = Word(descriptor, 2);
  if ((type & kAdvancedSctp) == 0) {
    OxaDebugPrint(kFailure, "SCTP packet is not recognized.\n");
    return failure;
  }
  const bool crc_error = (status & kAdvancedL4Error) != 0;
  // Compares for equality and not for a bit, so a further offload enabled beside this one leads to
  // the receive checks.
  if (OxaGetEnabledOffloads(handle) == kSctpTxOffload) {
    const std::uint8_t* p = frame + kSctpCrcOffset;
    // Puts the CRC together with its first byte on top: 12 34 56 78 becomes 0x12345678. The
    // expected value must follow the same order.
    const std::uint32_t crc = (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                              (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    OxaDebugPrint(kProgress, "\nPacketChecksum in Rx'd buffer = %08X\n", crc);
    if (!crc_error && crc == expected) {
      OxaDebugPrint(kProgress, "SCTP Tx CRC offload passed.\n");
      return OXA_SUCCESS;
    }
    OxaDebugPrint(kFailure, "SCTP CRC offload failed.\n");
    OxaDebugPrint(kFailure, "Checksum = %08X.  Expected checksum = %08X.\n", crc, expected);
    return failure;
  }
  // Without this bit a clear error bit proves nothing, so both passes fail here.
  if ((status & kAdvancedL4Checked) == 0) {
    OxaDebugPrint(kFailure, "TestPass 0: SCTP Rx Checksum wasn't enabled.\n");
    return failure;
  }
  // In this pass the error bit is the wanted outcome, so finding it is the success.
  if (pass == 1) {
    if (crc_error) {
      OxaDebugPrint(kProgress, "TestPass1: SCTP CRC error bit set passed.\n");
      return OXA_SUCCESS;
    }
    OxaDebugPrint(kFailure, "TestPass1: SCTP CRC error bit set failed.\n");
    return failure;
  }
  if (!crc_error) {
    OxaDebugPrint(kProgress, "TestPass 0: SCTP CRC error bit not set passed.\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kFailure, "TestPass 0: SCTP CRC error bit not set failed.\n");
  return failure;
}

// Fills each filter entry the device supports with a repeating pattern of priority, mask and
// protocol, then installs the set. The caller provides the Filters array with room for the
// device's filter count, and its queue bytes are input as well as output.
OXA_STATUS _VoskTolvaSetupTupleFilters(VOSK_ADAPTER_NODE* node, OXA_TUPLE_FILTER_SETTINGS* settings) {
  if (node == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, kTupleFilterKind);
  std::uint32_t queues = OxaGetRxQueueCount(handle);
  // Keeps the modulo by the queue count below from dividing by zero.
  if (queues == 0) queues = 1;
  std::memcpy(settings->Settings + kTupleValueOffset, &kTupleSettingsValue, sizeof kTupleSettingsValue);
  // A null array is accepted when the device reports no filters, since the loop then does not run.
  if (count != 0 && settings->Filters == nullptr) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < count; ++i) {
    OXA_TUPLE_FILTER& f = settings->Filters[i];
    // Priorities run from 1 to 7 and start over. Entry 5 gets priority 6, mask 0x10 and protocol 1
    // (5 % 3 = 2 is overridden); entry 6 gets priority 7, mask 0 and protocol 0.
    const std::uint32_t priority = i % 7 + 1;
    std::uint8_t mask = 0;
    if (priority == 1 || priority == 4 || priority == 5 || priority == 6) mask = 0x10;
    if (priority == 2 || priority == 3) mask = 0x08;
    std::uint8_t protocol = static_cast<std::uint8_t>(i % 3);
    // Priorities 1, 2 and 3 are tied to protocols 0, 1 and 2, so the first three entries fill one
    // default-queue slot each. Later entries with these priorities write the same slots again.
    if (priority == 3) protocol = 2;
    if (priority == 2 || priority == 6) protocol = 1;
    if (priority == 1) protocol = 0;
    // The two address ranges stay apart for up to 256 filters: entry 0 uses 1 and 257, entry 255
    // uses 256 and 512.
    f.FirstAddress = i + 1;
    f.SecondAddress = i + 257;
    f.SecondPort = static_cast<std::uint16_t>(i + 1);
    f.Protocol = protocol;
    f.Further[kTupleMaskByte] = mask;
    f.Further[kTuplePriorityByte] = static_cast<std::uint8_t>(priority);
    // The first three priorities tell the test where a flow of their
    // protocol class goes when no filter takes it: the queue the caller
    // left in the entry, before the set-up assigns this filter's own.
    if (priority <= 3) {
      const std::uint32_t previous = f.Further[kTupleQueueByte];
      std::memcpy(settings->Settings + VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES + 4 * protocol, &previous, sizeof previous);
    }
    // Spreads the filters over the queues in turn: with 4 queues, entry 5 goes to queue 1. This
    // must follow the read of the old byte above, which it overwrites.
    f.Further[kTupleQueueByte] = static_cast<std::uint8_t>(i % queues);
    f.Further[kTupleEnableByte] = 1;
  }
  settings->Settings[kTupleInstallByte] = 1;
  return OxaSetTupleFilters(handle, settings, TRUE);
}
