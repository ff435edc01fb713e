// The receive IP address table of the 10G IPsec offload holds 128 addresses:
// an SA of a 129th address is refused with "buffer too small" and leaves the
// tables of the simulated controller as the first 128 made them (no address
// entry is overwritten, no SPI entry points past the table).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sim/devices/varn_ipsec.h"

namespace varn_ipsec_ip_table_full_test {
namespace {

using varn_test::ModuleRig;

OXA_IPSEC_SA_ENTRY Sa(std::uint32_t ip, std::uint32_t spi) {
  VARN_IPSEC_SA sa{};
  for (std::uint32_t w = 0; w < 4; ++w) sa.Key[w] = 0x01010101u * (w + 1);
  sa.Salt = spi;
  sa.IpAddress[3] = ip;
  sa.Spi = spi;
  sa.ProtocolMode = 2;
  sa.Decrypt = 1;
  OXA_IPSEC_SA_ENTRY entry{};
  std::memcpy(&entry, &sa, sizeof entry);
  return entry;
}

TEST(VarnIpsecIpTable, AnSaOfOneAddressTooManyIsRefusedAndOverwritesNothing) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  const sim::VarnIpsec& tables = *rig.model().ipsec();
  std::vector<OXA_IPSEC_SA_ENTRY> sas(VARN_IPSEC_SA_ENTRIES);
  for (std::uint32_t i = 0; i <= VARN_IPSEC_IP_ENTRIES; ++i) sas[i] = Sa(0x0A000001 + i, 0x100 + i);
  OXA_IPSEC_SA_TABLE description = {sas.data(), 0, 0, {1, 1, 0, 0}, 0};
  ASSERT_EQ(OxaSetIpSecSaTable(rig.handle(), &description), OXA_SUCCESS);

  EXPECT_EQ(_OxaVarnSetupIpSec(rig.handle(), 0, 1), VARN_OXA_BUFFER_TOO_SMALL);
  for (std::uint32_t k : {0u, 1u, VARN_IPSEC_IP_ENTRIES - 1})
    EXPECT_EQ(tables.rx_ip(k)[3], VarnSwap32(0x0A000001 + k)) << k;
  for (std::uint32_t j = 0; j < VARN_IPSEC_IP_ENTRIES; ++j) EXPECT_EQ(tables.rx_spi(j).ip_index, j) << j;
  EXPECT_EQ(tables.rx_spi(VARN_IPSEC_IP_ENTRIES).spi, 0u) << "the refused SA has no SPI entry";
}

}  // namespace
}  // namespace varn_ipsec_ip_table_full_test
