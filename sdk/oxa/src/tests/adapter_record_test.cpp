// Adapter records: the 128 slots, handle validation and the handle signature.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/src/adapter_handle_signature.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// The bus number goes into both the packed location word and the instance id, so records made with
// different buses can be told apart. Bus 7 gives the id VEN_1F5A&DEV_0007, and bus 200 ends in
// 00C8.
OXA_DEVICE_LOCATION MakeRecordLocation(std::uint32_t bus) {
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = OxaPackLocationWord(0, bus, 2, 1);
  std::snprintf(location.InstanceId, sizeof location.InstanceId, "VEN_1F5A&DEV_%04X", bus);
  location.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  return location;
}

// Frees whatever a test left in the table.
class AdapterRecordTest : public ::testing::Test {
 protected:
  // Tests that look at slot 0 or count slots depend on starting with an empty table, because the
  // table is global and outlives each test.
  void SetUp() override { _OxaClearAdapterTable(); }
  void TearDown() override {
    // The loop variable is a copy of the slot's pointer, so the free may empty the slot while the
    // loop is running. Records a test has already freed left a null slot and are skipped.
    for (OXA_ADAPTER_STRUCTURE* record : _OxaAdapterTable) {
      if (record != nullptr) _OxaFreeAdapterStructure(record);
    }
  }
};

TEST_F(AdapterRecordTest, NewRecordIsZeroedWithLocationAndPrivateTable) {
  const OXA_DEVICE_LOCATION location = MakeRecordLocation(7);
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record), OXA_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(_OxaAdapterTable[0], record);
  // The record holds the location by value; comparing all its bytes also covers the id text and
  // the form marker.
  EXPECT_EQ(std::memcmp(&record->DeviceLocation, &location, sizeof location), 0);
  ASSERT_NE(record->PrivateOperations, nullptr);
  const OXA_PRIVATE_OPERATIONS empty_private{};
  EXPECT_EQ(std::memcmp(record->PrivateOperations, &empty_private, sizeof empty_private), 0);
  EXPECT_EQ(record->MacType, 0u);
  EXPECT_EQ(record->ResetDelay, 0u);
  EXPECT_EQ(record->HandleSignature, 0u);
  EXPECT_EQ(record->FamilyRecord, nullptr);
  // Operation positions count from 1, so the loop includes OXA_ADAPTER_OPERATION_COUNT itself.
  // Starting at 0 or stopping one short would leave the last entry unchecked.
  for (std::uint32_t position = 1; position <= OXA_ADAPTER_OPERATION_COUNT; ++position) {
    ASSERT_EQ(*_OxaOperationAt(record->Operations, position), nullptr) << position;
  }
}

TEST_F(AdapterRecordTest, MissingArgumentsTakeNoSlot) {
  const OXA_DEVICE_LOCATION location = MakeRecordLocation(1);
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  EXPECT_EQ(_OxaAllocateAdapterStructure(nullptr, &record), 1u);
  EXPECT_EQ(_OxaAllocateAdapterStructure(&location, nullptr), 1u);
  // The lowest free slot is handed out first, so a slot taken by either refused call would show up
  // here.
  EXPECT_EQ(_OxaAdapterTable[0], nullptr);
}

TEST_F(AdapterRecordTest, TableFullRefusesThe129thAndReusesTheLowestFreeSlot) {
  std::vector<OXA_ADAPTER_STRUCTURE*> records;
  // Fills all 128 slots, with buses 0 to 127. The ASSERTs stop at the first mismatch, since the
  // steps below index records by slot number.
  for (std::uint32_t index = 0; index < OXA_MAX_ADAPTERS; ++index) {
    const OXA_DEVICE_LOCATION location = MakeRecordLocation(index);
    OXA_ADAPTER_STRUCTURE* record = nullptr;
    ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record), OXA_SUCCESS);
    ASSERT_EQ(_OxaAdapterTable[index], record);   // index order = allocation order
    records.push_back(record);
  }
  const OXA_DEVICE_LOCATION extra = MakeRecordLocation(200);
  // Any non-null address will do, as it is only compared and never followed. It shows that a
  // refusal for a full table overwrites the output with null instead of leaving the old pointer
  // there.
  auto* sentinel = reinterpret_cast<OXA_ADAPTER_STRUCTURE*>(&records);
  OXA_ADAPTER_STRUCTURE* record = sentinel;
  EXPECT_EQ(_OxaAllocateAdapterStructure(&extra, &record), 0xC86A2002u);
  EXPECT_EQ(record, nullptr);

  // Slot 90 is freed before slot 17, so handing out the slot that was freed first would give 90.
  // The lowest index wins: the new record lands in 17 and 90 stays empty.
  ASSERT_TRUE(_OxaFreeAdapterStructure(records[90]));
  ASSERT_TRUE(_OxaFreeAdapterStructure(records[17]));
  ASSERT_EQ(_OxaAllocateAdapterStructure(&extra, &record), OXA_SUCCESS);
  EXPECT_EQ(_OxaAdapterTable[17], record);
  EXPECT_EQ(_OxaAdapterTable[90], nullptr);
}

