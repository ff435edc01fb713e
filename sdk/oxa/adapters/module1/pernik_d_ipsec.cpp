// The 10/100 IP security test: whether the controller has the security
// features, the configuration the test runs under (PHY loopback and the
// security configuration image), the test records (the caller's, or a
// built-in set of five, one per type), the three control-block areas, the
// checks of each record's results and the restore of the configuration.
//
// Test data is outside input: the caller gives its length, and every field
// and record is read against it and the format's limits. The controller has
// no path by which the host hands it a control block, so the sending step
// answers "Not Implemented" and a run ends at its first record.
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module1/pernik_d.h"
#include "sdk/oxa/adapters/module1/pernik_d_ipsec.h"
#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "pernik_d_ipsec.cpp";
constexpr std::uint32_t kProgress = PERNIK_DIAG_DEBUG_PROGRESS;

constexpr std::uint32_t kGeneralStatus = 0x1D;
constexpr std::uint8_t kSecurityFeatures = 0x08;

constexpr std::uint32_t kBlockAlignment = 4096;
// The control block is laid out so that its parts just touch: up to 32 bytes of security record at
// 0, up to 128 bytes of packet data at 32 (32 + 128 = 160), then an 8-byte descriptor at 160 that
// ends at 168, inside the 184 bytes allocated. Changing one offset or limit means checking the
// others.
constexpr std::uint32_t kDataAreaOffset = 32;
constexpr std::uint32_t kDescriptorOffset = 160;
constexpr std::uint32_t kAuthenticationStatusOffset = 148;
constexpr std::uint8_t kAuthenticationDone = 9;
// The longest digest checked is five words, 128 to 147, so it ends right before the status byte at
// 148; both lie inside the 168-byte data block.
constexpr std::uint32_t kDigestOffset = 128;
constexpr std::uint32_t kMaxFrameCopy = 1518;

// Revisions with a built-in set: set 1 from 12 on, set 0 on revision 9.
constexpr std::uint8_t kRevisionNewer = 12;
constexpr std::uint8_t kRevisionOlder = 9;

// The configuration image written over the start of the byte map.
constexpr std::uint8_t kConfigurationImage[PERNIK_CONFIG_MAP_SIZE] = {
    0x16, 0x44, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x02, 0x01, 0x00, 0x2E, 0x00, 0x60, 0x00, 0xF2, 0xC8,
    0x00, 0x20, 0xF2, 0x80, 0x3F, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

OXA_STATUS IpSecFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x800B, "IP Security Test Failed");
}
OXA_STATUS NotImplemented() { return PERNIK_DIAG_NOT_IMPLEMENTED; }

// These four helpers go through memcpy because fields follow variable-length text and can start at
// odd offsets. They use the host's byte order, so the little-endian test data reads correctly on a
// little-endian host.
void Put16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
std::uint16_t Get16(const std::uint8_t* at) {
  std::uint16_t value = 0;
  std::memcpy(&value, at, 2);
  return value;
}
std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

// ---- the built-in sets ----

// Writes one record of the test-data format at `out` and moves it on.
struct SetWriter {
  // The next byte to write; nothing here checks the end of the buffer, so the size has to be
  // proven beforehand, as the static_assert on BuiltInSetBytes does.
  std::uint8_t* out;
  void U16(std::uint16_t value) {
    Put16(out, value);
    out += 2;
  }
  void Bytes(const std::uint8_t* bytes, std::uint32_t n) {
    std::memcpy(out, bytes, n);
    out += n;
  }
  // Bytes i * step + first (mod 256), a pattern the record's type makes unique.
  void Pattern(std::uint32_t n, std::uint8_t first, std::uint8_t step) {
    // The cast keeps the low eight bits, so long patterns wrap: with first 0x30 and step 3 the
    // bytes run 0x30, 0x33, 0x36, and byte 95 is 48 + 285 = 333, stored as 77.
    for (std::uint32_t i = 0; i < n; ++i) *out++ = static_cast<std::uint8_t>(first + i * step);
  }
};

struct BuiltInRecord {
  const char* description;
  std::uint16_t type;
  std::uint16_t data_length;
  std::uint16_t encrypted_offset;
  std::uint16_t record_length;
  std::uint16_t block_length;
};

