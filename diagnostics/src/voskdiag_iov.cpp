// Virtual-function tests.
#include "diagnostics/src/voskdiag_iov.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_support.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char* kSourceFile = "voskdiag_iov";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kTestedVfs = 2;
// Both buffers take what the packet generator may write (a full test frame
// and its trailer room), not only the 1008-byte frame.
constexpr std::uint32_t kFrameBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kFrameSize = 1008;
constexpr std::uint32_t kFrameType = 2;
// Upper limit handed to the transmit call for confirming the one frame.
constexpr std::uint32_t kTransmitTimeoutMs = 500;
constexpr std::uint32_t kReceiveAttempts = 500;

OXA_STATUS NotSupported() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}
OXA_STATUS NoList() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7016, "Adapter list was not generated");
}
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }
OXA_STATUS NoResources() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
}

// Replaces a null description by an empty string, because the callers pass the result straight to
// a %s conversion.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// The address as the packet generator takes it: 12 hexadecimal digits.
void AddressText(const std::uint8_t* mac, char (&text)[13]) {
  // Six bytes at two digits each plus the terminator fill the 13 characters exactly; there are no
  // separators.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

// The steps are nested so that each failure falls through to the final log line, and whatever was
// set up is undone in reverse order: VF nodes, their list, then the virtual functions themselves.
OXA_STATUS _VoskGenericTestIov(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Entering _VoskGenericTestIov and enabling virtual functions\n");
  std::uint32_t count = OxaGetNumOfSupportedVfs(handle);
  // An adapter with 64 VFs is cut to 2, one with a single VF keeps 1 and is refused below. Past
  // that check count is exactly 2, which matches the size of the vfs array.
  if (count > kTestedVfs) count = kTestedVfs;
  OXA_STATUS result = OXA_SUCCESS;
  if (count < kTestedVfs) {
    OxaDebugPrint(kDebugFailure, " _VoskGenericTestIov: Error no supported VF's.\n");
    result = NotSupported();
  } else {
    OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Enabling %d VFs for testing.\n", count);
    (void)OxaResetAdapter(handle);
    // No link settings are passed, so the choice is left to the reset routine. The link has to be
    // up before the VFs are enabled, since their tests send real frames.
    result = _VoskResetLinkForTest(node, nullptr);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Could not setup loopback mode code 0x%08x - %s\n", result,
                    Text(result));
    } else if (!VoskWaitForLink(node, stop, 0)) {
      result = NoLink();
      OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Could establish link error code 0x%08x - %s\n", result,
                    Text(result));
    } else {
      // From here on the VFs exist in the adapter, so every path of the success branch has to
      // reach the disabling call at its end.
      result = OxaEnableVirtualDevices(handle, count, TRUE);
      if (result != OXA_SUCCESS) {
        OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Could not enable VFs error code 0x%08x - %s\n", result,
                      Text(result));
      } else {
        // A null list is recorded and not returned on, which keeps control on the path that
        // disables the VFs again.
        VOSK_ADAPTER_LIST_ELEMENT* list = VoskInitializeVfAdapterList(node, count);
        if (list == nullptr) {
          OxaDebugPrint(kDebugFailure, " _VoskGenericTestIov: VF adapter list not found.\n");
          result = NoList();
        }
        // The null start values tell the release loop which nodes were really obtained.
        VOSK_ADAPTER_NODE* vfs[kTestedVfs] = {nullptr, nullptr};
        for (std::uint32_t v = 0; v < count; ++v) {
          vfs[v] = VoskGetAdapterFromList(list, static_cast<std::int32_t>(v));
          if (vfs[v] == nullptr) {
            OxaDebugPrint(kDebugFailure, " _VoskGenericTestIov: VF[%X] not found.\n", v);
            result = NotSupported();
            continue;
          }
          // The first failing VF ends the loop.
          result = VoskTestIovTransmitAndReceive(vfs[v], stop);
          if (result != OXA_SUCCESS) break;
        }
        // The mailbox exchange and the VF-to-VF frame run only while the result is still 0, so a
        // failure recorded before them is kept.
        if (result == OXA_SUCCESS) result = _VoskTestIovMailbox(node, vfs, stop);
        if (result == OXA_SUCCESS && count > 1) result = _VoskTestIovTwoVfTxRx(vfs[0], vfs[1], stop);
        // Runs after success and failure alike. If the first VF's test failed, the loop above
        // ended before the second node was fetched, so vfs[1] is still null and is skipped.
        for (std::uint32_t v = 0; v < count; ++v) {
          if (vfs[v] == nullptr) continue;
          OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Releasing virtual adapter %d\n", v);
          (void)VoskReleaseAdapter(vfs[v]);
        }
        // The list goes after the nodes fetched from it are released, and the VFs are switched off
        // only when no node uses them any more.
        VoskFreeAdapterList(&list);
        OxaDebugPrint(kDebugTest, " _VoskGenericTestIov: Disabling virtual functions in config space\n");
        (void)OxaEnableVirtualDevices(handle, count, FALSE);
      }
    }
  }
  OxaDebugPrint(kDebugTest, "_VoskGenericTestIov: returning code 0x%08x - %s\n", result, Text(result));
  return result;
}

