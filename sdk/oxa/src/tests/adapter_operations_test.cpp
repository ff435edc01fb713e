// Self-check of the 395-entry operation table and of the public wrapper
// convention (invalid handle, then bad argument, then empty entry).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace {

TEST(OperationTable, WalksAll395EntriesInOrder) {
  ASSERT_EQ(std::size(OXA_ADAPTER_OPERATION_DESCRIPTORS), 395u);
  std::set<std::string> names;
  for (std::size_t index = 0; index < std::size(OXA_ADAPTER_OPERATION_DESCRIPTORS); ++index) {
    const OXA_OPERATION_DESCRIPTOR& row = OXA_ADAPTER_OPERATION_DESCRIPTORS[index];
    SCOPED_TRACE(::testing::Message() << "row " << index << " " << row.Name);
    // The row index starts at 0 and the position at 1: row 98 is position 99 and lies 98 entries
    // into the table.
    EXPECT_EQ(row.Position, index + 1);
    EXPECT_EQ(row.Offset, index * sizeof(OXA_OPERATION_ENTRY));
    ASSERT_NE(row.Name, nullptr);
    EXPECT_GT(std::strlen(row.Name), 0u);
    // The lookup goes by name, so a name used twice would hide one of the two entries.
    EXPECT_TRUE(names.insert(row.Name).second) << "duplicate name";
  }
}

struct NamedPosition {
  const char* name;
  std::uint32_t position;
};

class OperationPositionTest : public ::testing::TestWithParam<NamedPosition> {};

TEST_P(OperationPositionTest, NamedEntryIsAtItsPositionAndCitation) {
  const NamedPosition& p = GetParam();
  EXPECT_EQ(_OxaFindOperationPosition(p.name), p.position);
  // A citation is the position plus 73, so ReadEeprom16 at position 99 has citation 172.
  EXPECT_EQ(_OxaOperationPositionFromCitation(p.position + 73), p.position);
}

// The landmarks are spread over the whole table. Adding or removing an entry moves all later ones,
// so the first landmark that fails shows roughly where the change is.
INSTANTIATE_TEST_SUITE_P(
    Landmarks, OperationPositionTest,
    ::testing::Values(NamedPosition{"InitializeAdapter", 1}, NamedPosition{"SetAdapterLed", 9},
                      NamedPosition{"InitializeAdminQ", 10},
                      NamedPosition{"GetRegisterSetAddress", 21},
                      NamedPosition{"ReadMacRegister32", 22},
                      NamedPosition{"WriteMacRegister32", 25},
                      NamedPosition{"ReadMsixBarRegister32", 29},
                      NamedPosition{"ReadPhyRegister16Ex", 35},
                      NamedPosition{"AllocateTransmitResources", 56},
                      NamedPosition{"GetResourceCalculationMethod", 83},
                      NamedPosition{"ResetLink", 84}, NamedPosition{"GetEepromSize", 94},
                      NamedPosition{"ReadEeprom16", 99},
                      NamedPosition{"UpdateManageabilityChecksums", 106},
                      NamedPosition{"WriteETrackId", 117},
                      NamedPosition{"GetFlashName", 121},
                      NamedPosition{"ReservedFlashOperation1", 163},
                      NamedPosition{"ReservedFlashOperation2", 164},
                      NamedPosition{"GetFlashVerifyStartOffset", 169},
                      NamedPosition{"WriteFlashStatusRegister", 179},
                      NamedPosition{"GetAdapterStatistics", 183},
                      NamedPosition{"ReservedStatisticsQuery", 187},
                      NamedPosition{"ReservedStatisticsOperation2", 189},
                      NamedPosition{"GetPortNumber", 190},
                      NamedPosition{"GetReceiveAddress", 219},
                      NamedPosition{"SetupFunctionPointers", 223},
                      NamedPosition{"SetPhyMdioDevice", 224},
                      NamedPosition{"GetReceiveAddressCount", 248},
                      NamedPosition{"GetIpSecSaTableSize", 250},
                      NamedPosition{"GetIpSecRxSaIndex", 252},
                      NamedPosition{"GetAdapterModuleNumber", 257},
                      NamedPosition{"ReadThermalData", 338},
                      NamedPosition{"ClearBypassLog", 344}, NamedPosition{"ReadAltRam32", 345},
                      NamedPosition{"AcquirePhyFlashOwnership", 350},
                      NamedPosition{"PhyFirmwareModuleRequest", 363},
                      NamedPosition{"DetectPhyEeprom", 369},
                      NamedPosition{"IsNvmConfigurationSupported", 370},
                      NamedPosition{"IsEomDone", 395}));

