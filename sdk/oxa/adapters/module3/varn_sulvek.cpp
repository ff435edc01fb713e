#include "sdk/oxa/adapters/module3/varn_sulvek.h"

#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

VARN_STATUS varn_init_ops_sulvek(VARN_HW* hw) {
  varn_entering("varn_init_ops_sulvek");
  const VARN_STATUS status = varn_init_ops_generic(hw);
  hw->mac.multicast_table_words = 128;
  hw->mac.vlan_table_words = 128;
  hw->mac.rar_count = 16;
  hw->mac.rx_buffer_kb = 512;
  hw->mac.max_rx_queues = 64;
  hw->mac.max_tx_queues = 32;
  hw->mac.msix_vectors = varn_get_pcie_msix_count_generic(hw);
  return status;
}
