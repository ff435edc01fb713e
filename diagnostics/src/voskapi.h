// The diagnostics library's adapter list and adapter nodes. A bus scan wraps
// every accepted PCI function in a VOSK_ADAPTER_NODE and links the nodes into a
// list sorted by segment, bus, device and function; a node is later opened
// through the adapter layer, and a family's module hook fills its test-function
// table. The list and its nodes belong to the caller of VoskGenerateAdapterList
// and are freed with VoskFreeAdapterList, which closes every node still open.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Status codes of the adapter list (facility 11).
inline constexpr OXA_STATUS VOSK_STATUS_FUNCTION_TABLE_INIT_FAILURE = 0xC86B6006;
inline constexpr OXA_STATUS VOSK_STATUS_CALLBACK_NOT_REGISTERED = 0xC86B600B;
inline constexpr OXA_STATUS VOSK_STATUS_MULTI_ADAPTER_LIST_FULL = 0xC86B600D;
inline constexpr OXA_STATUS VOSK_STATUS_ADAPTER_LIST_NOT_GENERATED = 0xC86B7016;

// Debug masks of the diagnostics library.
inline constexpr std::uint32_t VOSK_DEBUG_ADAPTER_INIT = 0x200;
inline constexpr std::uint32_t VOSK_DEBUG_BUS_SCAN = 0x400000;
inline constexpr std::uint32_t VOSK_DEBUG_FAILURE = 0x800000;

// Init-flag bits the node initialisation acts on itself.
inline constexpr std::uint32_t VOSK_INIT_FLAG_EEPROM = 0x20000000;
inline constexpr std::uint32_t VOSK_INIT_FLAG_TXRX = 0x80000000;
// Init flags with which the virtual functions of an adapter are re-opened.
inline constexpr std::uint32_t VOSK_INIT_FLAGS_VIRTUAL_FUNCTION = 0xFF000000;

// Scan filter modes, the first argument of VoskGenerateAdapterList; any other
// value accepts nothing.
typedef std::uint32_t VOSK_SCAN_FILTER;
inline constexpr VOSK_SCAN_FILTER VOSK_SCAN_ALL_FUNCTIONS = 1;
inline constexpr VOSK_SCAN_FILTER VOSK_SCAN_NETWORK_CLASS = 2;
inline constexpr VOSK_SCAN_FILTER VOSK_SCAN_SUPPORTED_BY_FAMILY = 3;
inline constexpr VOSK_SCAN_FILTER VOSK_SCAN_SPECIAL_DEVICE_ID_RANGE = 10;

// Base class code of network controllers.
inline constexpr std::uint32_t VOSK_NETWORK_CONTROLLER_CLASS = 2;

struct VOSK_ADAPTER_NODE;

// The test-function table: 108 slots, each taking the node first. The slot's
// caller casts it to the slot's own signature; a null slot means the family
// has no such operation.
typedef void (*VOSK_TEST_FUNCTION)();
inline constexpr std::uint32_t VOSK_TEST_FUNCTION_COUNT = 108;

