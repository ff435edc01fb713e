// The public adapter API over a record whose operation table a test fills: the
// wrapper convention walked function by function, the life cycle with its
// reset delay and callbacks, the EEPROM fallbacks and the record accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/listed_device_ids.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sim/clock.h"

namespace {

// An open record with an empty operation table, as a family finds it.
class AdapterRecord {
 public:
  // Takes the handle before the signature, because the signature is computed from the handle and
  // then stored in the record the handle stands for. The check is EXPECT_EQ since ASSERT_* macros
  // return from the function and do not compile in a constructor; a failed allocation is reported,
  // but construction goes on.
  AdapterRecord() {
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = OxaPackLocationWord(0, 3, 0, 0);
    EXPECT_EQ(_OxaAllocateAdapterStructure(&location, &record_), 0u);
    handle_ = _OxaAdapterHandleFromStructure(record_);
    record_->HandleSignature = _OxaComputeAdapterHandleSignature(handle_);
    record_->CachedLinkSettings = OXA_DEFAULT_LINK_SETTINGS;
    OxaInitializeSpinLock(&record_->TransmitBufferPool.Lock);
  }
  // Teardown goes from the inside out: the transmit buffers go first, then the lock of their pool,
  // and last the record that holds both. Freeing the record earlier would leave the other two
  // calls working on released memory.
  ~AdapterRecord() {
    if (record_ != nullptr) {
      (void)_OxaFreeTransmitBuffers(record_);
      OxaUninitializeSpinLock(&record_->TransmitBufferPool.Lock);
      _OxaFreeAdapterStructure(record_);
    }
  }
  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return record_; }
  // Returns a reference into the live record, so an entry installed through it with
  // _OxaSetOperation takes effect for the next call on handle().
  OXA_ADAPTER_OPERATIONS& operations() { return record_->Operations; }

 private:
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

// A handle that is in no slot: the address of something that is not a record.
OXA_ADAPTER_HANDLE ForeignHandle() {
  // Static, so the pointer stays valid after the return and is the same on each call.
  static std::uint64_t not_a_record[64];
  return reinterpret_cast<OXA_ADAPTER_HANDLE>(not_a_record);
}

// One public function: called with a handle and either valid arguments or the
// one argument it must refuse.
struct ConventionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
  // but letters, digits and underscores.
  const char* name;
  // The wide return type lets statuses, booleans, sizes and addresses share one table. A lambda
  // whose function returns a signed value or a pointer has to convert it itself; the others widen
  // implicitly.
  std::function<std::uint64_t(OXA_ADAPTER_HANDLE, bool bad_argument)> call;
  // Expected for a null, a foreign and a released handle, with good and with bad arguments alike.
  std::uint64_t invalid_handle;
  // When false, the lambda ignores its flag and bad_argument is a filler 0 that is not compared.
  bool has_bad_argument;
  std::uint64_t bad_argument;
  // Expected from a valid record whose operation table is empty. This is kEmpty where the function
  // depends on an entry, and an ordinary result where it can answer without one, such as 0 from
  // the record accessors.
  std::uint64_t empty_entry;
};

// googletest prints the parameter of a failing case through this operator; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ConventionCase& c) { return out << c.name; }

// In the layout of OxaMakeCode this is severity 3, facility 0xA, code 0x2001: 0xC0000000 |
// 0x08600000 | 0xA0000 | 0x2001. It is the refusal of a handle by the functions that answer with a
// full status; others answer 1, 0 or all ones.
constexpr std::uint64_t kInvalid = 0xC86A2001;
// Same severity and facility as kInvalid with code 3; the answer when the operation a function
// needs has no entry.
constexpr std::uint64_t kEmpty = 0xC86A0003;

// Targets for the calls in the table. They are globals so that the lambdas can reach them without
// a capture. The cases share them and their contents are not checked.
std::uint32_t g_api_u32;
std::uint16_t g_api_u16;
std::uint8_t g_api_u8;
// Serves as input and as output buffer. OxaGetAdapterSettingsRecord fills
// OXA_ADAPTER_SETTINGS_RECORD_SIZE bytes of it, so it must not become smaller than that.
std::uint8_t g_bytes[256];
OXA_PCI_IDS g_ids;
OXA_DEVICE_LOCATION g_api_location;

// Turns the flag of a case into the argument to pass: null when the call must be refused. An array
// such as g_bytes decays, so T is then its element type.
template <typename T>
T* Arg(T* valid, bool bad) { return bad ? nullptr : valid; }

