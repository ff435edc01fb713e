// Adapter list and adapter nodes of the diagnostics library.
#include "diagnostics/src/voskapi.h"

#include <array>
#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Handed to the allocator with a line number on each allocation and free made through the two
// helpers below.
constexpr const char* kSourceFile = "voskapi";

// The installed allow-list of the bus scan.
const VOSK_ADAPTER_FILTER_ENTRY* g_filter_rows = nullptr;
// Rows and count are set and cleared together. The rows are not copied, so the caller's array must
// outlive the installed filter.
std::uint32_t g_filter_count = 0;

// The multi-adapter transmit/receive list.
VOSK_MULTI_ADAPTER_ENTRY g_multi_adapter_rows[VOSK_MULTI_ADAPTER_ROWS];
// Rows below this count are in use, and it is also the index the next added entry goes to.
std::uint32_t g_multi_adapter_count = 0;

// The hooks in module order 0, 1, 2, 3, 4, 5, 6, 7, 9 (module 8 has none).
// The first that answers 0 wins.
constexpr std::array<VOSK_MODULE_HOOK, 9> kModuleHooks{
    _VoskTolvaSetupFunctionTable, _VoskPernikSetupFunctionTable, _VoskKavraSetupFunctionTable,
    _VoskVarnSetupFunctionTable,  _VoskDunmoSetupFunctionTable,  _VoskFjelkSetupFunctionTable,
    _VoskSwivSetupFunctionTable,  _VoskNorlSetupFunctionTable,   _VoskYeltSetupFunctionTable};

// A hook a test puts before the module hooks; null in production.
VOSK_MODULE_HOOK g_test_module_hook = nullptr;

// Both list generators build this status before they scan and return it only when the list ends up
// empty.
OXA_STATUS AdapterListNotGenerated() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7016,
                     "Adapter list was not generated");
}

// The size is cut to 32 bits here, which is why the two list generators bound their device count
// before multiplying it by the record size.
void* Allocate(std::size_t size, std::int32_t line) {
  return OxaAllocateMemory(static_cast<std::uint32_t>(size), kSourceFile, line);
}

// Callers also pass null, for example the location array after a failed allocation, so the call
// below has to accept it.
void Free(void* pointer, std::int32_t line) { OxaFreeMemory(pointer, kSourceFile, line); }

// Frees what the node owns besides its adapter handle, clearing each pointer.
void FreeNodeBuffers(VOSK_ADAPTER_NODE* node) {
  Free(node->PacketHeaderStack, __LINE__);
  node->PacketHeaderStack = nullptr;
  Free(node->RxQueues, __LINE__);
  node->RxQueues = nullptr;
  // Reset together with the array, so that a loop bounded by the count never walks freed entries.
  node->RxQueueCount = 0;
}

// Closes the node's adapter and frees its family context; the adapter layer's status.
OXA_STATUS CloseNode(VOSK_ADAPTER_NODE* node) {
  Free(node->FamilyContext, __LINE__);
  node->FamilyContext = nullptr;
  const OXA_STATUS status = OxaReleaseAdapter(node->AdapterHandle);
  // Cleared whatever the release answered: after this the node counts as closed, even when an
  // error status is returned.
  node->AdapterHandle = nullptr;
  return status;
}

// Whether the function passes the filter mode.
bool IsAccepted(VOSK_SCAN_FILTER filter, OXA_DEVICE_LOCATION* location,
                const OXA_DEVICE_INFO& info) {
  switch (filter) {
    case VOSK_SCAN_ALL_FUNCTIONS:
      return true;
    case VOSK_SCAN_NETWORK_CLASS:
      return info.Class == VOSK_NETWORK_CONTROLLER_CLASS;
    case VOSK_SCAN_SUPPORTED_BY_FAMILY: {
      // The status of the conversion is dropped, so the ids start zeroed and the module lookup
      // gets defined input even if nothing is written to them.
      OXA_PCI_IDS ids{};
      (void)OxaGetPciIdsFromDeviceInfo(&info, &ids);
      return _OxaFindModuleForDeviceIds(&ids, nullptr) != FALSE;
    }
    case VOSK_SCAN_SPECIAL_DEVICE_ID_RANGE:
      return _OxaIsDeviceIdInSpecialRange(location) != FALSE;
    // An unknown mode accepts nothing, so a scan with it ends in the "not generated" status.
    default:
      return false;
  }
}

// Only the row side can hold the wildcard. A row with a vendor id and VOSK_FILTER_ANY in the other
// three fields admits every function of that vendor.
bool FieldMatches(std::uint16_t row, std::uint16_t value) {
  return row == VOSK_FILTER_ANY || row == value;
}