enum VOSK_TEST_SLOT : std::uint32_t {
  VOSK_SLOT_Loopback = 0,
  VOSK_SLOT_TransmitAndReceiveSamePacket = 1,
  VOSK_SLOT_TransmitSamePacket = 2,
  VOSK_SLOT_CustomBlastTransmit = 3,
  VOSK_SLOT_SetLinkSpeed = 4,
  VOSK_SLOT_UpdateSentPacketCount = 5,
  VOSK_SLOT_CreateFamilyContext = 6,
  VOSK_SLOT_GetDefaultLinkSettings = 7,
  VOSK_SLOT_GetHardwareStatistics = 8,
  VOSK_SLOT_Reserved9 = 9,
  VOSK_SLOT_ReceivePacket = 10,
  VOSK_SLOT_SelectDefaultLoopbackMode = 11,
  VOSK_SLOT_TestIovMailbox = 12,
  VOSK_SLOT_CheckReceivedOffloadStatus = 13,
  VOSK_SLOT_BuildTupleFilters = 14,
  VOSK_SLOT_SetupPlaxenForTest = 15,
  VOSK_SLOT_TestLoopback = 16,
  VOSK_SLOT_TestPhyLoopback = 17,
  VOSK_SLOT_TestPcsPhyLoopback = 18,
  VOSK_SLOT_TestMacLoopback = 19,
  VOSK_SLOT_TestSwitchLoopback = 20,
  VOSK_SLOT_TestTcvrLoopback = 21,
  VOSK_SLOT_TestAdapterRegisters = 22,
  VOSK_SLOT_TestAdapterInterrupt = 23,
  VOSK_SLOT_TestFifo = 24,
  VOSK_SLOT_TestLink = 25,
  VOSK_SLOT_TestTransmit = 26,
  VOSK_SLOT_TestCustomBlastTransmit = 27,
  VOSK_SLOT_TestReceive = 28,
  VOSK_SLOT_TestFixedSpeedTransmit = 29,
  VOSK_SLOT_TestFixedSpeedReceive = 30,
  VOSK_SLOT_TestTransmitAndReceive = 31,
  VOSK_SLOT_TestSender = 32,
  VOSK_SLOT_TestResponder = 33,
  VOSK_SLOT_TestEeprom = 34,
  VOSK_SLOT_TestTimesyncMasterMode = 35,
  VOSK_SLOT_TestTimesyncSlaveMode = 36,
  VOSK_SLOT_TestTransmitAndReceiveLockStep = 37,
  VOSK_SLOT_TestTransmitAndReceiveUntilStopped = 38,
  VOSK_SLOT_TestIpSecurity = 39,
  VOSK_SLOT_TestModem = 40,
  VOSK_SLOT_IsLinkModeActive = 41,
  VOSK_SLOT_GetCableQuality = 42,
  VOSK_SLOT_TestFirmwareInterface = 43,
  VOSK_SLOT_TestQuindle = 44,
  VOSK_SLOT_GetQuindleStatus = 45,
  VOSK_SLOT_PreconfiguredLoopbackTest = 46,
  VOSK_SLOT_PreconfiguredExtendedLoopbackTest = 47,
  VOSK_SLOT_TestCircuitBreaker = 48,
  VOSK_SLOT_TestTxChecksumOffload = 49,
  VOSK_SLOT_TestVlan = 50,
  VOSK_SLOT_TestPortVlan = 51,
  VOSK_SLOT_TestPlaxen = 52,
  VOSK_SLOT_TestDceArbiter = 53,
  VOSK_SLOT_TestMultipleRxQueues = 54,
  VOSK_SLOT_TestRxChecksumOffload = 55,
  VOSK_SLOT_TestNfsPacketType = 56,
  VOSK_SLOT_TestPhyPowerDown = 57,
  VOSK_SLOT_TestPhyLinkDisconnect = 58,
  VOSK_SLOT_TestTavroth = 59,
  VOSK_SLOT_TestIpSec = 60,
  VOSK_SLOT_TestIpSecWithTso = 61,
  VOSK_SLOT_Reserved62 = 62,
  VOSK_SLOT_TestBcnRx = 63,
  VOSK_SLOT_TestBcnTx = 64,
  VOSK_SLOT_TestIov = 65,
  VOSK_SLOT_TestTimeSync = 66,
  VOSK_SLOT_TestWakeUpFilters = 67,
  VOSK_SLOT_TestSctpTxCrcOffload = 68,
  VOSK_SLOT_TestSctpRxCrcOffload = 69,
  VOSK_SLOT_TestRxFilters = 70,
  VOSK_SLOT_TestRscOffload = 71,
  VOSK_SLOT_TestFcoeCrcOffload = 72,
  VOSK_SLOT_TestFlashSecurity = 73,
  VOSK_SLOT_TestNvmAutoload = 74,
  VOSK_SLOT_UpdateThroughput = 75,
  VOSK_SLOT_GetTransmitByteCount = 76,
  VOSK_SLOT_GetReceiveByteCount = 77,
  VOSK_SLOT_GetSupportedTests = 78,
  VOSK_SLOT_ExternalLoopbackTest = 79,
  VOSK_SLOT_TdrTest = 80,
  VOSK_SLOT_WaitForLink = 81,
  VOSK_SLOT_CheckFanStatus = 82,
  VOSK_SLOT_Test5TupleFilters = 83,
  VOSK_SLOT_TestRssOffload = 84,
  VOSK_SLOT_TestFcoe = 85,
  VOSK_SLOT_TestAdapterMsixInterrupts = 86,
  VOSK_SLOT_TestSkimmetFilters = 87,
  VOSK_SLOT_TestNvgreFiltering = 88,
  VOSK_SLOT_TestNvgreOffload = 89,
  VOSK_SLOT_TestVxlanFiltering = 90,
  VOSK_SLOT_TestVxlanOffload = 91,
  VOSK_SLOT_TestMemoryShorts = 92,
  VOSK_SLOT_TestEcc = 93,
  VOSK_SLOT_CheckOverheating = 94,
  VOSK_SLOT_CheckThermalAlarms = 95,
  VOSK_SLOT_TestEee = 96,
  VOSK_SLOT_PreconfiguredPeBasicTest = 97,
  VOSK_SLOT_PreconfiguredIwarpLoopbackTest = 98,
  VOSK_SLOT_TestShadowRam = 99,
  VOSK_SLOT_TestDmac = 100,
  VOSK_SLOT_QavTestsEngine = 101,
  VOSK_SLOT_TestPushMode = 102,
  VOSK_SLOT_TestFlash = 103,
  VOSK_SLOT_ConfigureFiltersForTunneledPackets = 104,
  VOSK_SLOT_ResetFiltersForTunneledPackets = 105,
  VOSK_SLOT_GetStatisticsSummary = 106,
  VOSK_SLOT_TestTimeToLink = 107,
};