TEST(OperationTable, CitationsOutsideTheTableNameNoEntry) {
  EXPECT_EQ(_OxaOperationPositionFromCitation(73), 0u);
  EXPECT_EQ(_OxaOperationPositionFromCitation(74), 1u);
  // The last valid citation is 395 + 73 = 468. Those just outside the range give 0, which is no
  // position.
  EXPECT_EQ(_OxaOperationPositionFromCitation(468), 395u);
  EXPECT_EQ(_OxaOperationPositionFromCitation(469), 0u);
  EXPECT_EQ(_OxaFindOperationPosition("NoSuchOperation"), 0u);
}

TEST(OperationTable, PositionAccessReachesTheNamedMember) {
  OXA_ADAPTER_OPERATIONS table{};
  // Compares addresses, so the position must lead to this very member and not just to one that is
  // also empty.
  EXPECT_EQ(_OxaOperationAt(table, 99), &table.ReadEeprom16);
  EXPECT_EQ(_OxaOperationAt(table, 395), &table.IsEomDone);
  EXPECT_EQ(_OxaOperationAt(table, 0), nullptr);
  // Position 396 would lie just past the table, so null comes back instead of an address outside
  // it.
  EXPECT_EQ(_OxaOperationAt(table, 396), nullptr);
}

TEST(PrivateOperationTable, Has29EntriesNumberedFromZero) {
  EXPECT_EQ(sizeof(OXA_PRIVATE_OPERATIONS), 29 * sizeof(OXA_OPERATION_ENTRY));
  EXPECT_EQ(offsetof(OXA_PRIVATE_OPERATIONS, VfInitializeAdapter), 2 * sizeof(OXA_OPERATION_ENTRY));
  // Index 28 is the last of the 29 entries, as counting starts at 0.
  EXPECT_EQ(offsetof(OXA_PRIVATE_OPERATIONS, WritePhyNvrCommand), 28 * sizeof(OXA_OPERATION_ENTRY));
}

// A record opened for these tests, released at the end of each.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zeroed location is enough here, as these tests use only the record's operation table and
    // handle.
    OXA_DEVICE_LOCATION location{};
    ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record_), OXA_SUCCESS);
    ASSERT_NE(record_, nullptr);
    handle_ = _OxaAdapterHandleFromStructure(record_);
    // The counter is static and outlives each fixture object, so it must be reset for every test.
    calls_ = 0;
  }
  void TearDown() override { EXPECT_TRUE(_OxaFreeAdapterStructure(record_)); }

  // The public function these tests stand for.
  static OXA_STATUS ReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint16_t* value) {
    // The wrapper cannot know which arguments are required, so the caller checks them and passes
    // the result as a flag. The real arguments follow it.
    return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(
        handle, __FILE__, __LINE__, value != nullptr, offset, value);
  }

  static OXA_STATUS FamilyRead(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                               std::uint16_t* value) {
    ++calls_;
    // Kept so that a test can see that the operation gets the caller's own handle.
    last_handle_ = handle;
    *value = static_cast<std::uint16_t>(offset * 3);
    return 0x12345678;   // passed back unchanged
  }

  // Static because FamilyRead is installed as a plain function pointer and has no fixture object
  // to write to.
  static inline int calls_ = 0;
  static inline OXA_ADAPTER_HANDLE last_handle_ = nullptr;
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