// Whether the installed allow-list admits the function (always, when none is installed).
bool IsAllowed(const OXA_DEVICE_INFO& info) {
  if (g_filter_rows == nullptr || g_filter_count == 0) return true;
  for (std::uint32_t i = 0; i < g_filter_count; ++i) {
    const VOSK_ADAPTER_FILTER_ENTRY& row = g_filter_rows[i];
    // All four fields must match within one row; the rows themselves are alternatives, and the
    // first match ends the search.
    if (FieldMatches(row.VendorId, info.VendorId) && FieldMatches(row.DeviceId, info.DeviceId) &&
        FieldMatches(row.SubsystemVendorId, info.SubsystemVendorId) &&
        FieldMatches(row.SubsystemId, info.SubsystemId)) {
      return true;
    }
  }
  return false;
}

// Copies the node into a new element linked at the end of the list; null when
// the element cannot be allocated. The adapter of an open node is pointed at
// its new home, so that its user context never names the scratch node.
VOSK_ADAPTER_LIST_ELEMENT* Append(VOSK_ADAPTER_LIST_ELEMENT** list, const VOSK_ADAPTER_NODE* node) {
  auto* element =
      static_cast<VOSK_ADAPTER_LIST_ELEMENT*>(Allocate(sizeof(VOSK_ADAPTER_LIST_ELEMENT), __LINE__));
  if (element == nullptr) return nullptr;
  // A flat copy: source and element now hold the same handle and buffer pointers, so only one of
  // the two may release them.
  std::memcpy(&element->Node, node, sizeof(VOSK_ADAPTER_NODE));
  element->Next = nullptr;
  if (element->Node.AdapterHandle != nullptr) {
    OxaSetAdapterUserContext(element->Node.AdapterHandle,
                             reinterpret_cast<std::uint64_t>(&element->Node));
  }
  // Walking the address of each link rather than the elements makes an empty list and a list's
  // tail the same case.
  VOSK_ADAPTER_LIST_ELEMENT** link = list;
  while (*link != nullptr) link = &(*link)->Next;
  *link = element;
  return element;
}

// 1 when a comes strictly before b, 2 when after, 0 when their addresses are equal.
int CompareLocations(const VOSK_ADAPTER_NODE& a, const VOSK_ADAPTER_NODE& b) {
  const std::uint32_t wa = a.Location.LocationWord;
  const std::uint32_t wb = b.Location.LocationWord;
  // Keys run from most to least significant, and the first difference decides. Bus 3 device 0
  // against bus 2 device 5 in the same segment gives 2, since the device numbers are never
  // reached.
  const std::uint32_t keys_a[] = {OxaLocationSegment(wa), OxaLocationBus(wa),
                                  OxaLocationDevice(wa), OxaLocationFunction(wa)};
  const std::uint32_t keys_b[] = {OxaLocationSegment(wb), OxaLocationBus(wb),
                                  OxaLocationDevice(wb), OxaLocationFunction(wb)};
  for (int i = 0; i < 4; ++i) {
    if (keys_a[i] < keys_b[i]) return 1;
    if (keys_a[i] > keys_b[i]) return 2;
  }
  return 0;
}

// Stable insertion sort: each element of the unsorted part moves in front of
// the first sorted element it comes strictly before; otherwise it stays and
// ends the sorted part.
void SortList(VOSK_ADAPTER_LIST_ELEMENT** list) {
  if (*list == nullptr) return;
  // Everything from the head up to and including this element is in order; everything after it is
  // still to be placed.
  VOSK_ADAPTER_LIST_ELEMENT* sorted_end = *list;
  while (sorted_end->Next != nullptr) {
    VOSK_ADAPTER_LIST_ELEMENT* candidate = sorted_end->Next;
    VOSK_ADAPTER_LIST_ELEMENT** link = list;
    // Equal locations are passed over, because only the answer 1 stops the walk. This is what
    // keeps the sort stable.
    while (*link != candidate && CompareLocations(candidate->Node, (*link)->Node) != 1) {
      link = &(*link)->Next;
    }
    if (*link == candidate) {
      sorted_end = candidate;
      continue;
    }
    // The candidate's successor must be saved into the sorted end before the next line overwrites
    // it, or the rest of the list would be lost. The sorted end itself stays the same, as the
    // candidate lands in front of it.
    sorted_end->Next = candidate->Next;
    candidate->Next = *link;
    *link = candidate;
  }
}

// Builds a node for one location in a scratch node and appends a copy; the
// element, or null when memory is short (an adapter opened for it is then
// closed again, so nothing keeps it open).
VOSK_ADAPTER_LIST_ELEMENT* BuildAndAppend(VOSK_ADAPTER_LIST_ELEMENT** list,
                                          const OXA_DEVICE_LOCATION& location,
                                          const void* device_data, std::uint8_t initialize,
                                          std::uint32_t init_flags) {
  auto* scratch = static_cast<VOSK_ADAPTER_NODE*>(Allocate(sizeof(VOSK_ADAPTER_NODE), __LINE__));
  if (scratch == nullptr) return nullptr;
  (void)_VoskInitializeAdapterNode(location, device_data, initialize, init_flags, scratch);
  // The initialisation's status is dropped, so a function that could not be opened is still
  // listed, with a null handle.
  VOSK_ADAPTER_LIST_ELEMENT* element = Append(list, scratch);
  // With no element made, the scratch node holds the only copy of the handle and buffers, so they
  // have to be released through it before it is freed.
  if (element == nullptr && scratch->AdapterHandle != nullptr) (void)VoskReleaseAdapter(scratch);
  // The element owns what the scratch node's pointers refer to.
  Free(scratch, __LINE__);
  return element;
}