struct VOSK_TEST_FUNCTION_TABLE {
  VOSK_TEST_FUNCTION Slots[VOSK_TEST_FUNCTION_COUNT];
};

// Signatures of the slots the node initialisation calls.
typedef OXA_STATUS (*VOSK_CREATE_FAMILY_CONTEXT)(VOSK_ADAPTER_NODE* node);
typedef OXA_STATUS (*VOSK_SELECT_DEFAULT_LOOPBACK_MODE)(VOSK_ADAPTER_NODE* node,
                                                        std::uint32_t init_flags);

// Packet and throughput counters of a node.
struct VOSK_NODE_STATISTICS {
  std::uint64_t TransmitBitsPerSecond;
  std::uint64_t ReceiveBitsPerSecond;
  std::uint64_t TransmitMbitsPerSecond;
  std::uint64_t ReceiveMbitsPerSecond;
  std::uint64_t TotalMbitsPerSecond;
  std::uint64_t SampleTimestamp;
  std::uint64_t PreviousSampleTimestamp;
  std::uint64_t TransmittedBytes;
  std::uint64_t ReceivedBytes;
  std::uint64_t PreviousTransmittedBytes;
  std::uint64_t PreviousReceivedBytes;
  std::uint64_t PacketsReceived;
  std::uint64_t InvalidPacketsReceived;
  std::uint64_t ValidPacketsReceived;
  std::uint64_t PacketsSent;
  std::uint64_t TransmitFailures;
  std::uint64_t ReceiveFailures;
  std::uint64_t VerificationErrors;
  std::uint64_t VerificationSuccesses;
  std::uint64_t DataCrcErrors;
  std::uint64_t DataCrcPasses;
};
static_assert(sizeof(VOSK_NODE_STATISTICS) == 21 * 8);

