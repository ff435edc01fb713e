// The private (virtual-function) operations: the VF-side functions walked with
// a missing VF handle and over an empty private table, VF creation on a bad
// adapter, the mailbox round trip the diagnostics run, and the outside-PHY NVR
// page write used when the family has no NVR command of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using Priv = OXA_PRIVATE_OPERATIONS;
using Ops = OXA_ADAPTER_OPERATIONS;

// Expected for a missing handle, buffer or output pointer, and for an adapter that is not open.
constexpr OXA_STATUS kPrivateInvalid = 0xC86A2001;
// Expected when the arguments are good but the table has no routine for the operation.
constexpr OXA_STATUS kPrivateEmpty = 0xC86A0003;

// These three are targets for the arguments of the table below. Its lambdas capture nothing, so
// whatever they point to must have static storage.
std::uint8_t g_private_buffer[64];
std::uint16_t g_length;
std::uint32_t g_private_u32;

// One row of the walk. The functions have different signatures, so each is wrapped in a callable
// that takes only what the test varies: the handle and whether the buffer is missing.
struct VfCase {
  const char* name;
  std::function<OXA_STATUS(OXA_VF_HANDLE*, bool bad_buffer)> call;
  // Set for rows whose call passes its buffer through B; the missing-buffer check is skipped for
  // the others, as they ignore the argument.
  bool needs_buffer;
};

// GoogleTest prints the parameter of a test through this operator; without it the row would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const VfCase& c) { return out << c.name; }

void* B(bool bad) { return bad ? nullptr : g_private_buffer; }

// The expression is written in terms of v and b, the parameter names of the lambda it becomes. The
// cast of b to void keeps rows without a buffer free of unused-parameter warnings.
#define VF(expression) [](OXA_VF_HANDLE* v, bool b) -> OXA_STATUS { (void)b; return expression; }

// A further function is covered by adding a row. Its name becomes part of the test name, so it
// must be unique and hold only characters that GoogleTest allows there.
const VfCase kVfCases[] = {
    {"OxaVfReleaseAdapter", VF(OxaVfReleaseAdapter(v)), false},
    {"OxaVfInitializeAdminQ", VF(OxaVfInitializeAdminQ(v, 1)), false},
    {"OxaVfShutdownAdminQ", VF(OxaVfShutdownAdminQ(v)), false},
    {"OxaVfReservedOperation6", VF(OxaVfReservedOperation6(v, 1, 2, 3, 4, 5)), false},
    {"OxaVfReservedOperation7", VF(OxaVfReservedOperation7(v)), false},
    {"OxaVfSendMessageToPf", VF(OxaVfSendMessageToPf(v, B(b), 10)), true},
    {"OxaVfReceiveMessageFromPf", VF(OxaVfReceiveMessageFromPf(v, B(b), &g_length)), true},
    {"OxaVfGetCurrentTxQueue", VF(OxaVfGetCurrentTxQueue(v, &g_private_u32)), false},
    {"OxaVfGetCurrentRxQueue", VF(OxaVfGetCurrentRxQueue(v, &g_private_u32)), false},
    {"OxaVfReservedOperation14", VF(OxaVfReservedOperation14(v, 1, 2, 3, 4, 5)), false},
    {"OxaVfReservedOperation15", VF(OxaVfReservedOperation15(v)), false},
    {"OxaVfEnableQueue", VF(OxaVfEnableQueue(v, 0, 1)), false},
    {"OxaVfDisableQueue", VF(OxaVfDisableQueue(v, 0, 1)), false},
    {"OxaVfAllocateTransmitResources", VF(OxaVfAllocateTransmitResources(v, 1, 2)), false},
    {"OxaVfAllocateTransmitResourcesPerQueue", VF(OxaVfAllocateTransmitResourcesPerQueue(v, 0, 1, 2)), false},
    {"OxaVfAllocateReceiveResources", VF(OxaVfAllocateReceiveResources(v, 1, 2)), false},
    {"OxaVfAllocateReceiveResourcesPerQueue", VF(OxaVfAllocateReceiveResourcesPerQueue(v, 0, 1, 2)), false},
    {"OxaVfFreeTransmitResources", VF(OxaVfFreeTransmitResources(v)), false},
    {"OxaVfFreeTransmitResourcesPerQueue", VF(OxaVfFreeTransmitResourcesPerQueue(v, 0)), false},
    {"OxaVfFreeReceiveResources", VF(OxaVfFreeReceiveResources(v)), false},
    {"OxaVfFreeReceiveResourcesPerQueue", VF(OxaVfFreeReceiveResourcesPerQueue(v, 0)), false},
};
#undef VF