// Columns: name, call, answer to an invalid handle, whether a bad argument exists, answer to it,
// answer with an empty table. OxaReadPhyRegister16, for example, gives kInvalid for a bad handle,
// 1 for a null output pointer and kEmpty when nothing is installed. The handle answer differs
// between functions and has to be looked up for a new row, while a bad argument gives 1 in every
// row that has one.
const ConventionCase kConventionCases[] = {
    {"OxaStartAdapter", [](auto h, bool) { return OxaStartAdapter(h); }, kInvalid, false, 0, kEmpty},
    {"OxaStopAdapter", [](auto h, bool) { return OxaStopAdapter(h); }, kInvalid, false, 0, kEmpty},
    {"OxaResetAdapter", [](auto h, bool) { return OxaResetAdapter(h); }, kInvalid, false, 0, kEmpty},
    {"OxaResetAdapterEx", [](auto h, bool) { return OxaResetAdapterEx(h, 2); }, kInvalid, false, 0, kEmpty},
    {"OxaResetPhy", [](auto h, bool) { return OxaResetPhy(h); }, kInvalid, false, 0, kEmpty},
    {"OxaGetMacType", [](auto h, bool) { return OxaGetMacType(h); }, 0, false, 0, 0},
    {"OxaGetAdapterPciIds", [](auto h, bool b) { return OxaGetAdapterPciIds(h, Arg(&g_ids, b)); },
     kInvalid, true, 1, 0},
    {"OxaGetAdapterLocation",
     [](auto h, bool b) { return OxaGetAdapterLocation(h, Arg(&g_api_location, b)); }, kInvalid, true, 1, 0},
    {"OxaSetResetDelay", [](auto h, bool) { return OxaSetResetDelay(h, 0); }, 1, false, 0, 0},
    {"OxaRegisterEventCallback",
     [](auto h, bool b) {
       // The unary plus turns the lambda into a plain function pointer. Without it the two
       // branches of the conditional, nullptr and a closure object, would have no common type.
       return OxaRegisterEventCallback(h, b ? nullptr : +[](std::uint64_t) {}, 0, 0);
     },
     kInvalid, true, 1, 0},
    {"OxaUnregisterEventCallback",
     [](auto h, bool b) { return OxaUnregisterEventCallback(h, b ? 4 : 0); }, kInvalid, true, 1, 0},
    {"OxaSetAdapterLed", [](auto h, bool) { return OxaSetAdapterLed(h, TRUE); }, kInvalid, false, 0, kEmpty},
    {"OxaBlinkAdapterLeds", [](auto h, bool) { return OxaBlinkAdapterLeds(h, 0, 0); }, 1, false, 0, kEmpty},
    {"OxaTestAdapterLeds", [](auto h, bool) { return OxaTestAdapterLeds(h, 1, 2); }, 1, false, 0, kEmpty},
    {"OxaReadMacRegister32",
     [](auto h, bool b) { return OxaReadMacRegister32(h, 8, Arg(&g_api_u32, b)); }, 1, true, 1, kEmpty},
    {"OxaReadMacRegister16",
     [](auto h, bool b) { return OxaReadMacRegister16(h, 8, Arg(&g_api_u16, b)); }, 1, true, 1, kEmpty},
    {"OxaReadMacRegister8",
     [](auto h, bool b) { return OxaReadMacRegister8(h, 8, Arg(&g_api_u8, b)); }, 1, true, 1, kEmpty},
    {"OxaWriteMacRegister32", [](auto h, bool) { return OxaWriteMacRegister32(h, 8, 1); },
     kInvalid, false, 0, kEmpty},
    {"OxaWriteMacRegister8", [](auto h, bool) { return OxaWriteMacRegister8(h, 8, 1); },
     kInvalid, false, 0, kEmpty},
    {"OxaReadIndirectRegister",
     [](auto h, bool b) { return OxaReadIndirectRegister(h, 8, Arg(&g_api_u32, b)); }, 1, true, 1, kEmpty},
    {"OxaWriteIndirectRegister", [](auto h, bool) { return OxaWriteIndirectRegister(h, 8, 1); },
     1, false, 0, kEmpty},
    {"OxaGetRegisterSetAddress",
     [](auto h, bool) { return reinterpret_cast<std::uintptr_t>(OxaGetRegisterSetAddress(h, nullptr)); },
     0, false, 0, 0},
    {"OxaGetIoBarAddress", [](auto h, bool) { return OxaGetIoBarAddress(h); }, 0, false, 0, 0},
    {"OxaHasSbGemdrakAccess", [](auto h, bool) { return OxaHasSbGemdrakAccess(h); }, 0, false, 0, 0},
    {"OxaGetMsixBarSize", [](auto h, bool) { return OxaGetMsixBarSize(h); }, 0, false, 0, 0},
    {"OxaReadMsixBarRegister32",
     [](auto h, bool) { return OxaReadMsixBarRegister32(h, 0, &g_api_u32); }, kInvalid, false, 0, kEmpty},
    {"OxaInitializeAdminQ", [](auto h, bool b) { return OxaInitializeAdminQ(h, b ? 0 : 4); },
     kInvalid, true, 1, kEmpty},
    {"OxaSendAdminQCmd",
     [](auto h, bool b) { return OxaSendAdminQCmd(h, g_bytes, b ? 0 : 32, nullptr, 0, 0); },
     kInvalid, true, 1, kEmpty},
    {"OxaReceiveAdminQCmd",
     [](auto h, bool b) { return OxaReceiveAdminQCmd(h, g_bytes, 32, g_bytes, b ? 0 : 16, nullptr); },
     kInvalid, true, 1, kEmpty},
    {"OxaSendControlQCmd",
     [](auto h, bool b) { return OxaSendControlQCmd(h, 1, Arg(g_bytes, b), 32, nullptr, 0, 0); },
     kInvalid, true, 1, kEmpty},
    {"OxaIsControlQSupported", [](auto h, bool) { return OxaIsControlQSupported(h, 1); }, 0, false, 0, 0},
    {"OxaGetPhyAddress",
     [](auto h, bool) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(OxaGetPhyAddress(h))); },
     ~0ull, false, 0, ~0ull},
    {"OxaGetPhyId", [](auto h, bool b) { return OxaGetPhyId(h, Arg(&g_api_u32, b)); }, 1, true, 1, kEmpty},
    {"OxaGetPhyIdHighWord", [](auto h, bool b) { return OxaGetPhyIdHighWord(h, Arg(&g_api_u16, b)); },
     1, true, 1, 0},
    {"OxaReadPhyRegister16",
     [](auto h, bool b) { return OxaReadPhyRegister16(h, 1, Arg(&g_api_u16, b)); }, kInvalid, true, 1, kEmpty},
    {"OxaReadPhyRegister16Ex",
     [](auto h, bool b) { return OxaReadPhyRegister16Ex(h, 2, 1, Arg(&g_api_u16, b)); }, kInvalid, true, 1,
     kEmpty},
    {"OxaWritePhyRegister16Ex", [](auto h, bool) { return OxaWritePhyRegister16Ex(h, 2, 1, 5); },
     kInvalid, false, 0, kEmpty},
    {"OxaReadMphyRegister",
     [](auto h, bool b) { return OxaReadMphyRegister(h, 1, Arg(&g_api_u32, b)); }, kInvalid, true, 1, kEmpty},
    {"OxaGetPhyFirmwareVersionString",
     [](auto h, bool b) { return OxaGetPhyFirmwareVersionString(h, 0, b ? nullptr : reinterpret_cast<char*>(g_bytes), 16); },
     1, true, 1, kEmpty},
    {"OxaReadI2CByte", [](auto h, bool b) { return OxaReadI2CByte(h, 0xA0, 1, Arg(&g_api_u8, b)); },
     kInvalid, true, 1, kEmpty},
    {"OxaReadI2CCombined",
     [](auto h, bool b) { return OxaReadI2CCombined(h, 1, Arg(&g_api_u16, b), 0xA0); }, kInvalid, true, 1, kEmpty},
    {"OxaGetEepromSize", [](auto h, bool b) { return OxaGetEepromSize(h, Arg(&g_api_u32, b)); },
     kInvalid, true, 1, kEmpty},
    {"OxaIsEepromPresent", [](auto h, bool) { return OxaIsEepromPresent(h); }, 0, false, 0, 0},
    {"OxaReadEeprom16", [](auto h, bool b) { return OxaReadEeprom16(h, 1, Arg(&g_api_u16, b)); },
     kInvalid, true, 1, kEmpty},
    {"OxaReadEepromBuffer16",
     [](auto h, bool b) { return OxaReadEepromBuffer16(h, 0, b ? 0 : 4, reinterpret_cast<std::uint16_t*>(g_bytes)); },
     kInvalid, true, 1, kEmpty},
    {"OxaWriteEeprom16", [](auto h, bool) { return OxaWriteEeprom16(h, 1, 2); }, kInvalid, false, 0, kEmpty},
    {"OxaCalculateEepromChecksum",
     [](auto h, bool b) { return OxaCalculateEepromChecksum(h, Arg(&g_api_u16, b)); }, kInvalid, true, 1, kEmpty},
    {"OxaUpdateAllEepromChecksums", [](auto h, bool) { return OxaUpdateAllEepromChecksums(h); },
     kInvalid, false, 0, kEmpty},
    {"OxaQueryEepromImage", [](auto h, bool) { return OxaQueryEepromImage(h, nullptr, 0); }, 0, false, 0, 0},
    {"OxaWriteEepromImage",
     [](auto h, bool b) { return OxaWriteEepromImage(h, b ? nullptr : reinterpret_cast<std::uint16_t*>(g_bytes), 4, FALSE, nullptr); },
     kInvalid, true, 1, kEmpty},
    {"OxaReadPbaString",
     [](auto h, bool b) { return OxaReadPbaString(h, b ? nullptr : reinterpret_cast<char*>(g_bytes), 16); },
     kInvalid, true, 1, kEmpty},
    {"OxaReadETrackId", [](auto h, bool b) { return OxaReadETrackId(h, Arg(&g_api_u32, b)); },
     kInvalid, true, 1, kEmpty},
    {"OxaGetEepromInformation",
     [](auto h, bool) { return static_cast<std::uint64_t>(OxaGetEepromInformation(h) != nullptr); }, 0,
     false, 0, 1},
    {"OxaGetAdapterInitFlags", [](auto h, bool b) { return OxaGetAdapterInitFlags(h, Arg(&g_api_u32, b)); },
     1, true, 1, 0},
    {"OxaGetAdapterModuleNumber", [](auto h, bool) { return OxaGetAdapterModuleNumber(h); },
     0xFFFFFFFF, false, 0, 0xFFFFFFFF},
    {"OxaSetAdapterUserFlag",
     [](auto h, bool) { return static_cast<std::uint64_t>(OxaSetAdapterUserFlag(h, 1) != nullptr); }, 0,
     false, 0, 1},
    {"OxaGetTimeSyncSettings",
     [](auto h, bool b) {
       // A static local can be used in a lambda without a capture, and it starts out zeroed.
       static OXA_TIME_SYNC_SETTINGS settings;
       return OxaGetTimeSyncSettings(h, Arg(&settings, b));
     },
     1, true, 1, 0},
    {"OxaSetOffloadMode", [](auto h, bool) { return OxaSetOffloadMode(h, 0); }, 1, false, 0, 0},
    {"OxaSetAdapterSettingsRecord",
     [](auto h, bool b) { return OxaSetAdapterSettingsRecord(h, Arg(g_bytes, b)); }, 1, true, 1, 0},
    {"OxaGetAdapterSettingsRecord",
     [](auto h, bool b) { return OxaGetAdapterSettingsRecord(h, Arg(g_bytes, b)); }, 1, true, 1, 0},
    {"OxaSetTimeSyncSettings",
     [](auto h, bool b) {
       // Zeroed and separate from the object in the OxaGetTimeSyncSettings row, so what is stored
       // here does not depend on which case ran before.
       static OXA_TIME_SYNC_SETTINGS settings;
       return OxaSetTimeSyncSettings(h, Arg(&settings, b));
     },
     1, true, 1, 0},
    {"OxaSetPlaxenSettings",
     [](auto h, bool b) {
       static OXA_PLAXEN_SETTINGS settings;
       return OxaSetPlaxenSettings(h, Arg(&settings, b));
     },
     1, true, 1, 0},
    {"OxaSetOffloadValue", [](auto h, bool b) { return OxaSetOffloadValue(h, Arg(&g_api_u32, b)); }, 1, true, 1, 0},
    {"OxaGetOffloadValue", [](auto h, bool b) { return OxaGetOffloadValue(h, Arg(&g_api_u32, b)); }, 1, true, 1, 0},
    {"OxaSetTupleFilters",
     [](auto h, bool b) {
       // Its Filters pointer is null and the record has no GetFilterCount entry. The answer
       // expected for this is 0xC86A2013 rather than kEmpty.
       static OXA_TUPLE_FILTER_SETTINGS settings;
       return OxaSetTupleFilters(h, Arg(&settings, b), FALSE);
     },
     1, true, 1, 0xC86A2013},
    {"OxaConfigurePacketBuffers",
     [](auto h, bool b) { return OxaConfigurePacketBuffers(h, FALSE, Arg(g_bytes, b)); }, 1, true, 1, kEmpty},
    {"OxaSetIpSecSaTable",
     [](auto h, bool b) {
       static OXA_IPSEC_SA_TABLE table;
       return OxaSetIpSecSaTable(h, Arg(&table, b));
     },
     1, true, 1, 0},
    {"OxaGetTransmitBufferPool",
     [](auto h, bool) { return static_cast<std::uint64_t>(OxaGetTransmitBufferPool(h) != nullptr); }, 0,
     false, 0, 1},
    {"OxaGetTxOffloadParameters",
     [](auto h, bool b) { return OxaGetTxOffloadParameters(h, Arg(g_bytes, b)); }, kInvalid, true, 1, 0},
    {"OxaIsPhyPageSelectRegister",
     [](auto h, bool) { return OxaIsPhyPageSelectRegister(h, 0x1F, &g_api_u16); }, 1, false, 0, 3},
    {"OxaGetTransmitDescriptorCountOnQueue",
     [](auto h, bool) { return OxaGetTransmitDescriptorCountOnQueue(h, 0, &g_api_u32); }, 0, false, 0, kEmpty},
    {"OxaGetRssLookupTableEntry", [](auto h, bool) { return OxaGetRssLookupTableEntry(h, 3); }, 0, false, 0, 0},
    {"OxaLoadFirmware", [](auto h, bool b) { return OxaLoadFirmware(h, Arg(g_bytes, b), 16); },
     kInvalid, true, 1, kEmpty},
    {"_OxaGenericGetTransmitResourceCountOnQueue",
     [](auto h, bool b) { return _OxaGenericGetTransmitResourceCountOnQueue(h, 0, Arg(&g_api_u32, b)); },
     kInvalid, true, 1, kEmpty},
    {"_OxaGenericDetectEepromSize",
     [](auto h, bool b) { return _OxaGenericDetectEepromSize(h, Arg(&g_api_u32, b)); }, kInvalid, true, 1, 0},
};