// What the node knows of its PCI function: the configuration header image,
// then the device information record when the node was built from one.
inline constexpr std::uint32_t VOSK_CONFIGURATION_HEADER_SIZE = 256;
struct VOSK_DEVICE_DATA {
  std::uint8_t ConfigurationHeader[VOSK_CONFIGURATION_HEADER_SIZE];
  OXA_DEVICE_INFO DeviceInfo;
};

// The last packet pair that failed a byte compare.
inline constexpr std::uint32_t VOSK_CORRUPTED_PACKET_SIZE = 16384;
struct VOSK_CORRUPTED_PACKET {
  std::uint8_t Stored;                     // 1: a pair is stored
  std::uint8_t ReceivedPacket[VOSK_CORRUPTED_PACKET_SIZE];
  std::uint8_t ExpectedPacket[VOSK_CORRUPTED_PACKET_SIZE];
  std::uint32_t BadOffset;
  std::uint32_t ComparedSize;
};

// One prepared MSI-X vector.
struct VOSK_INTERRUPT_VECTOR_ENTRY {
  std::uint64_t MessagePhysicalAddress;
  std::uint32_t* MessageWord;
  std::uint32_t InvertedVectorBit;
  std::uint32_t VectorBit;
};

// One receive queue of the adapter.
struct VOSK_RX_QUEUE_ENTRY {
  OXA_RX_QUEUE_RECORD* Queue;
  std::uint8_t Enabled;                    // 1: the multi-queue receive test uses it
  std::uint64_t ReceivedCount;             // packets the multi-queue receive took from it
};

// 1 MAC, 2 PHY, 3 transceiver, 6 switch loopback.
typedef std::uint32_t VOSK_LOOPBACK_MODE;

// 0 idle, 1 a wrapper runs a family test, 2 waiting for link, 3 looking for
// the responder, 4 traffic to the responder, 5 transmitting, 6 receiving,
// 7 continuous transmit and receive, 8 + pass index: peer test linking.
typedef std::uint32_t VOSK_TEST_STATE;

// Records of the test engines, defined with them.
struct VOSK_REGISTER_SCRIPT_LINE;
struct VOSK_THREAD_STATE;
struct VOSK_PACKET_HEADER_STACK;

typedef void (*VOSK_TEST_CALLBACK)(void* context);

inline constexpr std::uint32_t VOSK_RANDOM_TABLE_SIZE = 256;

// One adapter node per PCI function; allocated zeroed.
struct VOSK_ADAPTER_NODE {
  OXA_ADAPTER_HANDLE AdapterHandle;        // null while the node is not open
  std::uint8_t MacAddress[6];
  VOSK_TEST_FUNCTION_TABLE TestFunctions;
  VOSK_NODE_STATISTICS Statistics;
  OXA_DEVICE_LOCATION Location;
  VOSK_DEVICE_DATA DeviceData;
  void* FamilyContext;                     // the family's, freed by VoskReleaseAdapter
  VOSK_REGISTER_SCRIPT_LINE* RegisterScript;
  std::uint32_t InitFlags;                 // the flags of the last initialisation
  std::uint32_t CallbackInterval;          // milliseconds; 0: no callback registered
  VOSK_TEST_CALLBACK Callback;
  std::uint64_t CallbackTimestamp;
  void* CallbackContext;
  VOSK_TEST_STATE TestState;
  VOSK_CORRUPTED_PACKET CorruptedPacket;
  std::uint32_t InterruptVectorCount;
  VOSK_INTERRUPT_VECTOR_ENTRY* InterruptVectors;
  void* MsixMessagePage;
  std::uint64_t MsixTableInfo0;
  std::uint32_t MsixTableInfo1;
  std::uint32_t MsixTableInfo2;
  void* MsiMessagePage;
  std::uint64_t MsiMessagePagePhysical;
  std::uint32_t MsiCapability;
  OXA_LINK_STATE LinkState;
  std::uint8_t RandomTable[VOSK_RANDOM_TABLE_SIZE];
  VOSK_PACKET_HEADER_STACK* PacketHeaderStack;   // only when opened for transmit/receive
  VOSK_THREAD_STATE* ThreadStates;
  VOSK_RX_QUEUE_ENTRY* RxQueues;
  VOSK_LOOPBACK_MODE LoopbackMode;
  std::uint32_t ThreadStateCount;          // records in ThreadStates (set by whoever allocates them)
  std::uint32_t RxQueueCount;              // records in RxQueues
};