// The adapter fixture is not parameterized itself, so the parameter interface is mixed in beside
// it.
class PrivateVfWalk : public FakeFamilyAdapterTest, public ::testing::WithParamInterface<VfCase> {};

// Checks the answers in order for each row: null handle, null buffer where there is one, empty
// table entry, and a handle that names an adapter that is not open.
TEST_P(PrivateVfWalk, MissingHandleOrBufferAndEmptyEntry) {
  EXPECT_EQ(GetParam().call(nullptr, false), kPrivateInvalid);
  OXA_VF_HANDLE vf = {nullptr, handle_};
  // The table entry is empty here too, yet the answer is the invalid one, so the buffer is judged
  // before the entry.
  if (GetParam().needs_buffer) EXPECT_EQ(GetParam().call(&vf, true), kPrivateInvalid);
  EXPECT_EQ(GetParam().call(&vf, false), kPrivateEmpty);
  // A VF whose adapter is not open names no table.
  OXA_VF_HANDLE orphan = {nullptr, stranger_};
  EXPECT_EQ(GetParam().call(&orphan, false), kPrivateInvalid);
}

// The lambda names each case after its function, where the default would be a running number.
INSTANTIATE_TEST_SUITE_P(EveryVfFunction, PrivateVfWalk, ::testing::ValuesIn(kVfCases),
                         [](const ::testing::TestParamInfo<VfCase>& info) {
                           return std::string(info.param.name);
                         });

// The diagnostics' mailbox test as a family with VF support sees it.
std::vector<std::string> g_private_calls;
// One mailbox serves both directions, so each send overwrites what the other side sent before. It
// holds 16 bytes and the fakes do not check lengths, so messages must stay within that.
std::uint8_t g_mailbox[16];
// Set by the VF's send only. Both receives use it, so the PF's reply must be as long as the
// message it answers.
std::uint16_t g_mailbox_length;

// Starts with the private pointer and the adapter handle, as the public VF record does, so code
// that knows only OXA_VF_HANDLE still finds the handle. Number follows where the public type does
// not look.
struct FamilyVf {
  void* PrivateData;
  OXA_ADAPTER_HANDLE AdapterHandle;
  std::uint32_t Number;
};

// On entry *vf is the record that the API allocated. This routine frees it and stores its own in
// its place, so the caller must go on with the pointer it gets back and not with one it saved
// earlier.
OXA_STATUS FakeVfInitialize(OXA_ADAPTER_HANDLE adapter, std::uint32_t number, OXA_VF_HANDLE** vf,
                            std::uint32_t) {
  g_private_calls.push_back("init");
  // The family replaces the record by a larger one of its own.
  auto* own = static_cast<FamilyVf*>(OxaAllocateMemory(sizeof(FamilyVf), "test", __LINE__));
  // Later VF calls find their operation table through this handle, so the replacement record has
  // to carry it over.
  own->AdapterHandle = adapter;
  own->Number = number;
  // Both records come from and go back to the same allocator, which lets the release routine free
  // whichever one it is given.
  OxaFreeMemory(*vf, "test", __LINE__);
  *vf = reinterpret_cast<OXA_VF_HANDLE*>(own);
  return OXA_SUCCESS;
}
OXA_STATUS FakeVfSend(OXA_VF_HANDLE*, void* buffer, std::uint16_t length) {
  g_private_calls.push_back("vf-send");
  std::memcpy(g_mailbox, buffer, length);
  g_mailbox_length = length;
  return OXA_SUCCESS;
}
// The length is purely an output; the buffer must have room for whatever the mailbox holds.
OXA_STATUS FakePfReceive(OXA_ADAPTER_HANDLE, void* buffer, std::uint16_t* length) {
  g_private_calls.push_back("pf-receive");
  std::memcpy(buffer, g_mailbox, g_mailbox_length);
  *length = g_mailbox_length;
  return OXA_SUCCESS;
}
OXA_STATUS FakePfSend(OXA_ADAPTER_HANDLE, std::uint32_t, void* buffer, std::uint16_t length) {
  g_private_calls.push_back("pf-send");
  std::memcpy(g_mailbox, buffer, length);
  return OXA_SUCCESS;
}
OXA_STATUS FakeVfReceive(OXA_VF_HANDLE*, void* buffer, std::uint16_t* length) {
  g_private_calls.push_back("vf-receive");
  std::memcpy(buffer, g_mailbox, g_mailbox_length);
  *length = g_mailbox_length;
  return OXA_SUCCESS;
}
// Frees the record made by FakeVfInitialize, so the VF pointer must not be used after the release.
OXA_STATUS FakeVfRelease(OXA_VF_HANDLE* vf) {
  g_private_calls.push_back("release");
  OxaFreeMemory(vf, "test", __LINE__);
  return OXA_SUCCESS;
}
// Receives no adapter handle: the handle given to the API serves only to choose the table.
OXA_STATUS FakeQuery26(std::uint32_t* value) {
  *value = 52;
  return OXA_SUCCESS;
}