// Derives straight from googletest, so unlike AdapterApiFamily it neither boots the simulated
// system nor initializes the OS layer. A function added to the table has to give its three answers
// under those conditions.
class AdapterApiConvention : public ::testing::TestWithParam<ConventionCase> {};

// Checks the order of the tests inside a public function: handle, then argument, then operation
// entry. Each step combines a fault with the ones that should be noticed later, so a function that
// checks in another order gives a different answer wherever the expected values differ.
TEST_P(AdapterApiConvention, InvalidHandleThenBadArgumentThenEmptyEntry) {
  const ConventionCase& c = GetParam();
  OXA_ADAPTER_HANDLE stale = nullptr;
  {
    // A released record: its handle is stale at once (never dereferenced).
    AdapterRecord gone;
    // The inner scope ends the record's life before the loop below uses the handle.
    stale = gone.handle();
  }
  for (OXA_ADAPTER_HANDLE bad : {OXA_ADAPTER_HANDLE{nullptr}, ForeignHandle(), stale}) {
    EXPECT_EQ(c.call(bad, false), c.invalid_handle) << "valid arguments";
    // Both faults at once: the answer must be the one for the handle. For a row such as
    // OxaGetPhyAddress, which has no bad argument, this just repeats the call above.
    EXPECT_EQ(c.call(bad, true), c.invalid_handle) << "bad argument too";
  }
  // Created after the loop on purpose: a new record could be given the address of the released
  // one, and the stale handle would then be valid again.
  AdapterRecord adapter;
  // The operation table is empty here too, so getting bad_argument and not kEmpty shows that the
  // argument is checked before the entry.
  if (c.has_bad_argument) EXPECT_EQ(c.call(adapter.handle(), true), c.bad_argument);
  EXPECT_EQ(c.call(adapter.handle(), false), c.empty_entry);
}