TEST_F(WrapperTest, ChecksHandleThenArgumentThenEntry) {
  std::uint16_t value = 0xBEEF;
  // Points to a local variable: not null, but not the handle of an open record either.
  auto* stranger = reinterpret_cast<OXA_ADAPTER_HANDLE>(&value);
  // Empty entry: invalid handle wins over the null argument, the null argument
  // over the empty entry.
  EXPECT_EQ(ReadEeprom16(nullptr, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(ReadEeprom16(stranger, 0, nullptr), 0xC86A2001u);
  // With a valid handle, the null argument (status 1) is reported although the entry is empty as
  // well.
  EXPECT_EQ(ReadEeprom16(handle_, 0, nullptr), 1u);
  EXPECT_EQ(ReadEeprom16(handle_, 0, &value), 0xC86A0003u);
  // A refused call leaves the caller's variable as it was.
  EXPECT_EQ(value, 0xBEEF);

  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(record_->Operations, &FamilyRead);
  EXPECT_EQ(ReadEeprom16(stranger, 7, &value), 0xC86A2001u);
  EXPECT_EQ(ReadEeprom16(handle_, 7, nullptr), 1u);
  // None of the refused calls may have reached the installed function.
  EXPECT_EQ(calls_, 0);
  // The wrapper returns the operation's status as it is, even a value that is not one of its own.
  EXPECT_EQ(ReadEeprom16(handle_, 7, &value), 0x12345678u);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(last_handle_, handle_);
  // 7 * 3 = 21, so both the offset and the out pointer went through.
  EXPECT_EQ(value, 21);
}

TEST_F(WrapperTest, NeutralAnswersForNonStatusFunctions) {
  // A BOOLEAN has no room for a status, so the caller supplies one answer for each of the three
  // refusals.
  const OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  auto present = [](OXA_ADAPTER_HANDLE handle, const OXA_FORWARD_ANSWERS<BOOLEAN>& a) {
    return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsEepromPresent>(a, handle, __FILE__,
                                                                              __LINE__, true);
  };
  // The entry is still empty, so the answer comes from the list above.
  EXPECT_EQ(present(handle_, answers), FALSE);
  // A lambda without captures converts to the plain function pointer that the table stores.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsEepromPresent>(
      record_->Operations, [](OXA_ADAPTER_HANDLE) -> BOOLEAN { return TRUE; });
  EXPECT_EQ(present(handle_, answers), TRUE);
  // The entry would now say TRUE, so FALSE shows that the null handle was stopped before the call.
  EXPECT_EQ(present(nullptr, answers), FALSE);
}

TEST_F(WrapperTest, ReleasedHandleIsRefusedAtOnce) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReservedFlashOperation1>(
      record_->Operations, [](OXA_ADAPTER_HANDLE, void*) -> OXA_STATUS { return 0; });
  // A second record is opened and freed at once, which leaves a handle that was valid a moment ago
  // while record_ stays open.
  OXA_DEVICE_LOCATION location{};
  OXA_ADAPTER_STRUCTURE* other = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &other), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE other_handle = _OxaAdapterHandleFromStructure(other);
  ASSERT_TRUE(_OxaFreeAdapterStructure(other));
  // The status is the one for an invalid handle, not 0xC86A0003 for an empty entry, so the refusal
  // comes from the handle.
  EXPECT_EQ(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReservedFlashOperation1>(
                other_handle, __FILE__, __LINE__, true, nullptr),
            0xC86A2001u);
  EXPECT_EQ(_OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::ReservedFlashOperation1>(
                other_handle, __FILE__, __LINE__),
            nullptr);
  // The open record still gives its entry, so freeing the other one did not disturb it.
  EXPECT_NE(_OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::ReservedFlashOperation1>(
                handle_, __FILE__, __LINE__),
            nullptr);
}

TEST_F(WrapperTest, ClearingEmptiesEveryEntry) {
  // Fills the table with nonzero bytes first, so an entry that the clearing skips cannot pass as
  // empty.
  std::memset(&record_->Operations, 0xA5, sizeof record_->Operations);
  _OxaClearAdapterOperations(record_);
  // Positions run from 1 up to and including the count; starting at 0 would get a null pointer and
  // dereference it below.
  for (std::uint32_t position = 1; position <= OXA_ADAPTER_OPERATION_COUNT; ++position) {
    ASSERT_EQ(*_OxaOperationAt(record_->Operations, position), nullptr) << "position " << position;
  }
  _OxaClearAdapterOperations(nullptr);   // harmless
}

}  // namespace
