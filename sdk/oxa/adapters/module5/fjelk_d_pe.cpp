// The 40G family's protocol-engine tests. The basic test brings the engine
// up, adds and removes ARP entry 0 and takes the engine down. The iWARP
// loopback test builds two queue pairs facing each other on the port,
// registers five regions for each, posts every receive on queue pair 2
// before any send on queue pair 1 (a send finding no receive would be
// lost), polls both CQs with a bound and compares what arrived with what
// was sent. Whatever a test took is given back in reverse order, also when
// a later step failed.
#include "sdk/oxa/adapters/module5/fjelk_d_pe.h"

#include <cstddef>

#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp_resources.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp_stag.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kPeSource[] = "fjelk_d_pe.cpp";
constexpr std::uint32_t kPeQueuePairs = 2;
constexpr std::uint32_t kPeRandomPattern = 1;
constexpr const char kPeDisabled[] = "Failed to initialize PE: Protocol Engine is disabled\n";

OXA_STATUS PeCouldNotInitialize() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6009, "OXA could not initialize adapter");
}

void PeFailure(const char* text) { (void)OxaDebugPrint(FJELK_DIAG_PE_DEBUG_FAILURE, "%s", text); }

void PeEnter(const char* name) { (void)OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", name); }

// What the loopback test holds while it runs; queue pair q (0 or 1) is the
// connection numbered q + 1.
struct PeLoopback {
  OXA_FJELK_IWARP_CONNECTION connection[kPeQueuePairs];
  OXA_FJELK_IWARP_RESOURCES resources[kPeQueuePairs];
  OXA_FJELK_STAG stags[kPeQueuePairs][FJELK_DIAG_PE_REGIONS];
  std::uint32_t registered[kPeQueuePairs];
  std::uint8_t* payloads;  // the five payloads, one after the other
  std::uint8_t* payload[FJELK_DIAG_PE_REGIONS];
  std::uint8_t received[FJELK_DIAG_PE_REGION_BYTES];
  std::uint8_t mac[6];
  bool engine_up;
};

void PeFillConnection(PeLoopback& t, std::uint32_t q) {
  OXA_FJELK_IWARP_CONNECTION& c = t.connection[q];
  c.local_mac = t.mac;
  c.arp_index = static_cast<std::uint16_t>(q + 1);
  c.local_ip = q == 0 ? FJELK_DIAG_PE_FIRST_IP : FJELK_DIAG_PE_SECOND_IP;
  c.remote_ip = q == 0 ? FJELK_DIAG_PE_SECOND_IP : FJELK_DIAG_PE_FIRST_IP;
  c.local_port = FJELK_DIAG_PE_PORT;
  c.remote_port = FJELK_DIAG_PE_PORT;
  c.qp_id = q + 1;
  c.cq_id = q + 1;
}

// Gives back what the test took, newest first: the regions of queue pair
// 2, then of queue pair 1, the two resource sets (a set whose creation
// failed half-way is freed for the parts it made: its ARP entry is the
// first part), the engine and the payload buffers. A failed free makes a
// passed test fail; the engine's release failing is only logged.
OXA_STATUS PeRelease(OXA_ADAPTER_HANDLE handle, PeLoopback& t, OXA_STATUS status) {
  static const char* const kStagFreeFailed[kPeQueuePairs] = {"Failed to free STag resources for queue #1\n",
                                                            "Failed to free STag resources for queue #2\n"};
  static const char* const kSetFreeFailed[kPeQueuePairs] = {"Failed to free iWARP resources for queue #1\n",
                                                           "Failed to free iWARP resources for queue #2\n"};
  for (std::uint32_t q = kPeQueuePairs; q-- > 0;) {
    while (t.registered[q] > 0) {
      if (_OxaFjelkFreePeSteeringTag(handle, &t.stags[q][t.registered[q] - 1]) != OXA_SUCCESS) {
        PeFailure(kStagFreeFailed[q]);
        if (status == OXA_SUCCESS) status = PeCouldNotInitialize();
      }
      --t.registered[q];
    }
  }
  for (std::uint32_t q = kPeQueuePairs; q-- > 0;) {
    if (t.resources[q].arp_index == 0) continue;
    if (_OxaFjelkFreeIwarpResources(handle, &t.resources[q]) != OXA_SUCCESS) {
      PeFailure(kSetFreeFailed[q]);
      if (status == OXA_SUCCESS) status = PeCouldNotInitialize();
    }
  }
  if (t.engine_up && _OxaFjelkReleaseProtocolEngine(handle) != OXA_SUCCESS) PeFailure("Failed to free PE\n");
  t.engine_up = false;
  OxaFreeMemory(t.payloads, kPeSource, __LINE__);
  t.payloads = nullptr;
  return status;
}

// Takes `count` completions from queue pair q's CQ in work-request order,
// each a success; an empty CQ is polled again after a wait, a bounded
// number of times per completion.
bool PePollCompletions(PeLoopback& t, std::uint32_t q, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) {
    SKARV_CQ_POLL_INFO info{};
    std::uint32_t polls = 0;
    while (_OxaFjelkGetWorkQueueCompletion(&t.resources[q], &info) != OXA_SUCCESS) {
      if (++polls > FJELK_DIAG_PE_POLLS) {
        (void)OxaDebugPrint(FJELK_DIAG_PE_DEBUG_FAILURE, "No completion of work request %u on queue #%u\n", k,
                            q + 1);
        return false;
      }
      OxaDelayMilliseconds(FJELK_DIAG_PE_POLL_WAIT_MS);
    }
    if (info.comp_status != 0 || info.wr_id != k) {
      (void)OxaDebugPrint(FJELK_DIAG_PE_DEBUG_FAILURE,
                          "Completion on queue #%u for work request %llu (expected %u): status %u, error 0x%x/0x%x\n",
                          q + 1, static_cast<unsigned long long>(info.wr_id), k, info.comp_status, info.major_err,
                          info.minor_err);
      return false;
    }
  }
  return true;
}