INSTANTIATE_TEST_SUITE_P(PublicFunctions, AdapterApiConvention, ::testing::ValuesIn(kConventionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fake family: plain functions over an EEPROM of a given size that answers
// every index modulo its size, as the serial parts do.
struct FakeFamily {
  // Must not be empty, since offsets are reduced modulo its size.
  std::vector<std::uint16_t> eeprom;
  // Offsets of accepted reads in call order, as passed in and not reduced; a refused offset does
  // not appear.
  std::vector<std::uint32_t> reads;
  std::vector<std::uint32_t> writes;
  // Returned by each accepted write after the word has been stored, so a write that reports
  // failure still changes the contents.
  OXA_STATUS write_status = 0;
  // Counts adapter and PHY resets together, because FamilyReset is installed for both.
  int resets = 0;
};
// The operations are plain functions without a context of their own, so they find their state
// here. SetUp of AdapterApiFamily sets it before an operation is installed, and TearDown clears it
// once the record is gone.
FakeFamily* g_family = nullptr;

OXA_STATUS FamilyReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  // The limit is the size in the record, not the size of the vector. With 256 words behind it and
  // a SizeInWords of 512, offset 256 passes and reads word 0; this wrap is what size detection has
  // to notice.
  if (offset >= OxaGetAdapterStructure(handle)->EepromInfo.SizeInWords) return 0xC86A200A;
  g_family->reads.push_back(offset);
  *value = g_family->eeprom[offset % g_family->eeprom.size()];
  return 0;
}
OXA_STATUS FamilyWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  // Same limit as for reads, so a write past the true size also wraps and lands on a low word.
  if (offset >= OxaGetAdapterStructure(handle)->EepromInfo.SizeInWords) return 0xC86A200A;
  g_family->writes.push_back(offset);
  g_family->eeprom[offset % g_family->eeprom.size()] = value;
  return g_family->write_status;
}
// Stores the size in the record as well as in the output. OxaGetEepromInformation depends on the
// stored value to know that it need not ask again.
OXA_STATUS FamilyGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  record->EepromInfo.SizeInWords = static_cast<std::uint32_t>(g_family->eeprom.size());
  *words = record->EepromInfo.SizeInWords;
  return 0;
}
OXA_STATUS FamilyReset(OXA_ADAPTER_HANDLE) {
  ++g_family->resets;
  return 0;
}