// Each length must stay within the limits the parser applies (data 1-128, security record 1-32,
// control bytes 1-106), and the encrypted offset must be below the data length, or the built-in
// set would be refused like bad caller data. The offset is written out for the two DES types
// alone.
constexpr BuiltInRecord kBuiltInRecords[] = {
    {"DES encryption and decryption", PERNIK_IPSEC_DES, 96, 40, 16, 48},
    {"Triple DES encryption and decryption", PERNIK_IPSEC_TRIPLE_DES, 96, 40, 32, 48},
    {"MD5 authentication", PERNIK_IPSEC_MD5, 128, 0, 24, 64},
    {"SHA-1 authentication", PERNIK_IPSEC_SHA1, 128, 0, 28, 64},
    {"SHA-1 authentication with HMAC", PERNIK_IPSEC_SHA1_HMAC, 128, 0, 32, 80},
};

// Bytes of a built-in set: the header and every record.
constexpr std::uint32_t BuiltInSetBytes() {
  // Starts at 4 for the two header words, adapter type and record count.
  std::uint32_t n = 4;
  for (const BuiltInRecord& r : kBuiltInRecords) {
    // Mirrors, field by field, what BuiltInSet writes, so the two must change together. The DES
    // record takes 2 + 29 + 2 + 2 + 96 + 2 + 2 + 16 + 2 + 48 = 201 bytes, and the whole set comes
    // to 1203 of the 2048 available.
    n += 2 + static_cast<std::uint32_t>(std::char_traits<char>::length(r.description)) + 2 + 2 + r.data_length +
         (r.type <= PERNIK_IPSEC_TRIPLE_DES ? 2 : 0) + 2 + r.record_length + 2 + r.block_length;
  }
  return n;
}
static_assert(BuiltInSetBytes() <= PERNIK_IPSEC_BUILT_IN_SET_BYTES);

// The built-in set of the adapter type (0 or 1), written once per type.
const std::uint8_t* BuiltInSet(std::uint16_t adapter_type, std::uint32_t* length) {
  // The sets live in static storage, so the returned pointer stays valid after the call and record
  // descriptions may point into it. The adapter type indexes the arrays unchecked and must be 0 or
  // 1.
  static std::uint8_t sets[2][PERNIK_IPSEC_BUILT_IN_SET_BYTES];
  static std::uint32_t lengths[2];
  std::uint8_t* set = sets[adapter_type];
  // A length of zero marks a set that has not been written yet; a finished set always has a length
  // above zero, so later calls skip the writing.
  if (lengths[adapter_type] == 0) {
    SetWriter w{set};
    w.U16(adapter_type);
    w.U16(static_cast<std::uint16_t>(sizeof kBuiltInRecords / sizeof kBuiltInRecords[0]));
    // The seed is 0x30 for type 0 and 0x70 for type 1, and grows by 0x11 per record (0x30, 0x41,
    // 0x52 and so on), which gives each record different data. The two XOR masks start the
    // security record and the control bytes at other values than the packet data.
    std::uint8_t seed = static_cast<std::uint8_t>(0x30 + 0x40 * adapter_type);
    for (const BuiltInRecord& r : kBuiltInRecords) {
      const std::uint16_t n = static_cast<std::uint16_t>(std::strlen(r.description));
      w.U16(n);
      w.Bytes(reinterpret_cast<const std::uint8_t*>(r.description), n);
      w.U16(r.type);
      w.U16(r.data_length);
      w.Pattern(r.data_length, seed, 3);
      if (r.type <= PERNIK_IPSEC_TRIPLE_DES) w.U16(r.encrypted_offset);
      w.U16(r.record_length);
      w.Pattern(r.record_length, static_cast<std::uint8_t>(seed ^ 0xA5), 7);
      w.U16(r.block_length);
      w.Pattern(r.block_length, static_cast<std::uint8_t>(seed ^ 0x5A), 11);
      seed = static_cast<std::uint8_t>(seed + 0x11);
    }
    lengths[adapter_type] = static_cast<std::uint32_t>(w.out - set);
  }
  *length = lengths[adapter_type];
  return set;
}

// ---- the control-block areas ----

struct DmaBlock {
  std::uint8_t* bytes = nullptr;
  std::uint64_t physical = 0;
};