// What the node initialisation opens the adapter with.
enum class OpenFrom { kDeviceInfo, kConfigurationHeader };

}  // namespace

OXA_ADAPTER_HANDLE VoskGetAdapterHandle(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : node->AdapterHandle;
}

std::uint8_t* VoskGetAdapterMacAddress(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : node->MacAddress;
}

// The result points into the node itself, so it is usable only as long as the node is.
VOSK_NODE_STATISTICS* VoskGetAdapterStatistics(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : &node->Statistics;
}

void* VoskGetFamilyContext(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : node->FamilyContext;
}

OXA_DEVICE_LOCATION* VoskGetAdapterLocation(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : &node->Location;
}

VOSK_DEVICE_DATA* VoskGetAdapterDeviceInfo(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : &node->DeviceData;
}

// Zero stands both for a null node and for a node initialised without flags.
std::uint32_t VoskGetAdapterInitFlags(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? 0 : node->InitFlags;
}

VOSK_TEST_STATE VoskGetTestState(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? 0 : node->TestState;
}

// The node must not be null: this getter has no null answer.
OXA_LINK_STATE* VoskGetAdapterLinkState(VOSK_ADAPTER_NODE* node) { return &node->LinkState; }

VOSK_CORRUPTED_PACKET* VoskGetCorruptedPacket(VOSK_ADAPTER_NODE* node) {
  // Initialisation zeroes the record when it opens the adapter, so a freshly opened node answers
  // null until a packet is marked as stored.
  if (node == nullptr || node->CorruptedPacket.Stored != 1) return nullptr;
  return &node->CorruptedPacket;
}

OXA_STATUS VoskGenerateAdapterList(VOSK_SCAN_FILTER filter, std::uint8_t initialize,
                                   VOSK_ADAPTER_LIST_ELEMENT** list) {
  if (list == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS not_generated = AdapterListNotGenerated();
  // A list passed in from an earlier scan is released first, which closes its open adapters; node
  // pointers taken from it are invalid afterwards.
  if (*list != nullptr) VoskFreeAdapterList(list);

  const std::uint32_t device_count = OxaGetDeviceCount();
  // A count whose array would not fit the allocator's 32-bit size is refused.
  if (device_count != 0 && device_count <= UINT32_MAX / sizeof(OXA_DEVICE_LOCATION)) {
    auto* locations = static_cast<OXA_DEVICE_LOCATION*>(
        Allocate(sizeof(OXA_DEVICE_LOCATION) * device_count, __LINE__));
    // Goes into the call as the array's capacity and comes back as the number of entries.
    std::uint32_t listed = device_count;
    if (locations == nullptr) {
      OxaDebugPrint(VOSK_DEBUG_BUS_SCAN, "Unable to allocate memory for scanning the bus\n");
    } else if (_OxaGetDeviceList(locations, &listed) != OXA_SUCCESS) {
      OxaDebugPrint(VOSK_DEBUG_BUS_SCAN, "Unable to scan the bus\n");
    } else {
      // The reported number may exceed what was allocated for; without this limit the loop would
      // read past the array.
      if (listed > device_count) listed = device_count;
      for (std::uint32_t i = 0; i < listed; ++i) {
        OXA_DEVICE_INFO info{};
        const OXA_STATUS status = OxaGetDeviceInformation(&locations[i], &info);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(VOSK_DEBUG_BUS_SCAN, "OxaGetDeviceInformation failed %x!\n", status);
          // One unreadable function is left out and the scan goes on.
          continue;
        }
        // The filter mode and the installed allow-list must both admit the function. Accepted ones
        // are built with no init flags, so even an opened node gets no MAC address read and no
        // receive queue array.
        if (!IsAccepted(filter, &locations[i], info) || !IsAllowed(info)) continue;

        (void)BuildAndAppend(list, locations[i], &info, initialize, 0);
      }
    }
    Free(locations, __LINE__);
  } else if (device_count != 0) {
    OxaDebugPrint(VOSK_DEBUG_BUS_SCAN, "Unable to allocate memory for scanning the bus\n");
  }

  // Success depends only on the list having an element. A scan that worked but whose functions
  // were all filtered out returns the error too.
  if (*list == nullptr) return not_generated;
  // Elements were appended in scan order; sorting makes an index for VoskGetAdapterFromList follow
  // the segment, bus, device and function order.
  SortList(list);
  return OXA_SUCCESS;
}

// Affects later calls of VoskGenerateAdapterList only. The virtual function list and the functions
// adding a single adapter do not consult the allow-list.
std::uint32_t VoskSetAdapterFilter(const VOSK_ADAPTER_FILTER_ENTRY* rows, std::uint32_t count) {
  // A null list or an empty one would leave the scan reading rows that are not there.
  if (rows == nullptr || count == 0) return OXA_INVALID_PARAMETER;
  if (rows == g_filter_rows || count == g_filter_count) return OXA_INVALID_PARAMETER;
  g_filter_rows = rows;
  g_filter_count = count;
  return OXA_SUCCESS;
}