class AdapterApiFamily : public OsLayerTest {
 protected:
  // Brings the layers up from the bottom: base fixture, simulated system, OS layer, then the
  // record. The two EEPROM word operations are installed; the rest of the table stays empty, so
  // tests get the fallbacks unless they add an entry.
  void SetUp() override {
    OsLayerTest::SetUp();
    Boot();
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    adapter_ = std::make_unique<AdapterRecord>();
    family_.eeprom.assign(256, 0);
    for (std::size_t i = 0; i < family_.eeprom.size(); ++i) {
      // Word i holds 0x1000 + 7 * i, from 0x1000 to 0x16F9. The values are distinct, so a read of
      // the wrong word shows, and none is 0 or 0xFFFF, so an erased word shows too.
      family_.eeprom[i] = static_cast<std::uint16_t>(0x1000 + i * 7);
    }
    g_family = &family_;
    auto& ops = adapter_->operations();
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(ops, FamilyReadEeprom16);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteEeprom16>(ops, FamilyWriteEeprom16);
    // Preset because the fake operations refuse offsets at or above this value; at 0 they would
    // refuse everything.
    adapter_->record()->EepromInfo.SizeInWords = 256;
    // Comes last, so requests made during start-up do not count in Delays().
    driver().ClearLog();
  }
  void TearDown() override {
    // Releases the record while the OS layer is still up. Left to the member's destructor, this
    // would happen after TearDown, when the layer has already been shut down.
    adapter_.reset();
    g_family = nullptr;
    (void)OxaExitOsLayer();
    OsLayerTest::TearDown();
  }
  OXA_ADAPTER_HANDLE handle() const { return adapter_->handle(); }
  std::vector<sim::RequestRecord> Delays() {
    std::vector<sim::RequestRecord> delays;
    for (const auto& r : driver().Log()) {
      // Function 0x801 with number 36 is the log entry the tests count as one wait. Zero-length
      // waits are expected to leave no such entry.
      if (r.function == 0x801 && r.number == 36) delays.push_back(r);
    }
    return delays;
  }

  FakeFamily family_;
  std::unique_ptr<AdapterRecord> adapter_;
};

// Globals, because the callback is a plain function pointer. A test that counts calls must zero
// g_callbacks first, as tests in one process share it.
int g_callbacks = 0;
std::uint64_t g_context = 0;
void CountingCallback(std::uint64_t context) {
  ++g_callbacks;
  g_context = context;
}

TEST_F(AdapterApiFamily, ResetWithEmptyEntryStillWaitsTheDelayAndRunsNoCallback) {
  g_callbacks = 0;
  ASSERT_EQ(OxaSetResetDelay(handle(), 7), 0u);
  ASSERT_EQ(OxaRegisterEventCallback(handle(), CountingCallback, OXA_EVENT_CALLBACK_RESET, 5), 0u);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaResetAdapter(handle()), 0xC86A0003u);
  // The comparison can be exact because time comes from the simulated clock: a delay of 7 must
  // advance it by 7 ms, which is 7,000,000 ns, and by nothing more.
  EXPECT_EQ(sim::now_ns() - before, 7'000'000u);
  EXPECT_EQ(Delays().size(), 1u);
  // The callback is registered for resets, yet an absent operation must not trigger it: the wait
  // happens on this path, the notification does not.
  EXPECT_EQ(g_callbacks, 0);

  // With the entry: the callback runs with its context, then the delay.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ResetAdapter>(adapter_->operations(), FamilyReset);
  EXPECT_EQ(OxaResetAdapter(handle()), 0u);
  EXPECT_EQ(family_.resets, 1);
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(g_context, 5u);
  // The log is not cleared between the two resets, so this is the total: one wait from the refused
  // reset and one from the successful one.
  EXPECT_EQ(Delays().size(), 2u);

  // A PHY reset without its entry waits nothing.
  EXPECT_EQ(OxaResetPhy(handle()), 0xC86A0003u);
  EXPECT_EQ(Delays().size(), 2u);
}

TEST_F(AdapterApiFamily, PhyResetWaitsTheResetDelayAfterSuccess) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ResetPhy>(adapter_->operations(), FamilyReset);
  // Zero is the edge case: the reset must succeed without issuing a wait request. The other two
  // expect one request for the whole delay, not one per millisecond.
  for (const std::uint32_t delay : {0u, 1u, 7u}) {
    ASSERT_EQ(OxaSetResetDelay(handle(), delay), 0u);
    // Cleared in each round, so the count below belongs to this delay alone.
    driver().ClearLog();
    const std::uint64_t before = sim::now_ns();
    EXPECT_EQ(OxaResetPhy(handle()), 0u);
    EXPECT_EQ(sim::now_ns() - before, delay * 1'000'000ull) << delay;
    EXPECT_EQ(Delays().size(), delay != 0 ? 1u : 0u) << delay;
  }
  EXPECT_EQ(family_.resets, 3);
}