// The block is zeroed on success, so areas a record doesn't fill read as zero at first. On failure
// the pointer stays null, which is what Free tests.
bool Allocate(DmaBlock* block, std::uint32_t size) {
  block->bytes = static_cast<std::uint8_t*>(_OxaAllocateDmaMemory(size, kBlockAlignment, &block->physical, kSource));
  if (block->bytes != nullptr) std::memset(block->bytes, 0, size);
  return block->bytes != nullptr;
}

// Accepts a block that was never allocated, so RunRecords can release the three blocks in one
// place after a partial failure. Clearing the pointer makes a second call harmless.
void Free(DmaBlock* block) {
  if (block->bytes != nullptr) _OxaFreeDmaMemory(block->bytes, kSource, __LINE__);
  block->bytes = nullptr;
}

// Checks one record's results after it was sent; TRUE when they hold.
bool CheckResults(VOSK_ADAPTER_NODE* node, const PERNIK_IPSEC_TEST_RECORD& record, std::uint16_t adapter_type,
                  DmaBlock* control, DmaBlock* security, DmaBlock* data) {
  // Authentication types are judged from the data block alone: first the status byte, then the
  // digest words. They return here, so the decryption round below concerns the two DES types.
  if (record.Type >= PERNIK_IPSEC_MD5) {
    if (data->bytes[kAuthenticationStatusOffset] != kAuthenticationDone) {
      OxaDebugPrint(kProgress, "Authentication probably didn't work.\n");
      return false;
    }
    // MD5 checks 4 words (16 bytes) and SHA-1 checks 5 (20 bytes). For the HMAC type the count is
    // 0, so the loop is skipped and the status byte alone decides. A word passes when it is not
    // zero; the digest is not compared with an expected value.
    const std::uint32_t words = record.Type == PERNIK_IPSEC_MD5 ? 4 : record.Type == PERNIK_IPSEC_SHA1 ? 5 : 0;
    for (std::uint32_t i = 0; i < words; ++i) {
      if (Get32(data->bytes + kDigestOffset + 4 * i) == 0) {
        OxaDebugPrint(kProgress, "Signature failed.\n");
        return false;
      }
    }
    OxaDebugPrint(kProgress, "Test PASSED.\n");
    return true;
  }
  const std::uint32_t from = record.EncryptedOffset;
  // Output equal to the input from the encrypted offset on means nothing was encrypted. The length
  // is at least 1 because the parser refuses an offset at or past the data length; the built-in
  // DES record compares 96 - 40 = 56 bytes.
  if (std::memcmp(data->bytes + from, record.Data + from, record.DataLength - from) == 0) {
    OxaDebugPrint(kProgress, "Encryption probably didn't work.\n");
    return false;
  }
  // Prepares the second pass: the first word of the control block is cleared, bit 0x0400 is
  // cleared in the first word of the security area, and the result of the first pass becomes the
  // new input. The full 128-byte data area is copied whatever the packet length.
  Put16(control->bytes, 0);
  Put16(security->bytes, static_cast<std::uint16_t>(Get16(security->bytes) & ~0x0400u));
  std::memcpy(control->bytes + kDataAreaOffset, data->bytes, PERNIK_IPSEC_MAX_DATA);
  OxaDebugPrint(kProgress, "Calling _VoskPernikTransmitIpSec to decrypt\n");
  if (_VoskPernikTransmitIpSec(node, adapter_type, control->bytes, control->physical) != OXA_SUCCESS) {
    OxaDebugPrint(kProgress, "Failed to send IPCB block.\n");
    return false;
  }
  // The last two bytes of the packet are left out of the comparison, so 96 bytes of data compare
  // 94. The guard keeps a one-byte packet from wrapping to a huge unsigned length.
  const std::uint32_t compared = record.DataLength >= 2 ? record.DataLength - 2u : 0u;
  if (std::memcmp(data->bytes, record.Data, compared) != 0) {
    OxaDebugPrint(kProgress, "Decryption probably didn't work.\n");
    return false;
  }
  OxaDebugPrint(kProgress, "Test PASSED.\n");
  return true;
}