// From here on IsAllowed admits every function again, and the caller's row array is no longer
// referenced.
std::uint32_t VoskClearAdapterFilter() {
  g_filter_rows = nullptr;
  g_filter_count = 0;
  return OXA_SUCCESS;
}

VOSK_ADAPTER_NODE* VoskGetAdapterFromList(VOSK_ADAPTER_LIST_ELEMENT* list, std::int32_t index) {
  if (index < 0) return nullptr;
  // The index counts down with each step. In a list of three, index 2 reaches zero at the third
  // element, while index 3 runs off the end and gives null.
  for (VOSK_ADAPTER_LIST_ELEMENT* e = list; e != nullptr; e = e->Next, --index) {
    if (index == 0) return &e->Node;
  }
  return nullptr;
}

std::uint32_t VoskGetAdapterCount(VOSK_ADAPTER_LIST_ELEMENT* list) {
  std::uint32_t count = 0;
  for (VOSK_ADAPTER_LIST_ELEMENT* e = list; e != nullptr; e = e->Next) ++count;
  return count;
}

void VoskFreeAdapterList(VOSK_ADAPTER_LIST_ELEMENT** list) {
  if (list == nullptr) return;
  VOSK_ADAPTER_LIST_ELEMENT* e = *list;
  while (e != nullptr) {
    // The link must be read before the element is freed.
    VOSK_ADAPTER_LIST_ELEMENT* next = e->Next;
    // Initialisation allocates the family context, header stack and queue array only after a
    // successful open, so a node without a handle skips the release.
    if (e->Node.AdapterHandle != nullptr) (void)VoskReleaseAdapter(&e->Node);
    Free(e, __LINE__);
    e = next;
  }
  *list = nullptr;
}

// A null handle matches the first node that is not open.
VOSK_ADAPTER_NODE* VoskFindAdapterByHandle(OXA_ADAPTER_HANDLE handle,
                                           VOSK_ADAPTER_LIST_ELEMENT* list) {
  for (VOSK_ADAPTER_LIST_ELEMENT* e = list; e != nullptr; e = e->Next) {
    if (e->Node.AdapterHandle == handle) return &e->Node;
  }
  return nullptr;
}