// Record accessors copy whole records in and out; a refused call leaves the
// stored record as it was.
TEST_F(AdapterApiFamily, RecordAccessorsCopyInAndOutAndRefuseNull) {
  std::uint8_t in[OXA_ADAPTER_SETTINGS_RECORD_SIZE];
  // Gives 1, 4, 7 and so on modulo 256. Neighbouring bytes differ, so a shifted copy is caught by
  // the comparison.
  for (std::size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<std::uint8_t>(i * 3 + 1);
  ASSERT_EQ(OxaSetAdapterSettingsRecord(handle(), in), 0u);
  // Done between the good set and the get, so the comparison below also proves that a refused set
  // keeps the stored record.
  EXPECT_EQ(OxaSetAdapterSettingsRecord(handle(), nullptr), 1u);
  // Four bytes longer than a record and filled with 0xEE, to show a copy that runs past the end.
  std::uint8_t out[OXA_ADAPTER_SETTINGS_RECORD_SIZE + 4];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(OxaGetAdapterSettingsRecord(handle(), out), 0u);
  EXPECT_EQ(std::memcmp(out, in, sizeof in), 0);
  EXPECT_EQ(out[sizeof in], 0xEE);  // not a byte more

  std::uint32_t value = 0x230;
  ASSERT_EQ(OxaSetOffloadValue(handle(), &value), 0u);
  EXPECT_EQ(OxaSetOffloadValue(handle(), nullptr), 1u);
  // Cleared so that 0x230 can come back from nowhere but the record.
  value = 0;
  ASSERT_EQ(OxaGetOffloadValue(handle(), &value), 0u);
  EXPECT_EQ(value, 0x230u);
  // A refused get must leave the caller's variable alone, so it starts from a value that was not
  // stored.
  value = 7;
  EXPECT_EQ(OxaGetOffloadValue(ForeignHandle(), &value), 1u);
  EXPECT_EQ(value, 7u);
}

// Stands in for GetFilterCount. Kind 1 has two filters, so the arrays passed to OxaSetTupleFilters
// in the tests below need two elements.
std::uint32_t TwoFilters(OXA_ADAPTER_HANDLE, std::uint32_t kind) { return kind == 1 ? 2 : 0; }

// The caller's second filter collides with the first candidate entry
// (a = 31, b = 37) in one field only; any one field is enough to skip it.
struct TupleCase {
  const char* name;
  // Initialized in the order first address, second address, first port, second port, protocol.
  OXA_TUPLE_FILTER filter;
  // 31 if the first candidate is accepted, 67 if it is skipped and generation moves on.
  std::uint32_t first_generated;  // first address word of generated entry 0
};

// Uses WithParamInterface because AdapterApiFamily already derives from testing::Test;
// TestWithParam would bring in a second copy of that base.
class TupleFilters : public AdapterApiFamily, public testing::WithParamInterface<TupleCase> {};

TEST_P(TupleFilters, GeneratedEntriesMissEveryCallerFilter) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFilterCount>(adapter_->operations(), TwoFilters);
  // The first filter is the same in each case and stays clear of the candidates 31 and 37; the
  // second one carries the collision under test.
  OXA_TUPLE_FILTER filters[2] = {{1000, 1000, 1000, 1000, 6, {}}, GetParam().filter};
  OXA_TUPLE_FILTER_SETTINGS settings{};
  settings.Filters = filters;
  ASSERT_EQ(OxaSetTupleFilters(handle(), &settings, TRUE), 0u);
  const OXA_TUPLE_FILTER_SETTINGS& own = adapter_->record()->TupleFilters;
  // The array is local to the test, so a stored pointer to it would dangle once the test returns.
  EXPECT_NE(own.Filters, filters);  // a copy of the caller's filters
  EXPECT_EQ(own.Generated[0].FirstAddress, GetParam().first_generated);
  for (std::uint32_t k = 0; k < OXA_GENERATED_TUPLE_FILTERS; ++k) {
    const OXA_TUPLE_FILTER& g = own.Generated[k];
    EXPECT_NE(g.FirstAddress, 0u) << k;  // all ten made
    // A generated entry uses its address numbers again as ports, so the first candidate is 31, 37,
    // 31, 37. That is why a caller's port of 31 collides just as an address of 31 does.
    EXPECT_EQ(g.FirstPort, g.FirstAddress) << k;
    EXPECT_EQ(g.SecondPort, g.SecondAddress) << k;
    EXPECT_EQ(g.Protocol, k % 3) << k;
    for (const OXA_TUPLE_FILTER& f : filters) {
      // Stricter than comparing whole tuples: one equal field is already a failure. The zeros in
      // the second filter count as values here, not as wildcards.
      EXPECT_FALSE(f.FirstAddress == g.FirstAddress || f.SecondAddress == g.SecondAddress ||
                   f.FirstPort == g.FirstPort || f.SecondPort == g.SecondPort)
          << k;
    }
  }
}

// In the first four cases one field matches the candidate in its own position, so 31 is skipped.
// CrossedFields has the same numbers in swapped positions: 37 is compared with 31 and 31 with 37,
// nothing matches, and 31 is kept.
INSTANTIATE_TEST_SUITE_P(
    Fields, TupleFilters,
    testing::Values(TupleCase{"FirstAddress", {31, 0, 0, 0, 0, {}}, 67},
                    TupleCase{"SecondAddress", {0, 37, 0, 0, 0, {}}, 67},
                    TupleCase{"FirstPort", {0, 0, 31, 0, 0, {}}, 67},
                    TupleCase{"SecondPort", {0, 0, 0, 37, 0, {}}, 67},
                    TupleCase{"CrossedFields", {37, 31, 37, 31, 0, {}}, 31}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterApiFamily, TupleFilterProtocolIsZeroAboveMacType63) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFilterCount>(adapter_->operations(), TwoFilters);
  OXA_TUPLE_FILTER filters[2] = {};
  // The two sides of the limit. At 63 the protocols run 0, 1, 2, 0 and so on; at 64 they are all
  // 0. The second round uses the same record, so it also shows that old entries are overwritten.
  for (const std::uint64_t mac_type : {63u, 64u}) {
    adapter_->record()->MacType = mac_type;
    OXA_TUPLE_FILTER_SETTINGS settings{};
    settings.Filters = filters;
    ASSERT_EQ(OxaSetTupleFilters(handle(), &settings, TRUE), 0u);
    for (std::uint32_t k = 0; k < OXA_GENERATED_TUPLE_FILTERS; ++k)
      EXPECT_EQ(adapter_->record()->TupleFilters.Generated[k].Protocol, mac_type > 63 ? 0u : k % 3) << mac_type;
  }
}