// Runs the records from `cursor` on; the blocks are allocated.
OXA_STATUS RunRecords(VOSK_ADAPTER_NODE* node, PERNIK_IPSEC_CURSOR* cursor, std::uint16_t adapter_type,
                      std::uint16_t tests, std::uint32_t capability) {
  DmaBlock control;
  DmaBlock security;
  DmaBlock data;
  OXA_STATUS status = OXA_SUCCESS;
  // A failed allocation sets the status, which also keeps the loop below from starting; control
  // then falls through to the frees. The || leaves the data block untouched when the security
  // block could not be had.
  if (!Allocate(&control, PERNIK_IPSEC_CONTROL_BLOCK_BYTES)) {
    OxaDebugPrint(kProgress, "IPCB resource allocation failed.\n");
    status = IpSecFailed();
  } else if (!Allocate(&security, PERNIK_IPSEC_SECURITY_RECORD_BYTES) ||
             !Allocate(&data, PERNIK_IPSEC_DATA_BLOCK_BYTES)) {
    OxaDebugPrint(kProgress, "Security Record resource allocation failed.\n");
    status = IpSecFailed();
  }
  for (std::uint16_t test = 0; status == OXA_SUCCESS && test < tests; ++test) {
    OxaDebugPrint(kProgress, "Test # %d\n", test);
    PERNIK_IPSEC_TEST_RECORD record;
    // The data area's bus address is the block's physical address plus the same offset of 32 that
    // the parser uses for the copy, so the descriptor and the bytes agree.
    PERNIK_IPSEC_ADDRESSES addresses{control.physical + kDataAreaOffset};
    // Malformed data ends the run with 1, which callers can tell from the IP security failure code
    // used for a test that ran and failed.
    if (_VoskPernikParseIpSecTestRecord(&record, cursor, control.bytes, security.bytes, &addresses, adapter_type) !=
        OXA_SUCCESS) {
      OxaDebugPrint(kProgress, "Invalid data doesn't allow runnung IPSec test.\n");
      status = 1;
      break;
    }
    // The skip comes after parsing because records vary in length: the cursor has to be moved past
    // this one before the next can be read. A skipped record leaves the status at success.
    if (record.Type == PERNIK_IPSEC_TRIPLE_DES && capability == PERNIK_IPSEC_NO_TRIPLE_DES) continue;
    // The description is not null-terminated, since it points straight into the test data, so it
    // is printed with an explicit length.
    OxaDebugPrint(kProgress, "_VoskPernikPerformIpSecurityTest: %.*s\n", static_cast<int>(record.DescriptionLength),
                  record.Description);
    // The sending step answers Not Implemented, which is replaced here by the IP security failure
    // code; that code is what the caller of the run sees.
    if (_VoskPernikTransmitIpSec(node, adapter_type, control.bytes, control.physical) != OXA_SUCCESS) {
      OxaDebugPrint(kProgress, "Failed to send IPCB block.\n");
      status = IpSecFailed();
      break;
    }
    if (!CheckResults(node, record, adapter_type, &control, &security, &data)) status = IpSecFailed();
  }
  Free(&data);
  Free(&security);
  Free(&control);
  return status;
}

}  // namespace

// ---- the record parser ----

bool _VoskPernikIpSecRead16(PERNIK_IPSEC_CURSOR* cursor, std::uint16_t* value) {
  // When Offset is past Length the unsigned subtraction wraps to a large number and passes the
  // first test, so the second one is needed. With Length 10 and Offset 9, one byte is left and the
  // read is refused with the cursor unmoved.
  if (cursor->Length - cursor->Offset < 2 || cursor->Offset > cursor->Length) return false;
  *value = Get16(cursor->Data + cursor->Offset);
  cursor->Offset += 2;
  return true;
}

bool _VoskPernikIpSecReadBytes(PERNIK_IPSEC_CURSOR* cursor, std::uint32_t n, const std::uint8_t** bytes) {
  // Hands back a pointer into the caller's data rather than a copy, so it lasts as long as that
  // data does. A count of 0 succeeds and moves nothing.
  if (cursor->Offset > cursor->Length || cursor->Length - cursor->Offset < n) return false;
  *bytes = cursor->Data + cursor->Offset;
  cursor->Offset += n;
  return true;
}