class PrivateApi : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    // The call list is global and is compared as a whole, so entries from an earlier test would
    // break the comparison.
    g_private_calls.clear();
  }
  // The private table is reached through a pointer in the record, while Operations is a member of
  // it.
  Priv& priv() { return *record_->PrivateOperations; }
};

// A failed initialization still hands out a record, with the adapter handle filled in and the
// private pointer null. The caller owns it and has to free it, as both failing calls here show.
TEST_F(PrivateApi, VfOnAnInvalidAdapterLeavesAZeroedRecordHoldingTheHandle) {
  OXA_VF_HANDLE* vf = nullptr;
  EXPECT_EQ(OxaVfInitializeAdapter(stranger_, 0, &vf, 0), kPrivateInvalid);
  ASSERT_NE(vf, nullptr);
  EXPECT_EQ(vf->PrivateData, nullptr);
  EXPECT_EQ(vf->AdapterHandle, stranger_);
  OxaFreeMemory(vf, "test", __LINE__);
  // Set back to null so that the next check proves a new record was stored and does not see the
  // freed pointer.
  vf = nullptr;
  EXPECT_EQ(OxaVfInitializeAdapter(handle_, 0, &vf, 0), kPrivateEmpty);   // a family without VFs
  ASSERT_NE(vf, nullptr);
  EXPECT_EQ(vf->AdapterHandle, handle_);
  OxaFreeMemory(vf, "test", __LINE__);
  // Without a place for the result the call is refused, although the adapter is open.
  EXPECT_EQ(OxaVfInitializeAdapter(handle_, 0, nullptr, 0), kPrivateInvalid);
}