// A list element: a node followed by the link to the next element. The list
// head is a pointer to the first element; an empty list is a null head.
struct VOSK_ADAPTER_LIST_ELEMENT {
  VOSK_ADAPTER_NODE Node;
  VOSK_ADAPTER_LIST_ELEMENT* Next;
};

// Allow-list row of the bus scan; 0xFFFF in a field matches any value.
inline constexpr std::uint16_t VOSK_FILTER_ANY = 0xFFFF;
struct VOSK_ADAPTER_FILTER_ENTRY {
  std::uint16_t VendorId;
  std::uint16_t DeviceId;
  std::uint16_t SubsystemVendorId;
  std::uint16_t SubsystemId;
};

// A row of the multi-adapter transmit/receive list.
inline constexpr std::uint32_t VOSK_MULTI_ADAPTER_ROWS = 16;
struct VOSK_MULTI_ADAPTER_ENTRY {
  VOSK_ADAPTER_NODE* Node;
  std::uint8_t MacAddress[6];
  std::uint32_t Value;
  std::uint32_t Reserved;
};

// The transmit/receive test parameters, one record per test run (256 bytes).
// A flag is one byte, 1 = on. The 80 bytes after PacketFormat hold the custom
// protocol information; no operation reads them yet and they stay zero.
// The 64-bit fields are 8-byte aligned in every build, so the layout is the
// same on 32-bit x86, whose ABI aligns them to 4 inside records.
struct alignas(8) VOSK_TXRX_PARAMETERS {
  std::uint64_t PacketCountLimit;
  std::uint64_t PacketsToSend;               // 0xFFFFFFFF: no limit
  std::uint64_t PacketsToReceive;
  std::uint64_t TxDescriptorArgument;
  std::uint64_t TxDataDescriptorTemplate;
  std::uint8_t TxContextDescriptor[16];
  std::uint8_t UseCustomTxDescriptors;
  std::uint32_t PacketSize;
  std::uint32_t MinRandomPacketSize;
  std::uint32_t MaxRandomPacketSize;
  std::uint32_t HwStatErrorThreshold;
  std::uint32_t PacketPacingMicrosecondValue;
  std::uint32_t TxQueueNumber;               // 0xFFFFFFFF: round robin
  std::uint32_t RxQueueNumber;               // 0xFFFFFFFF: round robin
  std::uint32_t TxFifoCfg;
  std::uint32_t RxFifoCfg;
  std::uint8_t ExpectedSourceAddress[6];
  std::uint32_t NumberOfDestinationAddresses;
  std::uint32_t DiagTestMaxMissingPackets;
  std::uint32_t EnableOffloads;
  alignas(8) std::uint64_t PacketFormat;     // 0xFF000000 | type << 16 | pattern
  // Custom protocol information (80 bytes).
  std::uint8_t CustomSourceAddress[6];
  std::uint8_t SnapDsap;
  std::uint8_t SnapSsap;
  std::uint8_t SnapOui[3];
  std::uint32_t Ipv4DestinationAddress;
  std::uint32_t Ipv4SourceAddress;
  std::uint8_t Ipv6SourceAddress[16];
  std::uint8_t Ipv6DestinationAddress[16];
  std::uint16_t VlanTag;
  std::uint8_t Ipv6HopLimit;
  std::uint8_t Ipv4TimeToLive;
  std::uint32_t SctpVerificationTag;
  std::uint16_t UnusedProtocolField;
  std::uint16_t SourcePort;
  std::uint16_t DestinationPort;
  std::uint16_t TcpFlags;
  std::uint16_t Ipv4FragmentField;
  std::uint16_t NvgreFlags;
  std::uint32_t Ctsl3Word;
  std::uint8_t UseDefaultProtocolInfo;
  std::uint32_t PacketVerifyPercentage;      // 1-100; 0 counts as 100
  std::uint32_t BytesPerTransmit;
  std::uint32_t Threads;
  std::uint32_t TestComplexity;
  std::uint8_t ClearStatsCounts;
  std::uint8_t StopOnDescWbError;
  std::uint8_t IgnoreLinkStatus;
  std::uint8_t UseVoskHardwareStats;
  std::uint8_t ContinueAfterVerifyError;
  std::uint8_t ConfirmEveryTransmit;
  std::uint8_t DontResetAdapter;
  std::uint8_t DontStartAdapter;
  std::uint8_t ContinueOnMissingPacket;
  std::uint8_t AcceptBroadcastPackets;
  std::uint8_t CalculatePacketDataCrc;
  std::uint8_t GenerateRandomPacketData;
  std::uint8_t GenerateRandomPayloadData;
  std::uint8_t GenerateRandomPacketSize;
  std::uint8_t GenerateRandomPayloadSize;
  std::uint8_t SmartEchoDisabled;
  std::uint8_t TxPacketPacingDisabled;
  std::uint8_t StopOnHwStatError;
  std::uint8_t VlanStrippingEnabled;
  std::uint8_t VlanFilteringEnabled;
  std::uint8_t AddFabricTag;
  std::uint8_t EnableCustomProtocolInfo;
  std::uint8_t VerifyHwGeneratedCrc;
  std::uint8_t VerifyPacketDataCrc;
  std::uint8_t VerifyReceiveData;
  std::uint8_t RestrictToExpectedSource;
  std::uint8_t EnableThreadedTxrx;
  std::uint8_t DropBadPackets;
  std::uint8_t LineLoopback;
  std::uint8_t DisableK1;
};
static_assert(sizeof(VOSK_TXRX_PARAMETERS) == 256);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, TxContextDescriptor) == 40);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, UseCustomTxDescriptors) == 56);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, PacketSize) == 60);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, ExpectedSourceAddress) == 96);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, EnableOffloads) == 112);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, PacketFormat) == 120);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, CustomSourceAddress) == 128);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, Ipv4DestinationAddress) == 140);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, SctpVerificationTag) == 184);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, Ctsl3Word) == 200);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, UseDefaultProtocolInfo) == 204);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, PacketVerifyPercentage) == 208);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, TestComplexity) == 220);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, ClearStatsCounts) == 224);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, GenerateRandomPacketSize) == 237);
static_assert(offsetof(VOSK_TXRX_PARAMETERS, DisableK1) == 253);