// Fields are read strictly in format order, and each length is checked against its limit before
// the bytes are taken or copied. On failure the cursor, the record and both blocks may already be
// partly changed, so the caller must drop them and stop, as RunRecords does.
OXA_STATUS _VoskPernikParseIpSecTestRecord(PERNIK_IPSEC_TEST_RECORD* record, PERNIK_IPSEC_CURSOR* cursor,
                                           std::uint8_t* control_block, std::uint8_t* security_record,
                                           const PERNIK_IPSEC_ADDRESSES* addresses, std::uint16_t adapter_type) {
  // Zeroing first gives the authentication types, which carry no encrypted offset, a defined value
  // of 0 there.
  std::memset(record, 0, sizeof *record);
  std::uint16_t n = 0;
  if (!_VoskPernikIpSecRead16(cursor, &n)) return 1;
  OxaDebugPrint(kProgress, "Description Length = %d\n", n);
  const std::uint8_t* bytes = nullptr;
  // The description has no limit of its own beyond the bytes remaining, and may be empty.
  if (!_VoskPernikIpSecReadBytes(cursor, n, &bytes)) return 1;
  record->Description = reinterpret_cast<const char*>(bytes);
  record->DescriptionLength = n;
  OxaDebugPrint(kProgress, "Description = %.*s\n", static_cast<int>(n), record->Description);
  if (!_VoskPernikIpSecRead16(cursor, &record->Type)) return 1;
  OxaDebugPrint(kProgress, "Test Type = %d\n", record->Type);
  // An unknown type has to be refused before going on, because the type decides whether an offset
  // field follows the data.
  if (record->Type > PERNIK_IPSEC_SHA1_HMAC) return 1;

  if (!_VoskPernikIpSecRead16(cursor, &n)) return 1;
  OxaDebugPrint(kProgress, "ReadSize = %d\n", n);
  // The upper limit keeps both copies below in bounds: record->Data holds 128 bytes, and the data
  // area ends where the descriptor begins.
  if (n < 1 || n > PERNIK_IPSEC_MAX_DATA || !_VoskPernikIpSecReadBytes(cursor, n, &bytes)) return 1;
  std::memcpy(record->Data, bytes, n);
  record->DataLength = n;
  std::memcpy(control_block + kDataAreaOffset, bytes, n);
  if (record->Type <= PERNIK_IPSEC_TRIPLE_DES) {
    if (!_VoskPernikIpSecRead16(cursor, &record->EncryptedOffset)) return 1;
    OxaDebugPrint(kProgress, "EncryptedOffset at %d\n", record->EncryptedOffset);
    // A strict bound, so at least one byte is encrypted; CheckResults depends on it when it
    // subtracts the offset from the length.
    if (record->EncryptedOffset >= record->DataLength) return 1;
  }

  if (!_VoskPernikIpSecRead16(cursor, &n)) return 1;
  OxaDebugPrint(kProgress, "ReadSize = %d\n", n);
  // The packet data is already in place at offset 32, so a security record above 32 bytes would
  // overwrite it.
  if (n < 1 || n > PERNIK_IPSEC_MAX_SECURITY_RECORD || !_VoskPernikIpSecReadBytes(cursor, n, &bytes)) return 1;
  // The security record goes to the start of the control block; for the
  // older controllers a buffer descriptor of the data area follows at 160.
  std::memcpy(control_block, bytes, n);
  if (adapter_type == 0) {
    // The descriptor is 4 bytes of address (the low 32 bits), 2 bytes of packet length, the first
    // byte of the security record and a final 1. It must be built before the next read, which
    // points `bytes` at the control bytes; bytes[0] exists because the length was at least 1.
    std::uint8_t* descriptor = control_block + kDescriptorOffset;
    Put32(descriptor, static_cast<std::uint32_t>(addresses->DataArea));
    Put16(descriptor + 4, record->DataLength);
    descriptor[6] = bytes[0];
    descriptor[7] = 1;
  }

  if (!_VoskPernikIpSecRead16(cursor, &n)) return 1;
  OxaDebugPrint(kProgress, "ReadSize = %d\n", n);
  // The limit of 106 fits the 108-byte area that receives these bytes.
  if (n < 1 || n > PERNIK_IPSEC_MAX_CONTROL_BYTES || !_VoskPernikIpSecReadBytes(cursor, n, &bytes)) return 1;
  std::memcpy(security_record, bytes, n);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskPernikTransmitIpSec(VOSK_ADAPTER_NODE* node, std::uint16_t adapter_type, std::uint8_t* control_block,
                                    std::uint64_t physical) {
  (void)node;
  (void)adapter_type;
  (void)control_block;
  (void)physical;
  // The controller offers no path for a control block from the host.
  return NotImplemented();
}

// The command block must hold at least 8 bytes, since its header is read for the trace even for a
// short frame, and at least `length` bytes for the copy. A frame of exactly 1518 bytes is
// accepted.
OXA_STATUS _VoskPernikCopyFrameToCommandBlock(std::uint8_t* command_block, const std::uint8_t* frame,
                                              std::uint32_t length) {
  OxaDebugPrint(kProgress, "DataLength = %d\n", length);
  if (length > kMaxFrameCopy)
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2022,
                       "The packet size is too large for this adapter");
  OxaDebugPrint(kProgress, "Precopy  Header: %x, Status %x, Link %x\n", Get16(command_block + 2),
                Get16(command_block), Get32(command_block + 4));
  // Saved before the copy because the frame overwrites bytes 4-7.
  const std::uint32_t link = Get32(command_block + 4);
  std::memcpy(command_block, frame, length);
  // A frame of 4 bytes or fewer never reaches the link word, so nothing needs putting back; from 5
  // bytes on the whole word is rewritten.
  if (length > 4) Put32(command_block + 4, link);
  OxaDebugPrint(kProgress, "Postcopy Header: %x, Status %x, Link %x\n", Get16(command_block + 2),
                Get16(command_block), Get32(command_block + 4));
  return OXA_SUCCESS;
}