// Sends ten bytes from VF to PF and back through the public functions, with every step landing in
// the fakes of this adapter's private table.
TEST_F(PrivateApi, MailboxRoundTripReachesTheAdaptersOwnTable) {
  _OxaSetOperation<&Priv::VfInitializeAdapter>(priv(), FakeVfInitialize);
  _OxaSetOperation<&Priv::VfSendMessageToPf>(priv(), FakeVfSend);
  _OxaSetOperation<&Priv::PfReceiveMessageFromVf>(priv(), FakePfReceive);
  _OxaSetOperation<&Priv::PfSendMessageToVf>(priv(), FakePfSend);
  _OxaSetOperation<&Priv::VfReceiveMessageFromPf>(priv(), FakeVfReceive);
  _OxaSetOperation<&Priv::VfReleaseAdapter>(priv(), FakeVfRelease);

  OXA_VF_HANDLE* vf = nullptr;
  ASSERT_EQ(OxaVfInitializeAdapter(handle_, 0, &vf, 1), OXA_SUCCESS);
  ASSERT_NE(vf, nullptr);
  // Reads the family's larger record through the public type, which works because both begin with
  // the same members.
  EXPECT_EQ(vf->AdapterHandle, handle_);
  std::uint8_t message[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::uint8_t received[16] = {};
  std::uint16_t length = 0;
  EXPECT_EQ(OxaVfSendMessageToPf(vf, message, sizeof(message)), OXA_SUCCESS);
  EXPECT_EQ(OxaPfReceiveMessageFromVf(handle_, received, &length), OXA_SUCCESS);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(OxaPfSendMessageToVf(handle_, 0, received, length), OXA_SUCCESS);
  // The buffer still holds the message from the PF's receive; unless it is cleared, the comparison
  // below would pass even if the VF received nothing.
  std::memset(received, 0, sizeof(received));
  EXPECT_EQ(OxaVfReceiveMessageFromPf(vf, received, &length), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(received, message, sizeof(message)), 0);
  EXPECT_EQ(OxaVfReleaseAdapter(vf), OXA_SUCCESS);
  // The whole list is compared, so a step that is missing, repeated or out of order fails the
  // test.
  EXPECT_EQ(g_private_calls, (std::vector<std::string>{"init", "vf-send", "pf-receive", "pf-send",
                                               "vf-receive", "release"}));
}

// The same call gives three answers: the empty status with no entry, the invalid status for a null
// adapter, and the family's 52 once the entry is set.
TEST_F(PrivateApi, UncheckedFunctionsUseTheGivenAdaptersTable) {
  std::uint32_t value = 0;
  EXPECT_EQ(OxaPrivReservedQuery26(handle_, &value), kPrivateEmpty);
  EXPECT_EQ(OxaPrivReservedQuery26(nullptr, &value), kPrivateInvalid);
  _OxaSetOperation<&Priv::Unnamed26>(priv(), FakeQuery26);
  EXPECT_EQ(OxaPrivReservedQuery26(handle_, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 52u);
  std::uint16_t image[4] = {};
  EXPECT_EQ(OxaPreserveFeatureConfiguration(handle_, image, 4), kPrivateEmpty);
}

// PHY registers of MDIO device 30 as the fallback page writer sees them.
struct NvrWrite {
  std::uint32_t reg;
  std::uint16_t value;
};
// Kept in order of arrival, since the test finds a write by its position: group number times 3,
// plus 0 or 1 for data and 2 for the command.
std::vector<NvrWrite> g_nvr_writes;

// A write to any other device gets an error and is not recorded.
OXA_STATUS FakeWritePhyEx(OXA_ADAPTER_HANDLE, std::uint32_t device, std::uint32_t reg,
                          std::uint16_t value) {
  if (device != 30) return 0xC86A2007;
  g_nvr_writes.push_back({reg, value});
  return OXA_SUCCESS;
}
OXA_STATUS FakeReadPhyEx(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, std::uint16_t* value) {
  *value = 0;   // the command is done at once
  return OXA_SUCCESS;
}
OXA_STATUS FakeFailingWritePhyEx(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, std::uint16_t) {
  return 0xC86A2007;
}

TEST_F(PrivateApi, NvrCommandWithoutFamilyEntryWritesOnePageThroughThePhy) {
  _OxaSetOperation<&Ops::WritePhyRegister16Ex>(record_->Operations, FakeWritePhyEx);
  _OxaSetOperation<&Ops::ReadPhyRegister16Ex>(record_->Operations, FakeReadPhyEx);
  // The fixture does not clear this list, so the test does it itself.
  g_nvr_writes.clear();
  std::vector<std::uint8_t> image(300);
  // The cast wraps at 256, so the second page starts again at 0x00 and image byte 296 holds 40,
  // which is 0x28.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  // The second page of a 300-byte image: 44 bytes of data, then 0xFF.
  ASSERT_EQ(OxaWritePhyNvrCommand(handle_, image.data(), 300, 256), OXA_SUCCESS);
  // 64 groups of three writes, then the flash's status read (byte counts and
  // command) of the wait for the page to be programmed.
  ASSERT_EQ(g_nvr_writes.size(), 64u * 3 + 2);
  EXPECT_EQ(g_nvr_writes[0].reg, 0x0105u);
  EXPECT_EQ(g_nvr_writes[0].value, 0x0100);   // bytes 256, 257 = 0x00, 0x01
  EXPECT_EQ(g_nvr_writes[1].reg, 0x0104u);
  // Bytes 258 and 259 hold 0x02 and 0x03; the lower address goes into the low half of the word.
  EXPECT_EQ(g_nvr_writes[1].value, 0x0302);
  EXPECT_EQ(g_nvr_writes[2].reg, 0x0100u);
  // The first command carries the extra 0x0400, which the last command of the page, checked below,
  // does not.
  EXPECT_EQ(g_nvr_writes[2].value, 0xC002 | 0x0400);
  // Each group covers four bytes, so group 10 starts at 256 + 10 * 4 = 296. The bytes 0x28 and
  // 0x29 make 0x2928.
  EXPECT_EQ(g_nvr_writes[10 * 3].value, 0x2928);   // bytes 296, 297: the last of the image
  EXPECT_EQ(g_nvr_writes[11 * 3].value, 0xFFFF);   // bytes 300, 301: past its end
  EXPECT_EQ(g_nvr_writes[63 * 3 + 2].reg, 0x0100u);
  EXPECT_EQ(g_nvr_writes[63 * 3 + 2].value, 0xC002);   // the last command closes the page
  EXPECT_EQ(g_nvr_writes[63 * 3].value, 0xFFFF);
  // Index 192 is the first write after the 64 groups; it and the one after it belong to the status
  // read.
  EXPECT_EQ(g_nvr_writes[64 * 3].reg, 0xC450u);
  EXPECT_EQ(g_nvr_writes.back().reg, 0x0100u);
  EXPECT_EQ(g_nvr_writes.back().value, 0x8005);   // the status read
}

// The first register write already fails. Its status comes back unchanged, and the message appears
// once, not once for each of the 64 groups.
TEST_F(PrivateApi, NvrPageWriteFailureIsLoggedAndReturned) {
  _OxaSetOperation<&Ops::WritePhyRegister16Ex>(record_->Operations, FakeFailingWritePhyEx);
  StartLog(0x80180);
  std::uint8_t page[256] = {};
  EXPECT_EQ(OxaWritePhyNvrCommand(handle_, page, sizeof(page), 0), 0xC86A2007u);
  EXPECT_EQ(CountOccurrences(Log(), "Can't write command to NVR."), 1);
}

}  // namespace