// Uses the layout of a PCI configuration header: vendor id in bytes 0 and 1, device id in bytes 2
// and 3, low byte first.
TEST(ListedDeviceIds, TheHeadersDeviceIdWordDecides) {
  EXPECT_FALSE(OxaIsListedDeviceId(nullptr));
  for (const std::uint16_t id : OXA_LISTED_DEVICE_IDS) {
    std::uint8_t header[64] = {0x5A, 0x1F};
    header[2] = static_cast<std::uint8_t>(id);
    header[3] = static_cast<std::uint8_t>(id >> 8);
    EXPECT_TRUE(OxaIsListedDeviceId(header)) << std::hex << id;
    // The same two bytes in big-endian order must not match. This holds as long as no listed id
    // has two equal bytes or is the byte swap of another listed id; adding such an id would make
    // the check fail.
    std::swap(header[2], header[3]);
    EXPECT_FALSE(OxaIsListedDeviceId(header)) << std::hex << id;
  }
  // Read low byte first, the vendor word is 0xF015 and the device word 0x1234.
  std::uint8_t header[64] = {0x15, 0xF0, 0x34, 0x12};  // a listed id in the vendor word only
  EXPECT_FALSE(OxaIsListedDeviceId(header));
}

TEST_F(AdapterApiFamily, ResetDelayOfZeroWaitsNothingAndEventKindsAreChecked) {
  // No delay has been set on this fresh record, so unlike the reset with a delay of 7, the refused
  // reset leaves no wait in the log.
  EXPECT_EQ(OxaResetAdapterEx(handle(), 1), 0xC86A0003u);
  EXPECT_TRUE(Delays().empty());
  EXPECT_EQ(OxaRegisterEventCallback(handle(), CountingCallback, 4, 0), 1u);
  EXPECT_EQ(OxaRegisterEventCallback(handle(), nullptr, 1, 0), 1u);
  // Looks at the whole callback table, since a refused registration must not leave its function
  // behind in a slot.
  for (const auto& entry : adapter_->record()->EventCallbacks) EXPECT_EQ(entry.Callback, nullptr);
}

TEST_F(AdapterApiFamily, BlinkWithoutFamilyOperationTogglesAndEndsOff) {
  // Static so that the lambda can record into it without a capture; cleared first because it
  // outlives the test.
  static std::vector<BOOLEAN> states;
  states.clear();
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::SetAdapterLed>(
      adapter_->operations(), +[](OXA_ADAPTER_HANDLE, BOOLEAN on) -> OXA_STATUS {
        states.push_back(on);
        return 0;
      });
  EXPECT_EQ(OxaBlinkAdapterLeds(handle(), 1, 250), 0u);
  // One switch-off to start from a known state, then four toggles, each with a wait. The even
  // number of toggles leaves the LED off.
  EXPECT_EQ(states, (std::vector<BOOLEAN>{0, 1, 0, 1, 0}));
  EXPECT_EQ(Delays().size(), 4u);
  states.clear();
  // An interval of 0 is refused, but after the initial switch-off, which is why one state is still
  // recorded.
  EXPECT_EQ(OxaBlinkAdapterLeds(handle(), 1, 0), 0xC86A0003u);
  EXPECT_EQ(states, (std::vector<BOOLEAN>{0}));
}

TEST_F(AdapterApiFamily, GenericEraseWritesAllOnesToEveryWord) {
  // The erase gets its word count through this entry, so without it there would be nothing to loop
  // over.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetEepromSize>(adapter_->operations(), FamilyGetEepromSize);
  family_.write_status = 0;
  EXPECT_EQ(OxaEraseEepromImage(handle()), 0u);
  EXPECT_EQ(family_.writes.size(), 256u);
  // ASSERT stops at the first wrong word instead of reporting up to 256 of them.
  for (std::uint16_t word : family_.eeprom) ASSERT_EQ(word, 0xFFFF);
  // A failing write does not stop the loop; the last write's status is the answer.
  family_.writes.clear();
  family_.write_status = 0xC86A200C;
  EXPECT_EQ(OxaEraseEepromImage(handle()), 0xC86A200Cu);
  EXPECT_EQ(family_.writes.size(), 256u);
}

TEST_F(AdapterApiFamily, GenericEraseOfAnUnsizedEepromAnswersNotImplemented) {
  // SetUp has already put 256 into the record, yet the erase is refused: it depends on the
  // GetEepromSize operation and not on the stored size.
  EXPECT_EQ(OxaEraseEepromImage(handle()), 0xC86A0003u);
  EXPECT_TRUE(family_.writes.empty());
}

TEST_F(AdapterApiFamily, PbaFallbackReadsWords8And9) {
  family_.eeprom[8] = 0x1234;
  family_.eeprom[9] = 0xABCD;
  std::uint32_t pba = 0;
  EXPECT_EQ(OxaReadPbaNumber(handle(), &pba), 0u);
  // Word 8 is the high half and word 9 the low half: 0x1234 << 16 | 0xABCD.
  EXPECT_EQ(pba, 0x1234ABCDu);
  EXPECT_EQ(family_.reads, (std::vector<std::uint32_t>{8, 9}));
}

TEST_F(AdapterApiFamily, EepromInformationAsksTheFamilyOnlyWhileUnsized) {
  static int asked = 0;
  asked = 0;
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetEepromSize>(
      adapter_->operations(), +[](OXA_ADAPTER_HANDLE h, std::uint32_t* words) -> OXA_STATUS {
        ++asked;
        return FamilyGetEepromSize(h, words);
      });
  // Undoes the size preset by SetUp; with 256 in place the family would not be asked at all.
  adapter_->record()->EepromInfo.SizeInWords = 0;
  OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle());
  // The result points into the record itself, so it is valid only as long as the record.
  ASSERT_EQ(info, &adapter_->record()->EepromInfo);
  EXPECT_EQ(info->SizeInWords, 256u);
  EXPECT_EQ(OxaGetEepromInformation(handle()), info);
  EXPECT_EQ(asked, 1);
}

