// The 40G iWARP tests' engine objects on one adapter: ARP, local IP and
// port bit vector entries, protection domains, the test QP and CQ, the
// resource set of one connection, work-request posts and completion polls.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_iwarp_stag.h"
#include "sdk/oxa/adapters/module5/skarv_type.h"
#include "sdk/oxa/src/device_i.h"

inline constexpr OXA_STATUS FJELK_OXA_PE_NO_SPACE = 0xC86A0002;
inline constexpr OXA_STATUS FJELK_OXA_PE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS FJELK_OXA_PE_NO_CQP = 0xC86A1005;
inline constexpr OXA_STATUS FJELK_OXA_PE_PD_MISMATCH = 0xC86A1007;

// The caller's description of one connection.
struct OXA_FJELK_IWARP_CONNECTION {
  const std::uint8_t* local_mac;  // 6 bytes
  std::uint16_t arp_index;
  std::uint32_t local_ip;
  std::uint32_t remote_ip;
  std::uint16_t local_port;
  std::uint16_t remote_port;
  std::uint16_t pd_id;
  std::uint32_t qp_id;
  std::uint32_t cq_id;
  SKARV_CONN_OFFLOAD_INFO* tcp_info;    // none: the defaults
  SKARV_IWARP_OFFLOAD_INFO* iwarp_info;  // none: the defaults
};

// What one connection holds; supplied zeroed, kept until freed. The
// address and port fields tell the free which parts exist.
struct OXA_FJELK_IWARP_RESOURCES {
  std::uint8_t mac[6];
  std::uint32_t local_ip;
  std::uint32_t remote_ip;
  std::uint16_t local_port;
  std::uint16_t remote_port;
  std::uint16_t arp_index;
  std::uint8_t ip_index;
  SKARV_PD pd;
  SKARV_QP qp;
  SKARV_CQ cq;
};

OXA_STATUS _OxaFjelkManagePeArpTable(OXA_ADAPTER_HANDLE handle, const std::uint8_t* mac, std::uint16_t arp_index);
OXA_STATUS _OxaFjelkAllocatePeIpTableEntry(OXA_ADAPTER_HANDLE handle, std::uint8_t* index);
// Action 0 allocates, 1 allocates and adds the MAC, 2 deletes entry *index.
OXA_STATUS _OxaFjelkManagePeIpTable(OXA_ADAPTER_HANDLE handle, const std::uint8_t* mac, std::uint32_t ipv4,
                                    std::uint64_t ipv6_high, std::uint64_t ipv6_low, std::uint32_t action,
                                    std::uint8_t* index);
OXA_STATUS _OxaFjelkCreateProtectionDomain(OXA_ADAPTER_HANDLE handle, std::uint16_t pd_id, SKARV_PD* pd);
OXA_STATUS _OxaFjelkManageAcceleratedPortBitVectorTable(OXA_ADAPTER_HANDLE handle, std::uint16_t port,
                                                         std::uint8_t add);
OXA_STATUS _OxaFjelkInitializePeQueuePair(OXA_ADAPTER_HANDLE handle, SKARV_PD* pd, SKARV_QP_HOST_CTX_INFO* ctx,
                                          std::uint32_t qp_id, SKARV_QP* qp);
OXA_STATUS _OxaFjelkDestroyPeQueuePair(OXA_ADAPTER_HANDLE handle, SKARV_QP* qp);
OXA_STATUS _OxaFjelkInitializePeCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, SKARV_CQ* cq);
OXA_STATUS _OxaFjelkDestroyPeCompletionQueue(OXA_ADAPTER_HANDLE handle, SKARV_CQ* cq);
// Nothing to do in this system: answers 0.
OXA_STATUS _OxaFjelkManagePeQuadHashEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t operation, std::uint32_t qp_id,
                                          std::uint32_t local_ip, std::uint32_t remote_ip, std::uint16_t local_port,
                                          std::uint16_t remote_port);
void _OxaFjelkSetDefaultTcpInfo(SKARV_CONN_OFFLOAD_INFO* info);
void _OxaFjelkSetDefaultIwarpInfo(SKARV_IWARP_OFFLOAD_INFO* info);
OXA_STATUS _OxaFjelkInitializeIwarpResources(OXA_ADAPTER_HANDLE handle, const OXA_FJELK_IWARP_CONNECTION* connection,
                                             OXA_FJELK_IWARP_RESOURCES* resources);
OXA_STATUS _OxaFjelkFreeIwarpResources(OXA_ADAPTER_HANDLE handle, OXA_FJELK_IWARP_RESOURCES* resources);
OXA_STATUS _OxaFjelkPostWorkRequestToIwarpSendQueue(const OXA_FJELK_STAG* stag, OXA_FJELK_IWARP_RESOURCES* resources,
                                                    std::uint64_t wr_id);
OXA_STATUS _OxaFjelkPostWorkRequestToIwarpReceiveQueue(const OXA_FJELK_STAG* stag,
                                                       OXA_FJELK_IWARP_RESOURCES* resources, std::uint64_t wr_id);
// Polls the resource set's CQ once; an empty CQ answers 0xC86A8001.
OXA_STATUS _OxaFjelkGetWorkQueueCompletion(OXA_FJELK_IWARP_RESOURCES* resources, SKARV_CQ_POLL_INFO* info);