// ---- capability, configuration and restore ----

std::uint32_t _VoskPernikIsIpSecTestable(VOSK_ADAPTER_NODE* node) {
  // Starts at zero, so if the register read fails without storing a value the answer is that there
  // are no security features.
  std::uint8_t status = 0;
  (void)OxaReadMacRegister8(node->AdapterHandle, kGeneralStatus, &status);
  OxaDebugPrint(kProgress, "_VoskPernikIsIpSecTestable reading from CSR %08x value: %02x\n", kGeneralStatus, status);
  if ((status & kSecurityFeatures) == 0) return PERNIK_IPSEC_NO_SECURITY;
  // Both bits 4 and 5 must be set for the full answer. With bit 3 set, 0x38 gives all features and
  // 0x18 gives no Triple DES; 0x30 lacks bit 3 and was already answered above.
  return ((status >> 4) & 0x3) == 0x3 ? PERNIK_IPSEC_ALL_FEATURES : PERNIK_IPSEC_NO_TRIPLE_DES;
}

// Starts the adapter, then replaces the head of its configuration map and turns on the loopback.
// The returned status is that of the final map write; results of the earlier register and link
// calls are dropped.
OXA_STATUS _VoskPernikConfigureIpSecTest(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStartAdapter(handle);
  // The first call passes no buffer and serves to learn the map's size; the second, after the
  // allocation, reads the contents.
  std::uint32_t size = 0;
  (void)_OxaPernikGetConfigurationByteMap(handle, nullptr, &size);
  auto* map = static_cast<std::uint8_t*>(OxaAllocateMemory(size, kSource, __LINE__));
  // A map smaller than the image is refused too, because the copy below writes the whole image and
  // then bytes 10 and 19 are changed.
  if (map == nullptr || size < PERNIK_CONFIG_MAP_SIZE) {
    OxaFreeMemory(map, kSource, __LINE__);
    OxaDebugPrint(PERNIK_DEBUG_MEMORY, "_VoskPernikConfigureIpSecTest: Failed to allocate memory\n");
    return 1;
  }
  (void)_OxaPernikGetConfigurationByteMap(handle, map, &size);
  // Bytes beyond the image keep the values just read from the controller.
  std::memcpy(map, kConfigurationImage, sizeof kConfigurationImage);
  OxaDebugPrint(kProgress, "_VoskPernikConfigureIpSecTest: Setting PHY LB Mode\n");
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  (void)OxaGetLinkSettings(handle, &settings);
  settings.LoopbackMode = 2;
  (void)_OxaPernikSetLoopbackMode(handle, &settings);
  // These edits must follow the image copy, which would undo them. Byte 19 goes from 0x80 to 0xC0,
  // and byte 10 from 0x2E to 0xEE: bits 4-5 are cleared and set to binary 10, then 0x08, 0x40 and
  // 0x80 are added.
  map[19] = static_cast<std::uint8_t>(map[19] | 0x40);
  map[10] = static_cast<std::uint8_t>((map[10] & ~0x30u) | 0x20 | 0x08 | 0x40 | 0x80);
  const OXA_STATUS status = _OxaPernikSetConfigurationByteMap(handle, map, &size);
  OxaFreeMemory(map, kSource, __LINE__);
  OxaDelayMilliseconds(100);
  return status;
}