// A zeroed parameter record, or null when memory is short; with defaults 1,
// ClearStatsCounts is on and PacketFormat is 0xFF020000. The caller frees it
// with OxaFreeMemory.
VOSK_TXRX_PARAMETERS* VoskAllocateTxrxParameters(std::uint8_t with_defaults);

// A test frame from the packet generator into frame (a buffer of 16384
// bytes plus VOSK_PACKET_BUFFER_TRAILER_ROOM): destination null means
// broadcast, dataLength is cut to 16384. The frame length, 0 without a node,
// parameters or frame or when nothing could be built.
std::uint16_t VoskGeneratePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 const std::uint8_t* destination, std::uint32_t dataLength,
                                 const std::uint8_t* data, std::uint8_t* frame);
// A frame of the preset packetType with the payload pattern and size, to the
// address given as 12 hexadecimal digits (null: "FFFFFFFFFFFF"). The frame
// length; 0 without a node or frame, or for an address that is not 12 hex
// digits.
std::uint16_t VoskGeneratePacketOfType(VOSK_ADAPTER_NODE* node, const char* destination,
                                       std::uint32_t packetType, std::uint32_t pattern,
                                       std::uint32_t packetSize, const std::uint8_t* data,
                                       std::uint32_t dataLength, std::uint8_t* frame);