TEST_F(AdapterRecordTest, ValidityFollowsTheTable) {
  const OXA_DEVICE_LOCATION location = MakeRecordLocation(3);
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  // Its address is a readable, non-null pointer that no slot holds, so refusing it has to come
  // from the table lookup and not from a null check.
  int not_a_record = 0;

  EXPECT_TRUE(_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__));
  EXPECT_EQ(OxaGetAdapterStructure(handle), record);
  EXPECT_FALSE(_OxaIsAdapterHandleValid(nullptr, __FILE__, __LINE__));
  EXPECT_FALSE(_OxaIsAdapterHandleValid(reinterpret_cast<OXA_ADAPTER_HANDLE>(&not_a_record),
                                        __FILE__, __LINE__));
  EXPECT_EQ(OxaGetFamilyAdapterStructure(reinterpret_cast<OXA_ADAPTER_HANDLE>(&not_a_record)),
            nullptr);

  // The family pointer is handed back as it is, whatever it points to. The record is freed below
  // while this still points at a stack variable, so freeing a record must not free its
  // FamilyRecord.
  record->FamilyRecord = &not_a_record;
  EXPECT_EQ(OxaGetFamilyAdapterStructure(handle), &not_a_record);

  ASSERT_TRUE(_OxaFreeAdapterStructure(record));
  // The handle's value has not changed; only its slot was emptied. Validity therefore ends with
  // the free, even for callers who kept the handle.
  EXPECT_FALSE(_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__));
  EXPECT_EQ(OxaGetFamilyAdapterStructure(handle), nullptr);
  EXPECT_FALSE(_OxaFreeAdapterStructure(record));   // freeing twice frees nothing
}

TEST_F(AdapterRecordTest, SignatureIsTheAddressWithTheConstantOrredIn) {
  // A null handle gives 0 and not the bare constant, so it is a special case ahead of the OR.
  EXPECT_EQ(_OxaComputeAdapterHandleSignature(nullptr), 0u);
  const OXA_DEVICE_LOCATION location = MakeRecordLocation(4);
  OXA_ADAPTER_STRUCTURE* first = nullptr;
  OXA_ADAPTER_STRUCTURE* second = nullptr;
  // Two records may share one location: the table does not look for duplicates, and the records
  // still differ by address.
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &first), OXA_SUCCESS);
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &second), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE first_handle = _OxaAdapterHandleFromStructure(first);
  const std::uint64_t signature = _OxaComputeAdapterHandleSignature(first_handle);
  EXPECT_EQ(signature, reinterpret_cast<std::uintptr_t>(first) | std::uint64_t{OXA_ADAPTER_HANDLE_SIGNATURE});
  // Every bit of the handle is kept, the constant's bits are set and no other:
  // handle values that share bits with the constant, lie above 4 GB or have
  // none of its bits.
  static_assert(OXA_ADAPTER_HANDLE_SIGNATURE != 0);
  for (const std::uint64_t value : {std::uint64_t{1}, std::uint64_t{0x1000}, std::uint64_t{OXA_ADAPTER_HANDLE_SIGNATURE},
                                    std::uint64_t{0xFFFFFFFF00000000}, std::uint64_t{0x00007F0012345670}}) {
    // Where pointers have 32 bits, the values above 4 GB do not fit a handle, and the cast below
    // would silently cut them off.
    if (value > std::numeric_limits<std::uintptr_t>::max()) continue;
    // These handles point at nothing. They can be used only because the signature is computed from
    // the handle's value without following it.
    const auto handle = reinterpret_cast<OXA_ADAPTER_HANDLE>(static_cast<std::uintptr_t>(value));
    EXPECT_EQ(_OxaComputeAdapterHandleSignature(handle), value | OXA_ADAPTER_HANDLE_SIGNATURE) << std::hex << value;
  }
  // Allocation leaves the signature at 0, so whoever sets up a record must store it before the
  // signature check can pass.
  first->HandleSignature = signature;
  second->HandleSignature = _OxaComputeAdapterHandleSignature(_OxaAdapterHandleFromStructure(second));
  EXPECT_TRUE(_OxaIsAdapterHandleSignatureValid(first, __FILE__, __LINE__));
  EXPECT_TRUE(_OxaIsAdapterHandleSignatureValid(second, __FILE__, __LINE__));
  EXPECT_FALSE(_OxaIsAdapterHandleSignatureValid(nullptr, __FILE__, __LINE__));
  // A record carrying another record's signature is not an adapter record.
  second->HandleSignature = first->HandleSignature;
  EXPECT_FALSE(_OxaIsAdapterHandleSignatureValid(second, __FILE__, __LINE__));
}