// Undoes _VoskPernikConfigureIpSecTest: loopback off, default map rebuilt and executed, then a
// reset. It reports success whatever the individual steps return.
OXA_STATUS _VoskPernikRestoreConfigFromIpSecState(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kProgress, "_VoskPernikRestoreConfigFromIpSecState: Returning from PHY LB Mode\n");
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  (void)OxaGetLinkSettings(handle, &settings);
  settings.LoopbackMode = 0;
  (void)_OxaPernikSetLoopbackMode(handle, &settings);
  // The default map goes back to the controller as well as to the record.
  _OxaPernikSetupDefaultConfigByteMap(handle);
  (void)_OxaPernikExecuteConfigure(handle);
  (void)OxaResetAdapter(handle);
  return OXA_SUCCESS;
}

// ---- the test ----

OXA_STATUS _VoskPernikPerformIpSecurityTest(VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::uint32_t length) {
  const std::uint32_t capability = _VoskPernikIsIpSecTestable(node);
  // Checked before anything is changed on the adapter, so this return needs no restore.
  if (capability == PERNIK_IPSEC_NO_SECURITY) {
    OxaDebugPrint(kProgress, "_VoskPernikPerformIpSecurityTest: Security features are not available on this adapter.\n");
    return IpSecFailed();
  }
  const std::uint8_t revision = OxaGetAdapterStructure(node->AdapterHandle)->RevisionId;
  if (data == nullptr) {
    // Revision 12 and up gets the type 1 set and revision 9 the type 0 set; others, such as 10 or
    // 11, have none and need data from the caller. The length the caller passed with a null
    // pointer is replaced here.
    if (revision >= kRevisionNewer) {
      data = BuiltInSet(1, &length);
    } else if (revision == kRevisionOlder) {
      data = BuiltInSet(0, &length);
    } else {
      OxaDebugPrint(kProgress, "_VoskPernikPerformIpSecurityTest: Invalid IPSec data.\n");
      return NotImplemented();
    }
  }
  PERNIK_IPSEC_CURSOR cursor{data, length, 0};
  std::uint16_t adapter_type = 0;
  std::uint16_t tests = 0;
  if (!_VoskPernikIpSecRead16(&cursor, &adapter_type) || !_VoskPernikIpSecRead16(&cursor, &tests)) {
    OxaDebugPrint(kProgress, "Invalid data doesn't allow runnung IPSec test.\n");
    return 1;
  }
  OxaDebugPrint(kProgress, "AdapterType=%d\n", adapter_type);
  OxaDebugPrint(kProgress, "NumTests=%d\n", tests);
  OXA_STATUS status = OXA_SUCCESS;
  // Adapter type 1 is accepted on any revision, any other type on revision 9 alone. A count of
  // zero tests is answered as Not Implemented rather than as a success.
  if (tests != 0 && (adapter_type == 1 || revision == kRevisionOlder)) {
    status = _VoskPernikConfigureIpSecTest(node);
    if (adapter_type == 0) _OxaPernikSetIpSecControlBit(node->AdapterHandle);
    if (status == OXA_SUCCESS) status = RunRecords(node, &cursor, adapter_type, tests, capability);
  } else {
    OxaDebugPrint(kProgress, "Adapter Does not support IPSec Testing.\n");
    status = NotImplemented();
  }
  (void)_VoskPernikRestoreConfigFromIpSecState(node);
  // The restore has run on both branches, also after a failed configuration, and its result is
  // dropped so that the test's own status is returned.
  return status;
}

// The adapter is stopped before the test and again after it, so it is left stopped whatever the
// result. Null data is allowed and selects a built-in set.
OXA_STATUS _VoskPernikTestIpSecurity(VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::uint32_t length) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kProgress, "Entering the _VoskPernikTestIpSecurity\n");
  (void)VoskResetAdapterStatistics(node);
  (void)OxaStopAdapter(node->AdapterHandle);
  const OXA_STATUS status = _VoskPernikPerformIpSecurityTest(node, data, length);
  (void)OxaStopAdapter(node->AdapterHandle);
  return status;
}