// Accessors: null (or 0) for a null node.
OXA_ADAPTER_HANDLE VoskGetAdapterHandle(VOSK_ADAPTER_NODE* node);
std::uint8_t* VoskGetAdapterMacAddress(VOSK_ADAPTER_NODE* node);
VOSK_NODE_STATISTICS* VoskGetAdapterStatistics(VOSK_ADAPTER_NODE* node);
void* VoskGetFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_DEVICE_LOCATION* VoskGetAdapterLocation(VOSK_ADAPTER_NODE* node);
VOSK_DEVICE_DATA* VoskGetAdapterDeviceInfo(VOSK_ADAPTER_NODE* node);
std::uint32_t VoskGetAdapterInitFlags(VOSK_ADAPTER_NODE* node);
VOSK_TEST_STATE VoskGetTestState(VOSK_ADAPTER_NODE* node);
// The node must not be null.
OXA_LINK_STATE* VoskGetAdapterLinkState(VOSK_ADAPTER_NODE* node);
// The stored packet pair, or null when none is stored.
VOSK_CORRUPTED_PACKET* VoskGetCorruptedPacket(VOSK_ADAPTER_NODE* node);

// Frees any list the head holds, scans the bus, keeps the functions the filter
// accepts (and the allow-list, when one is installed), opens each with init
// flags 0 when initialize is 1, and sorts the list by segment, bus, device and
// function (equal locations keep scan order). 0 with a non-empty list; else
// 0xC86B7016 with a null head.
[[nodiscard]] OXA_STATUS VoskGenerateAdapterList(VOSK_SCAN_FILTER filter, std::uint8_t initialize,
                                                 VOSK_ADAPTER_LIST_ELEMENT** list);
// Installs the allow-list (rows stay the caller's) and answers 0; 1, changing
// nothing, when the rows equal the installed rows, the count equals the
// installed count, or the rows are null or the count 0.
std::uint32_t VoskSetAdapterFilter(const VOSK_ADAPTER_FILTER_ENTRY* rows, std::uint32_t count);
std::uint32_t VoskClearAdapterFilter();
// The node at the 0-based index; null for a negative index or a shorter list.
VOSK_ADAPTER_NODE* VoskGetAdapterFromList(VOSK_ADAPTER_LIST_ELEMENT* list, std::int32_t index);
std::uint32_t VoskGetAdapterCount(VOSK_ADAPTER_LIST_ELEMENT* list);
// Releases every open node, frees every element and clears the head.
void VoskFreeAdapterList(VOSK_ADAPTER_LIST_ELEMENT** list);
// The first node that holds the handle, or null.
VOSK_ADAPTER_NODE* VoskFindAdapterByHandle(OXA_ADAPTER_HANDLE handle,
                                           VOSK_ADAPTER_LIST_ELEMENT* list);

// Describes the node (init flags; the location unless its first eight bytes
// are zero; the device data when a record or header is given) and, when
// initialize is 1, opens it: a handle the node holds is released first, the
// adapter is opened with OxaInitializeAdapter and the family hooks fill the
// test-function table. A failing open leaves the node closed (no handle, and
// no adapter slot held) and returns the adapter layer's status. 1 for a null node.
[[nodiscard]] OXA_STATUS _VoskInitializeAdapterNode(OXA_DEVICE_LOCATION location,
                                                    const void* device_data,
                                                    std::uint8_t initialize,
                                                    std::uint32_t init_flags,
                                                    VOSK_ADAPTER_NODE* node);