TEST_F(AdapterApiFamily, WrappingEepromIsSizedAndLeftUnchanged) {
  // Finding the size of a part that wraps may involve trial writes. Comparing with this copy shows
  // that whatever was changed has been put back.
  const std::vector<std::uint16_t> before = family_.eeprom;
  std::uint32_t size = 0;
  EXPECT_EQ(_OxaGenericDetectEepromSize(handle(), &size), 0u);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(adapter_->record()->EepromInfo.SizeInWords, 256u);
  EXPECT_EQ(family_.eeprom, before);
}

TEST_F(AdapterApiFamily, ManageabilityRegionCrcIsWrittenAndVerified) {
  std::vector<std::uint16_t> image(512, 0);
  image[0x10] = 0x0100;                  // pointer word: region at word 0x100
  // The low byte is the length in words, this header word included; the high byte holds the check
  // value.
  image[0x100] = 0x0004;                 // length 4 words, check byte 0
  image[0x101] = 0x3132;
  image[0x102] = 0x3334;
  image[0x103] = 0x3536;
  // The last argument selects the mode: 0 compares and reports a mismatch, 1 writes the check byte
  // into the image.
  EXPECT_EQ(_OxaGenericCheckManageabilityCrc(handle(), image.data(), 512, 0x10, 0), 0xC86A202Du);
  EXPECT_EQ(_OxaGenericCheckManageabilityCrc(handle(), image.data(), 512, 0x10, 1), 0u);
  // The four region words as bytes, low byte first: 0x0004 gives 04 00, 0x3132 gives 32 31. The
  // check byte counts as 0 in the calculation, so the stored value does not affect its own result
  // and the check that follows can succeed.
  const std::uint8_t bytes[] = {0x04, 0x00, 0x32, 0x31, 0x34, 0x33, 0x36, 0x35};
  EXPECT_EQ(image[0x100], (_OxaCrc8(0, bytes, sizeof bytes) << 8) | 0x04);
  EXPECT_EQ(_OxaGenericCheckManageabilityCrc(handle(), image.data(), 512, 0x10, 0), 0u);
  // No region: nothing to check; a pointer of 0xFFFF cannot be read.
  image[0x10] = 0;
  EXPECT_EQ(_OxaGenericCheckManageabilityCrc(handle(), image.data(), 512, 0x10, 0), 0u);
  image[0x10] = 0xFFFF;
  // A marker: the calculation returns 0 for the unreadable pointer but leaves the output as it
  // was. The check function is the one that reports the condition, with 0xC86A2029.
  std::uint8_t crc = 0x5A;
  std::uint16_t start = 0;
  EXPECT_EQ(_OxaGenericCalculateManageabilityCrc(handle(), image.data(), 512, 0x10, &crc, &start), 0u);
  EXPECT_EQ(crc, 0x5A);
  EXPECT_EQ(_OxaGenericCheckManageabilityCrc(handle(), image.data(), 512, 0x10, 0), 0xC86A2029u);
}

TEST_F(AdapterApiFamily, ImageWordAccessStaysInsideTheImage) {
  std::vector<std::uint16_t> image(64, 0x1111);
  std::uint16_t value = 0;
  // Offset 64 is the first one past a 64-word image. The empty read log below shows that the
  // request was refused and not passed on to the device.
  EXPECT_EQ(_OxaGenericGetEepromWord(handle(), 64, image.data(), 64, &value), 0xC86A200Au);
  EXPECT_EQ(_OxaGenericSetEepromWord(handle(), 64, image.data(), 64, 1), 0xC86A200Au);
  EXPECT_TRUE(family_.reads.empty());
  EXPECT_EQ(_OxaGenericGetEepromWord(handle(), 63, image.data(), 64, &value), 0u);
  EXPECT_EQ(value, 0x1111);
  // A null image selects the device: the word then comes through the family's ReadEeprom16 entry,
  // at the same offset.
  EXPECT_EQ(_OxaGenericGetEepromWord(handle(), 5, nullptr, 0, &value), 0u);
  EXPECT_EQ(family_.reads, (std::vector<std::uint32_t>{5}));
}

TEST_F(AdapterApiFamily, Asf2CheckWithoutPointerWritesNothing) {
  std::vector<std::uint16_t> image(512, 0x7777);
  // A pointer of 0 means there is no block, so even write mode, the final 1, has to succeed
  // without touching the image.
  image[0xF8] = 0;
  const std::vector<std::uint16_t> before = image;
  EXPECT_EQ(_OxaGenericCheckAsf2Checksum(handle(), image.data(), 512, 0, 0, 1), 0u);
  EXPECT_EQ(image, before);
  image[0xF8] = 0xA001;   // byte-swapped pointer 0x1A0, past the fixed words
  // At 0x1A0 the image holds the 0x7777 filler, whose checksum does not fit, so verifying fails.
  // Write mode then stores a matching one, and the last call proves it by verifying again.
  EXPECT_EQ(_OxaGenericCheckAsf2Checksum(handle(), image.data(), 512, 0, 0, 0), 0xC86A202Cu);
  EXPECT_EQ(_OxaGenericCheckAsf2Checksum(handle(), image.data(), 512, 0, 0, 1), 0u);
  EXPECT_EQ(_OxaGenericCheckAsf2Checksum(handle(), image.data(), 512, 0, 0, 0), 0u);
}

TEST(ManageabilityCrc, MatchesTheSmbusCheckValue) {
  const char text[] = "123456789";
  // 0xF4 is the published check value of this CRC-8 for the digits 1 to 9 with a start value of 0.
  // The length 9 leaves out the terminating zero of the string.
  EXPECT_EQ(_OxaCrc8(0, reinterpret_cast<const std::uint8_t*>(text), 9), 0xF4);
}

}  // namespace