// Writes the debug log of one test to a file of its own and reads it back.
class SignatureLogTest : public AdapterRecordTest {
 protected:
  // The table is emptied first, then the debug state is reset and any old file removed, so the log
  // opened afterwards holds this test's lines alone. The mask is set last and lets the
  // invalid-handle lines through.
  void SetUp() override {
    AdapterRecordTest::SetUp();
    _OxaResetDebugState();
    // One file per process and test: ctest runs tests of this suite side by side.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("adapter_signature_log_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    std::filesystem::remove(path_);
    ASSERT_EQ(OxaOpenDebugLogFile(path_.string().c_str()), OXA_SUCCESS);
    OxaSetDebugPrintMask(OXA_DEBUG_INVALID_HANDLE);
  }
  void TearDown() override {
    _OxaResetDebugState();
    std::filesystem::remove(path_);
    AdapterRecordTest::TearDown();
  }
  // Closes the log before reading, so that buffered lines reach the file. Call it once, after the
  // last call whose output matters, because nothing reopens the log. An empty file gives an empty
  // string.
  std::string Log() {
    OxaCloseDebugLogFile();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path path_;
};

TEST_F(SignatureLogTest, OverwrittenSignatureIsLoggedWithTheCallersFileAndLine) {
  const OXA_DEVICE_LOCATION location = MakeRecordLocation(5);
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record), OXA_SUCCESS);
  record->HandleSignature = _OxaComputeAdapterHandleSignature(_OxaAdapterHandleFromStructure(record));
  EXPECT_TRUE(_OxaIsAdapterHandleSignatureValid(record, "caller.cpp", 41));
  record->HandleSignature = 0x1234;
  EXPECT_FALSE(_OxaIsAdapterHandleSignatureValid(record, "caller.cpp", 42));
  const std::string log = Log();
  EXPECT_NE(log.find("caller.cpp:42 ERROR - Adapter handle is not valid\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("caller.cpp:41"), std::string::npos) << log;
}

TEST_F(SignatureLogTest, ReleasedRecordIsRefusedWithoutBeingRead) {
  const OXA_DEVICE_LOCATION location = MakeRecordLocation(6);
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record), OXA_SUCCESS);
  record->HandleSignature = _OxaComputeAdapterHandleSignature(_OxaAdapterHandleFromStructure(record));
  // From here on only the pointer's value may be used. The check has to find out from the table
  // that the record is gone before it looks at HandleSignature.
  ASSERT_TRUE(_OxaFreeAdapterStructure(record));
  // The memory is gone: reading it would be caught by the address sanitizer.
  EXPECT_FALSE(_OxaIsAdapterHandleSignatureValid(record, "stale.cpp", 7));
  EXPECT_NE(Log().find("stale.cpp:7 ERROR - Adapter handle is not valid\n"), std::string::npos);
}

}  // namespace