// Works in two stages: it records flags, location and device description, and then, only when
// initialize is 1, opens the adapter and prepares it for tests. The order of the second stage
// matters: the function table must be filled before its slots are called.
OXA_STATUS _VoskInitializeAdapterNode(OXA_DEVICE_LOCATION location, const void* device_data,
                                      std::uint8_t initialize, std::uint32_t init_flags,
                                      VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  node->InitFlags = init_flags;
  static constexpr std::uint8_t kZeroPrefix[8] = {};
  // A location whose first eight bytes are zero counts as not given, and the node keeps the one it
  // has.
  if (std::memcmp(&location, kZeroPrefix, sizeof(kZeroPrefix)) != 0) node->Location = location;

  OpenFrom open_from;
  if (device_data != nullptr) {
    const auto* record = static_cast<const OXA_DEVICE_INFO*>(device_data);
    // The untyped data is either a device record or a raw configuration header, and this check
    // tells them apart. A record also fills the header form by conversion; a raw header fills only
    // the header form.
    if (OxaIsDeviceInfoExtended(record)) {
      std::memcpy(&node->DeviceData.DeviceInfo, record, sizeof(OXA_DEVICE_INFO));
      (void)OxaConvertDeviceInfoToPciHeader(&node->DeviceData.DeviceInfo,
                                            node->DeviceData.ConfigurationHeader);
      open_from = OpenFrom::kDeviceInfo;
    } else {
      std::memcpy(node->DeviceData.ConfigurationHeader, device_data,
                  VOSK_CONFIGURATION_HEADER_SIZE);
      open_from = OpenFrom::kConfigurationHeader;
    }
  } else {
    // Without data, as when VoskInitializeAdapter calls, the description stored earlier is used
    // and the kind of location picks which form to open with.
    open_from = OxaIsOsInstanceLocation(&node->Location) ? OpenFrom::kDeviceInfo
                                                         : OpenFrom::kConfigurationHeader;
  }
  // Any value other than 1 stops after recording. VoskCreateAdapterNode relies on this to describe
  // a device without opening it.
  if (initialize != 1) return OXA_SUCCESS;

  OxaDebugPrint(VOSK_DEBUG_ADAPTER_INIT, "VOSK Initializing adapter\n");
  if (node->AdapterHandle != nullptr) {
    OxaDebugPrint(VOSK_DEBUG_ADAPTER_INIT, "Adapter needs to be released first\n");
    // What the node allocated for its previous opening goes with it; the new
    // opening allocates afresh.
    (void)CloseNode(node);
    FreeNodeBuffers(node);
  }

  // The open call gets a copy, so whatever it writes there cannot change the node's own location.
  OXA_DEVICE_LOCATION open_location = node->Location;
  // Both forms go through the same parameter; the raw header is only cast to the record type, not
  // converted.
  auto* open_data = open_from == OpenFrom::kDeviceInfo
                        ? &node->DeviceData.DeviceInfo
                        : reinterpret_cast<OXA_DEVICE_INFO*>(node->DeviceData.ConfigurationHeader);
  const OXA_STATUS status =
      OxaInitializeAdapter(&open_location, open_data, &node->AdapterHandle, init_flags);
  OxaDebugPrint(VOSK_DEBUG_ADAPTER_INIT, "OxaInitializeAdapter returns %x\n", status);
  if (status != OXA_SUCCESS) {
    // The adapter layer may leave a valid handle behind on failure; give its
    // slot back so that a failed open holds nothing.
    if (node->AdapterHandle != nullptr) (void)OxaReleaseAdapter(node->AdapterHandle);
    node->AdapterHandle = nullptr;
    return status;
  }
  // The adapter now refers to the node by address. Code that copies an open node elsewhere must
  // set this again, as Append does.
  OxaSetAdapterUserContext(node->AdapterHandle, reinterpret_cast<std::uint64_t>(node));

  // An incomplete table is no reason to refuse the node: its tests answer
  // "not implemented".
  (void)_VoskSetupFunctionTable(node);
  // The table is zeroed before the module hooks fill it, so a slot nobody filled reads as null and
  // is skipped.
  auto create_context = reinterpret_cast<VOSK_CREATE_FAMILY_CONTEXT>(
      node->TestFunctions.Slots[VOSK_SLOT_CreateFamilyContext]);
  if (create_context != nullptr) (void)create_context(node);

  if ((init_flags & (VOSK_INIT_FLAG_EEPROM | VOSK_INIT_FLAG_TXRX)) != 0) {
    OxaDebugPrint(VOSK_DEBUG_ADAPTER_INIT, "Reading MAC address\n");
    (void)OxaReadAdapterMacAddress(node->AdapterHandle, node->MacAddress);
  }

  (void)VoskUnregisterTestCallback(node);
  // Clears the stored mark as well, so a packet kept from an earlier opening is not offered again.
  std::memset(&node->CorruptedPacket, 0, sizeof(node->CorruptedPacket));

  if ((init_flags & VOSK_INIT_FLAG_TXRX) != 0) {
    _VoskShuffleRandomTable(node, true);
    // A node without a stack builds no packets; that is no reason to refuse it.
    (void)_VoskAllocatePacketHeaderStack(node);
    const std::uint32_t queues = OxaGetRxQueueCount(node->AdapterHandle);
    if (queues != 0) {
      node->RxQueues = static_cast<VOSK_RX_QUEUE_ENTRY*>(
          Allocate(sizeof(VOSK_RX_QUEUE_ENTRY) * static_cast<std::size_t>(queues), __LINE__));
      // The count is set only when the array exists, so a failed allocation leaves the node with
      // no queues rather than a count without storage.
      if (node->RxQueues != nullptr) node->RxQueueCount = queues;
    }
  }

  // Cleared before the loopback selection runs, so that anything the selection records here is
  // kept.
  std::memset(&node->LinkState, 0, sizeof(node->LinkState));
  auto select_loopback = reinterpret_cast<VOSK_SELECT_DEFAULT_LOOPBACK_MODE>(
      node->TestFunctions.Slots[VOSK_SLOT_SelectDefaultLoopbackMode]);
  // The selection's status becomes the result. If it fails, the node still stays open with its
  // handle, unlike after a failed open.
  if (select_loopback != nullptr) return select_loopback(node, init_flags);
  return OXA_SUCCESS;
}

OXA_STATUS VoskInitializeAdapter(std::uint32_t init_flags, VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Passes the node's own location and no device data, so the node must already hold a
  // description, for example from VoskCreateAdapterNode or a list. An adapter that is already open
  // is closed and opened again.
  return _VoskInitializeAdapterNode(node->Location, nullptr, 1, init_flags, node);
}

// Frees what the node holds but not the node, which remains the caller's.
std::uint32_t VoskReleaseAdapter(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CloseNode(node);
  FreeNodeBuffers(node);
  (void)_VoskFreeRegisterScript(node);
  // Any release error is folded into one code, and the buffers are gone by then in either case.
  return status == OXA_SUCCESS ? OXA_SUCCESS : OXA_INVALID_PARAMETER;
}

OXA_STATUS _VoskSetupFunctionTable(VOSK_ADAPTER_NODE* node) {
  // Cleared once ahead of all hooks, so that no slot survives from an earlier setup.
  std::memset(&node->TestFunctions, 0, sizeof(node->TestFunctions));
  // A test hook that does not answer success falls through to the module hooks instead of ending
  // the search.
  if (g_test_module_hook != nullptr && g_test_module_hook(&node->Location, node) == OXA_SUCCESS) {
    return OXA_SUCCESS;
  }
  for (VOSK_MODULE_HOOK hook : kModuleHooks) {
    if (hook(&node->Location, node) == OXA_SUCCESS) return OXA_SUCCESS;
  }
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6006,
                     "Function table init failure");
}