// The loopback's set-up: the engine, both resource sets, the payloads and
// the ten regions, queue pair 1's filled with random bytes. A failed step
// is logged; what came before it stays for the release.
OXA_STATUS PeBuild(OXA_ADAPTER_HANDLE handle, VOSK_ADAPTER_NODE* node, PeLoopback& t) {
  if (_OxaFjelkInitializeProtocolEngine(handle, 0, 1) != OXA_SUCCESS) {
    PeFailure(kPeDisabled);
    return PeCouldNotInitialize();
  }
  t.engine_up = true;
  static const char* const kSetFailed[kPeQueuePairs] = {"Failed to allocate iWARP resources for queue #1\n",
                                                       "Failed to allocate iWARP resources for queue #2\n"};
  for (std::uint32_t q = 0; q < kPeQueuePairs; ++q) {
    if (_OxaFjelkInitializeIwarpResources(handle, &t.connection[q], &t.resources[q]) != OXA_SUCCESS) {
      PeFailure(kSetFailed[q]);
      return PeCouldNotInitialize();
    }
  }
  t.payloads = static_cast<std::uint8_t*>(OxaAllocateMemory(FJELK_DIAG_PE_PAYLOAD_BYTES, kPeSource, __LINE__));
  if (t.payloads == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  for (std::uint32_t i = 0; i < FJELK_DIAG_PE_REGIONS; ++i)
    t.payload[i] = t.payloads + std::size_t{i} * FJELK_DIAG_PE_REGION_BYTES;
  for (std::uint32_t q = 0; q < kPeQueuePairs; ++q) {
    for (std::uint32_t i = 0; i < FJELK_DIAG_PE_REGIONS; ++i) {
      const std::uint32_t index = FJELK_DIAG_PE_FIRST_STAG + q * FJELK_DIAG_PE_REGIONS + i;
      if (_OxaFjelkRegisterPeSteeringTag(handle, &t.resources[q].pd, index, FJELK_DIAG_PE_REGION_BYTES, 0,
                                         &t.stags[q][i]) != OXA_SUCCESS) {
        // Both queue pairs' failures carry the first one's line.
        PeFailure("Failed to allocate STag resources for queue #1\n");
        return PeCouldNotInitialize();
      }
      ++t.registered[q];
      if (q != 0) continue;
      (void)_VoskFillPacketPayload(node, kPeRandomPattern, t.payload[i],
                                   static_cast<std::uint16_t>(FJELK_DIAG_PE_REGION_BYTES), nullptr, 0);
      (void)OxaCopyToMappedMemory(t.stags[q][i].buffer, t.payload[i], FJELK_DIAG_PE_REGION_BYTES);
    }
  }
  return OXA_SUCCESS;
}

// The receives on queue pair 2, the sends on queue pair 1, both CQs
// polled, then each of queue pair 2's regions against its payload.
OXA_STATUS PeRun(PeLoopback& t) {
  OXA_FJELK_IWARP_RESOURCES& first = t.resources[0];
  OXA_FJELK_IWARP_RESOURCES& second = t.resources[1];
  for (std::uint32_t i = 0; i < FJELK_DIAG_PE_REGIONS; ++i) {
    if (_OxaFjelkPostWorkRequestToIwarpReceiveQueue(&t.stags[1][i], &second, i) != OXA_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_PE_DEBUG_FAILURE, "Failed to post receive work request %u on queue #2\n", i);
      return PeCouldNotInitialize();
    }
  }
  for (std::uint32_t i = 0; i < FJELK_DIAG_PE_REGIONS; ++i) {
    if (_OxaFjelkPostWorkRequestToIwarpSendQueue(&t.stags[0][i], &first, i) != OXA_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_PE_DEBUG_FAILURE, "Failed to post send work request %u on queue #1\n", i);
      return PeCouldNotInitialize();
    }
  }
  if (!PePollCompletions(t, 0, FJELK_DIAG_PE_REGIONS) || !PePollCompletions(t, 1, FJELK_DIAG_PE_REGIONS))
    return PeCouldNotInitialize();
  for (std::uint32_t i = 0; i < FJELK_DIAG_PE_REGIONS; ++i) {
    (void)OxaCopyFromMappedMemory(t.received, t.stags[1][i].buffer, FJELK_DIAG_PE_REGION_BYTES);
    for (std::uint32_t b = 0; b < FJELK_DIAG_PE_REGION_BYTES; ++b) {
      if (t.received[b] == t.payload[i][b]) continue;
      (void)OxaDebugPrint(FJELK_DIAG_PE_DEBUG_FAILURE,
                          "Region %u of queue #2 differs from its payload at byte %u: 0x%02x, expected 0x%02x\n", i,
                          b, t.received[b], t.payload[i][b]);
      return PeCouldNotInitialize();
    }
  }
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _VoskFjelkPreconfiguredPeBasicTest(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  PeEnter("_VoskFjelkPreconfiguredPeBasicTest");
  if (handle == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (_OxaFjelkInitializeProtocolEngine(handle, 0, 1) != OXA_SUCCESS) {
    PeFailure(kPeDisabled);
    return PeCouldNotInitialize();
  }
  const char* failure = nullptr;
  if (OxaReadAdapterMacAddress(handle, node->MacAddress) != OXA_SUCCESS) {
    failure = "Failed to read MAC address\n";
  } else if (_OxaFjelkManagePeArpTable(handle, node->MacAddress, 0) != OXA_SUCCESS) {
    failure = kPeDisabled;
  } else if (_OxaFjelkManagePeArpTable(handle, nullptr, 0) != OXA_SUCCESS) {
    failure = "Manage ARP Table failed to remove entry\n";
  }
  if (failure != nullptr) PeFailure(failure);
  // The engine goes down after a failure too.
  if (_OxaFjelkReleaseProtocolEngine(handle) != OXA_SUCCESS) {
    failure = "Failed to free PE\n";
    PeFailure(failure);
  }
  return failure == nullptr ? OXA_SUCCESS : PeCouldNotInitialize();
}

OXA_STATUS _VoskFjelkPreconfiguredIwarpLoopbackTest(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  PeEnter("_VoskFjelkPreconfiguredIwarpLoopbackTest");
  if (handle == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  auto* t = static_cast<PeLoopback*>(OxaAllocateMemory(sizeof(PeLoopback), kPeSource, __LINE__));
  if (t == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  for (std::uint32_t q = 0; q < kPeQueuePairs; ++q) PeFillConnection(*t, q);
  OXA_STATUS status = OXA_SUCCESS;
  if (OxaReadAdapterMacAddress(handle, t->mac) != OXA_SUCCESS) {
    PeFailure("Failed to read MAC address\n");
    status = PeCouldNotInitialize();
  } else {
    status = PeBuild(handle, node, *t);
    if (status == OXA_SUCCESS) status = PeRun(*t);
    status = PeRelease(handle, *t, status);
  }
  OxaFreeMemory(t, kPeSource, __LINE__);
  return status;
}