// Opens the node at its own location with the caller's init flags; 1 for a null node.
[[nodiscard]] OXA_STATUS VoskInitializeAdapter(std::uint32_t init_flags, VOSK_ADAPTER_NODE* node);
// Frees what the node owns and closes its adapter; the node stays in its list.
// 1 for a null node or when the adapter layer's release failed, else 0.
std::uint32_t VoskReleaseAdapter(VOSK_ADAPTER_NODE* node);

// Builds a node for the location from the given configuration header (read
// from the function's configuration space when none is given), initialises it
// and appends a copy to the list. The new element; null when an argument is
// missing, the configuration space cannot be read or memory is short.
VOSK_ADAPTER_LIST_ELEMENT* VoskAddAdapterToList(VOSK_ADAPTER_LIST_ELEMENT** list,
                                                const OXA_DEVICE_LOCATION* location,
                                                const std::uint8_t* configuration_header,
                                                std::uint8_t initialize, std::uint32_t init_flags);
// As VoskAddAdapterToList, from a device information record (read from the
// operating system when none is given); the node's configuration header is
// built from the record.
VOSK_ADAPTER_LIST_ELEMENT* VoskAddAdapterToListFromDeviceInfo(
    VOSK_ADAPTER_LIST_ELEMENT** list, const OXA_DEVICE_LOCATION* location,
    const OXA_DEVICE_INFO* device_info, std::uint8_t initialize, std::uint32_t init_flags);
// Clears the caller's node and describes the location in it without opening
// the adapter: from the device information for an operating-system instance
// location, else from the configuration space. 1 for a missing argument or
// short memory; the reading's status when the function cannot be read; else 0.
std::uint32_t VoskCreateAdapterNode(const OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
// Frees any list the head holds and lists the adapter's virtual functions in
// the order the adapter layer gives them, each node opened with init flags 0.
// 0 with a non-empty list; else 0xC86B7016 with a null head.
[[nodiscard]] OXA_STATUS VoskGenerateVfAdapterList(OXA_ADAPTER_HANDLE handle,
                                                   VOSK_ADAPTER_LIST_ELEMENT** list);
// Lists the virtual functions of the node's adapter and re-opens the first
// maximum_count of them with init flags 0xFF000000, logging each; a failure
// is logged and the walk goes on. The list (the caller frees it), or null when
// the node is null or no list was built.
VOSK_ADAPTER_LIST_ELEMENT* VoskInitializeVfAdapterList(VOSK_ADAPTER_NODE* node,
                                                       std::uint32_t maximum_count);
// Clears the node's statistics, the adapter's hardware statistics and the
// per-queue packet counters; 1 for a null node, else 0.
std::uint32_t VoskResetAdapterStatistics(VOSK_ADAPTER_NODE* node);

// Clears the node's test-progress callback registration: 0 when a callback
// was registered, 0xC86B600B when none was; 1 for a null node.
std::uint32_t VoskUnregisterTestCallback(VOSK_ADAPTER_NODE* node);

// Fills every slot of the node's test-function table through the family
// hooks; 0xC86B6006 when no hook takes the node.
OXA_STATUS _VoskSetupFunctionTable(VOSK_ADAPTER_NODE* node);

// A family module's hook: fills the node's test-function table when its module
// claims the location; 0xC86A201F when it does not.
typedef OXA_STATUS (*VOSK_MODULE_HOOK)(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node);
// Test seam: installs a hook that _VoskSetupFunctionTable asks before the
// module hooks (null removes it); answers the hook installed before. Only
// tests install one; a process holds one at a time.
VOSK_MODULE_HOOK _VoskSetTestModuleHook(VOSK_MODULE_HOOK hook);

// The multi-adapter transmit/receive list (process-wide, 16 rows).
std::uint32_t VoskAddMultiAdapterEntry(VOSK_ADAPTER_NODE* node, const std::uint8_t* mac_address,
                                       std::uint32_t value);
std::uint32_t VoskClearMultiAdapterList();
VOSK_MULTI_ADAPTER_ENTRY* VoskGetMultiAdapterList();
std::uint32_t VoskGetMultiAdapterCount();