// The previous hook is returned so that a test can put it back when it is done.
VOSK_MODULE_HOOK _VoskSetTestModuleHook(VOSK_MODULE_HOOK hook) {
  const VOSK_MODULE_HOOK previous = g_test_module_hook;
  g_test_module_hook = hook;
  return previous;
}

std::uint32_t VoskAddMultiAdapterEntry(VOSK_ADAPTER_NODE* node, const std::uint8_t* mac_address,
                                       std::uint32_t value) {
  if (node == nullptr || mac_address == nullptr) return OXA_INVALID_PARAMETER;
  // Checked before the count is used as an index, so a full list is left unchanged.
  if (g_multi_adapter_count >= VOSK_MULTI_ADAPTER_ROWS) {
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x600D,
                       "Multi adapter tx/rx list is full");
  }
  VOSK_MULTI_ADAPTER_ENTRY& row = g_multi_adapter_rows[g_multi_adapter_count];
  // Only the pointer is stored, while the address bytes are copied: the node must outlive its row.
  // Nothing looks for duplicates, so adding a node twice takes two rows.
  row.Node = node;
  std::memcpy(row.MacAddress, mac_address, sizeof(row.MacAddress));
  row.Value = value;
  row.Reserved = 0;
  ++g_multi_adapter_count;
  return OXA_SUCCESS;
}

// Clears all rows, not just those in use, so that no old node pointer stays behind. The nodes
// themselves are neither closed nor freed.
std::uint32_t VoskClearMultiAdapterList() {
  for (VOSK_MULTI_ADAPTER_ENTRY& row : g_multi_adapter_rows) {
    row.Node = nullptr;
    std::memset(row.MacAddress, 0, sizeof(row.MacAddress));
    row.Value = 0;
  }
  g_multi_adapter_count = 0;
  return OXA_SUCCESS;
}

// This is the shared array itself, not a copy; only the first VoskGetMultiAdapterCount rows hold
// entries.
VOSK_MULTI_ADAPTER_ENTRY* VoskGetMultiAdapterList() { return g_multi_adapter_rows; }

std::uint32_t VoskGetMultiAdapterCount() { return g_multi_adapter_count; }

// Adds one adapter at the end of the list without sorting it. The element belongs to the list and
// is released with it.
VOSK_ADAPTER_LIST_ELEMENT* VoskAddAdapterToList(VOSK_ADAPTER_LIST_ELEMENT** list,
                                                const OXA_DEVICE_LOCATION* location,
                                                const std::uint8_t* configuration_header,
                                                std::uint8_t initialize, std::uint32_t init_flags) {
  if (list == nullptr || location == nullptr) return nullptr;
  // Kept as 32-bit words because the configuration read counts words, hence the division by 4.
  std::uint32_t header[VOSK_CONFIGURATION_HEADER_SIZE / 4] = {};
  if (configuration_header != nullptr) {
    std::memcpy(header, configuration_header, sizeof header);
  } else if (OxaReadPciConfigSpace(location, header, VOSK_CONFIGURATION_HEADER_SIZE / 4) !=
             OXA_SUCCESS) {
    // A node described by an unread header would be opened on nothing.
    return nullptr;
  }
  VOSK_ADAPTER_LIST_ELEMENT* element = BuildAndAppend(list, *location, header, initialize,
                                                      init_flags);
  if (element != nullptr) {
    // Writes the raw header once more, so the element keeps exactly these bytes whichever form the
    // initialisation took the data for.
    std::memcpy(element->Node.DeviceData.ConfigurationHeader, header, sizeof header);
  }
  return element;
}

// The counterpart of VoskAddAdapterToList for a device record: the record is taken from the caller
// or, when null, queried by location.
VOSK_ADAPTER_LIST_ELEMENT* VoskAddAdapterToListFromDeviceInfo(
    VOSK_ADAPTER_LIST_ELEMENT** list, const OXA_DEVICE_LOCATION* location,
    const OXA_DEVICE_INFO* device_info, std::uint8_t initialize, std::uint32_t init_flags) {
  if (list == nullptr || location == nullptr) return nullptr;
  OXA_DEVICE_INFO info{};
  if (device_info != nullptr) {
    info = *device_info;
  } else {
    OXA_DEVICE_LOCATION copy = *location;
    // A node described by an unread record would be opened on nothing.
    if (OxaGetDeviceInformation(&copy, &info) != OXA_SUCCESS) return nullptr;
  }
  VOSK_ADAPTER_LIST_ELEMENT* element = BuildAndAppend(list, *location, &info, initialize,
                                                      init_flags);
  if (element != nullptr) {
    // Both forms are stored again from the same record, so the header and the record in the
    // element describe the same device however the initialisation read the data.
    VOSK_DEVICE_DATA& data = element->Node.DeviceData;
    (void)OxaConvertDeviceInfoToPciHeader(&info, data.ConfigurationHeader);
    data.DeviceInfo = info;
  }
  return element;
}