// Checks the arguments and passes the call on to the routine registered for this node's family.
// Only the first VF is checked; vfs[1] is handed over as it is, so a routine that uses it must
// look at it itself.
OXA_STATUS _VoskTestIovMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t* stop) {
  if (node == nullptr || vfs == nullptr || stop == nullptr || vfs[0] == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_TestIovMailbox>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  return slot(node, vfs, stop);
}

// Sends from the first VF and polls the second. Both are reset at the start and stopped at the
// end, so any state a caller had set up on them is gone afterwards.
OXA_STATUS _VoskTestIovTwoVfTxRx(VOSK_ADAPTER_NODE* vf1, VOSK_ADAPTER_NODE* vf2, std::int32_t* stop) {
  (void)stop;
  if (vf1 == nullptr || vf2 == nullptr) return OXA_INVALID_PARAMETER;
  // Both allocations are tried before either is checked; if only one succeeds it is still freed at
  // the bottom.
  auto* sent = static_cast<std::uint8_t*>(OxaAllocateMemory(kFrameBufferSize, kSourceFile, __LINE__));
  auto* received = static_cast<std::uint8_t*>(OxaAllocateMemory(kFrameBufferSize, kSourceFile, __LINE__));
  // This status stands when either buffer is missing, because the block below is then skipped.
  OXA_STATUS result = NoResources();
  OxaDebugPrint(kDebugTest, "\nEntering _VoskTestIovTwoVfTxRx to test switch packet buffer\n");
  if (sent != nullptr && received != nullptr) {
    result = OXA_SUCCESS;
    OXA_ADAPTER_HANDLE from = vf1->AdapterHandle;
    OXA_ADAPTER_HANDLE to = vf2->AdapterHandle;
    (void)OxaResetAdapter(from);
    (void)OxaResetAdapter(to);
    char destination[13] = {};
    // The second VF's own address as destination is what makes the adapter's switch deliver the
    // frame there, so its node must already hold a valid MacAddress.
    AddressText(vf2->MacAddress, destination);
    const std::uint32_t length =
        VoskGeneratePacketOfType(vf1, destination, kFrameType, 0, kFrameSize, nullptr, 0, sent);
    (void)OxaSetTransmitUnit(from, TRUE);
    (void)OxaSetReceiveUnit(to, TRUE);
    // The receiver was enabled before this point, so the frame cannot arrive at a VF that is not
    // listening yet.
    OxaDebugPrint(kDebugTest, " _VoskTestIovTwoVfTxRx: Transmitting packet from VF1 to VF2\n");
    const OXA_STATUS sent_status = OxaTransmitDataAndConfirm(from, sent, length, kTransmitTimeoutMs, nullptr);
    // Cleared so that bytes left in fresh memory cannot take part in a match.
    std::memset(received, 0, kFrameBufferSize);
    if (sent_status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugTest, " _VoskTestIovTwoVfTxRx:Transmit failed code 0x%08x - %s\n", sent_status,
                    Text(sent_status));
      result = sent_status;
    } else {
      // Assumes failure until a matching frame turns up; running out of attempts leaves this value
      // in place.
      result = NotReceived();
      for (std::uint32_t attempt = 0; attempt < kReceiveAttempts; ++attempt) {
        // The wait comes before each poll, so giving up takes at least about 500 ms.
        OxaDelayMilliseconds(1);
        // Every attempt may take a whole frame of the sent length; only a
        // frame of exactly that length and those bytes is the one sent.
        std::uint32_t got = length;
        // A poll without a frame uses up an attempt just as an unrelated frame does.
        if (OxaReceiveData(to, received, &got, nullptr) != OXA_SUCCESS) continue;
        OxaDebugPrint(kDebugTest, " _VoskTestIovTwoVfTxRx:Packet received\n");
        // The length is tested first, so a shorter stray frame is rejected without comparing the
        // stale bytes behind its end.
        if (got == length && std::memcmp(sent, received, length) == 0) {
          OxaDebugPrint(kDebugTest, " _VoskTestIovTwoVfTxRx:Packet validated correctly.\n");
          result = OXA_SUCCESS;
          break;
        }
        OxaDebugPrint(kDebugTest,
                      " _VoskTestIovTwoVfTxRx:Packet failed validation. Will see if another packet exists.\n");
      }
    }
    (void)OxaStopAdapter(from);
    (void)OxaStopAdapter(to);
  }
  if (sent != nullptr) OxaFreeMemory(sent, kSourceFile, __LINE__);
  if (received != nullptr) OxaFreeMemory(received, kSourceFile, __LINE__);
  return result;
}