std::uint32_t VoskCreateAdapterNode(const OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  if (location == nullptr || node == nullptr) return OXA_INVALID_PARAMETER;
  // Wipes everything the node held, including a handle, so an open node must be released before it
  // is passed in. If a later step fails before recording, the node is left zeroed.
  std::memset(node, 0, sizeof *node);
  OXA_DEVICE_LOCATION copy = *location;
  // The kind of location decides the source: a device record for an OS instance location, the
  // configuration header for any other.
  if (OxaIsOsInstanceLocation(&copy)) {
    auto* info = static_cast<OXA_DEVICE_INFO*>(Allocate(sizeof(OXA_DEVICE_INFO), __LINE__));
    if (info == nullptr) return OXA_INVALID_PARAMETER;
    OXA_STATUS status = OxaGetDeviceInformation(&copy, info);
    // With initialize 0 the data is only copied into the node, so the temporary record can be
    // freed right after.
    if (status == OXA_SUCCESS) status = _VoskInitializeAdapterNode(copy, info, 0, 0, node);
    Free(info, __LINE__);
    return status;
  }
  auto* header = static_cast<std::uint32_t*>(Allocate(VOSK_CONFIGURATION_HEADER_SIZE, __LINE__));
  if (header == nullptr) return OXA_INVALID_PARAMETER;
  // The length is given in 32-bit words, while the allocation above is in bytes.
  OXA_STATUS status = OxaReadPciConfigSpace(&copy, header, VOSK_CONFIGURATION_HEADER_SIZE / 4);
  if (status == OXA_SUCCESS) status = _VoskInitializeAdapterNode(copy, header, 0, 0, node);
  Free(header, __LINE__);
  return status;
}

OXA_STATUS VoskGenerateVfAdapterList(OXA_ADAPTER_HANDLE handle, VOSK_ADAPTER_LIST_ELEMENT** list) {
  if (list == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS not_generated = AdapterListNotGenerated();
  if (*list != nullptr) VoskFreeAdapterList(list);

  // The count query may answer "buffer too small" while giving the count.
  std::uint32_t count = 0;
  // The list is fetched in two calls: this one, without an array, asks for the count, and the
  // second one fills an array of that size.
  const OXA_STATUS count_status = OxaGetVirtualDeviceList(handle, nullptr, &count);
  OXA_DEVICE_LOCATION* locations = nullptr;
  if (count != 0 && count <= UINT32_MAX / sizeof(OXA_DEVICE_LOCATION)) {
    locations = static_cast<OXA_DEVICE_LOCATION*>(
        Allocate(sizeof(OXA_DEVICE_LOCATION) * count, __LINE__));
  }
  std::uint32_t listed = count;
  if (locations == nullptr ||
      OxaGetVirtualDeviceList(handle, locations, &listed) != OXA_SUCCESS) {
    // An adapter that reports no virtual functions with a successful query is not a scan failure
    // and prints nothing, though the result is still "not generated".
    if (locations != nullptr || count != 0 || count_status != OXA_SUCCESS) {
      OxaDebugPrint(VOSK_DEBUG_BUS_SCAN, "Unable to scan the bus\n");
    }
  } else {
    // The second call may report more entries than the first; those beyond the array are ignored.
    if (listed > count) listed = count;
    // Each readable function is opened at once with no init flags. No filter applies, and the
    // order of the device list is kept.
    for (std::uint32_t i = 0; i < listed; ++i) {
      OXA_DEVICE_INFO info{};
      const OXA_STATUS status = OxaGetDeviceInformation(&locations[i], &info);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(VOSK_DEBUG_BUS_SCAN, "OxaGetDeviceInformation failed %x!\n", status);
        continue;
      }
      (void)BuildAndAppend(list, locations[i], &info, 1, 0);
    }
  }
  Free(locations, __LINE__);
  return *list == nullptr ? not_generated : OXA_SUCCESS;
}

// The caller owns the returned list and releases it with VoskFreeAdapterList.
VOSK_ADAPTER_LIST_ELEMENT* VoskInitializeVfAdapterList(VOSK_ADAPTER_NODE* node,
                                                       std::uint32_t maximum_count) {
  if (node == nullptr) return nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  if (VoskGenerateVfAdapterList(node->AdapterHandle, &list) != OXA_SUCCESS) return nullptr;
  std::uint32_t index = 0;
  // Elements past the maximum stay in the list as the generator left them, opened without flags.
  for (VOSK_ADAPTER_LIST_ELEMENT* e = list; e != nullptr && index < maximum_count;
       e = e->Next, ++index) {
    // The message takes the bus from bits 0 to 7, the device from bits 8 to 14 and the function
    // from bit 15. For 0x8203 it prints 3/2.1.
    const std::uint32_t word = e->Node.Location.LocationWord;
    OxaDebugPrint(VOSK_DEBUG_ADAPTER_INIT, " Found VF #%d at %d/%d.%d\n", index, word & 0xFF,
                  (word >> 8) & 0x7F, (word >> 15) & 1);
    // The generator has already tried to open this node, so an open one is closed and opened
    // again, now with the virtual function flags.
    const OXA_STATUS status = VoskInitializeAdapter(VOSK_INIT_FLAGS_VIRTUAL_FUNCTION, &e->Node);
    // A failure is only logged: the element stays in the list, and the caller has to check the
    // handle before using it.
    if (status != OXA_SUCCESS) {
      const char* text = OxaGetStatusCodeDescription(status);
      OxaDebugPrint(VOSK_DEBUG_FAILURE, " Couldn't init VF adapter #%d. Failed code 0x%08x, %s",
                    index, status, text != nullptr ? text : "");
    }
  }
  return list;
}

// Clears the node's own counters, the adapter's and the queue counters. The statuses of the last
// two are dropped, so any non-null node gives success.
std::uint32_t VoskResetAdapterStatistics(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  std::memset(&node->Statistics, 0, sizeof node->Statistics);
  (void)OxaClearAdapterStatistics(node->AdapterHandle);
  (void)_VoskClearQueueCounters(node);
  return OXA_SUCCESS;
}

std::uint32_t VoskUnregisterTestCallback(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A nonzero interval is the mark of a registered callback, and it must be read before it is
  // cleared below. With none registered the result is an error, the usual case on a first opening,
  // which is why initialisation ignores it.
  const OXA_STATUS status =
      node->CallbackInterval != 0
          ? OXA_SUCCESS
          : OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x600B,
                        "Callback could not be registered");
  node->CallbackInterval = 0;
  node->Callback = nullptr;
  node->CallbackTimestamp = 0;
  node->CallbackContext = nullptr;
  return status;
}

// The caller owns the record and frees it with OxaFreeMemory. Null means memory was short.
VOSK_TXRX_PARAMETERS* VoskAllocateTxrxParameters(std::uint8_t with_defaults) {
  auto* parameters =
      static_cast<VOSK_TXRX_PARAMETERS*>(Allocate(sizeof(VOSK_TXRX_PARAMETERS), __LINE__));
  if (parameters == nullptr) return nullptr;
  std::memset(parameters, 0, sizeof *parameters);
  // Only the exact value 1 selects the defaults; any other value leaves the record all zero.
  if (with_defaults == 1) {
    parameters->ClearStatsCounts = 1;
    parameters->PacketFormat = 0xFF020000;
  }
  return parameters;
}

std::uint16_t VoskGeneratePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 const std::uint8_t* destination, std::uint32_t dataLength,
                                 const std::uint8_t* data, std::uint8_t* frame) {
  static constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (node == nullptr || parameters == nullptr || frame == nullptr) return 0;
  // The length is limited before it is narrowed to 16 bits. Otherwise 0x10040 would silently
  // become 0x40, that is 64 bytes.
  const std::uint32_t length =
      dataLength > VOSK_PACKET_BUFFER_SIZE ? VOSK_PACKET_BUFFER_SIZE : dataLength;
  // A null destination means broadcast. The data pointer is passed on unchecked, so a null one is
  // left to the generator.
  return _VoskGeneratePacket(node, parameters, destination != nullptr ? destination : kBroadcast,
                             static_cast<std::uint16_t>(length), data, frame);
}

namespace {

// The value of one hexadecimal digit, -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Twelve hexadecimal digits, high nibble first, as a 6-byte address.
bool ParseMacText(const char* text, std::uint8_t* address) {
  for (int i = 0; i < 12; ++i) {
    // A string that is too short ends the loop here, because its terminator is not a digit;
    // nothing past the end is read.
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // The even digit overwrites the byte and the odd one is added to it: "A1" gives 0xA0 and then
    // 0xA1. On a bad digit the bytes already written stay in the address.
    if (i % 2 == 0)
      address[i / 2] = static_cast<std::uint8_t>(digit << 4);
    else
      address[i / 2] = static_cast<std::uint8_t>(address[i / 2] | digit);
  }
  // Exactly twelve digits are accepted; a longer text fails here, and one with separators fails in
  // the loop.
  return text[12] == '\0';
}

}  // namespace

std::uint16_t VoskGeneratePacketOfType(VOSK_ADAPTER_NODE* node, const char* destination,
                                       std::uint32_t packetType, std::uint32_t pattern,
                                       std::uint32_t packetSize, const std::uint8_t* data,
                                       std::uint32_t dataLength, std::uint8_t* frame) {
  if (node == nullptr || frame == nullptr) return 0;
  std::uint8_t address[6] = {};
  // A null destination is replaced by the broadcast address as text, so both cases take the same
  // parser. Malformed text gives 0, as null arguments do, and the frame is not touched.
  if (!ParseMacText(destination != nullptr ? destination : "FFFFFFFFFFFF", address)) return 0;
  return _VoskGeneratePacketOfType(node, address, packetType, pattern, packetSize, data,
                                   dataLength, frame);
}
