// HMC object backing (SD and PD tables, SD programming, PD invalidation)
// and the PBLE pool of the RDMA control path.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/skarv_type.h"

SKARV_STATUS skarv_sc_create_hmc_obj(SKARV_DEVICE* dev, SKARV_HMC_CREATE_OBJ_INFO* info);
SKARV_STATUS skarv_sc_del_hmc_obj(SKARV_DEVICE* dev, SKARV_HMC_DEL_OBJ_INFO* info);
SKARV_STATUS skarv_hmc_add_sd_entry(SKARV_HW* hw, SKARV_HMC_INFO* hmc, std::uint32_t sd_index, std::uint32_t type,
                                    std::uint64_t direct_size);
SKARV_STATUS skarv_hmc_add_pd_entry(SKARV_HW* hw, SKARV_HMC_INFO* hmc, std::uint32_t pd_index,
                                    const FJELK_DMA_MEM* page);
SKARV_STATUS skarv_hmc_remove_pd_page(SKARV_HW* hw, SKARV_HMC_INFO* hmc, std::uint32_t pd_index, std::uint8_t is_pf);
SKARV_STATUS skarv_hmc_release_sd_bp(SKARV_HMC_INFO* hmc, std::uint32_t sd_index);
SKARV_STATUS skarv_hmc_release_sd_pd_table(SKARV_HMC_INFO* hmc, std::uint32_t sd_index);
SKARV_STATUS skarv_hmc_sd_program_one(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, std::uint64_t pa,
                                      std::uint32_t sd_index, std::uint32_t type, std::uint8_t set);
SKARV_STATUS skarv_hmc_sd_grp(SKARV_DEVICE* dev, SKARV_HMC_INFO* hmc, std::uint32_t first, std::uint32_t count,
                              std::uint8_t set);
SKARV_STATUS skarv_hmc_finish_add_sds(SKARV_DEVICE* dev, SKARV_HMC_CREATE_OBJ_INFO* info);
SKARV_STATUS skarv_finish_del_sd_reg(SKARV_DEVICE* dev, SKARV_HMC_DEL_OBJ_INFO* info);
void skarv_sd_entry_for_set(std::uint64_t pa, std::uint32_t sd_index, std::uint32_t type,
                            SKARV_UPDATE_SDS_ENTRY* entry);
void skarv_sd_entry_for_clear(std::uint32_t sd_index, std::uint32_t type, SKARV_UPDATE_SDS_ENTRY* entry);

// PBLE pool of the PF's own function: class 0 chunks of 32 PBLEs, class 1
// of 512; backing is added a run of chunks at a time on first hand-out.
SKARV_STATUS skarv_sc_pf_hmc_init_pble(SKARV_DEVICE* dev);
SKARV_STATUS skarv_sc_pf_hmc_alloc_pble(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t* index);
SKARV_STATUS skarv_sc_pfvf_hmc_free_pble(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index);
SKARV_STATUS skarv_sc_pf_hmc_del_pble_objects(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
SKARV_STATUS skarv_sc_pf_hmc_pble_get_va(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index, void** va);
SKARV_STATUS skarv_sc_pf_hmc_pble_get_first_fpm_idx(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index,
                                                    std::uint32_t* first);
SKARV_STATUS skarv_pf_hmc_add_bp_for_pble(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, std::uint32_t chunk_class);

// ---- a VF's PBLE pages: the VF side of its pool, the PF's operations on
// a VF's PBLE SDs and PDs, and the control-QP command that tells the
// engine about a VF's PBLE page descriptors ----

inline constexpr std::uint8_t SKARV_CQP_OP_MANAGE_VF_PBLE_BP = 0x10;

struct SKARV_MANAGE_VF_PBLE_BP_INFO {
  std::uint32_t sd_idx;
  std::uint16_t first_pd_index;
  std::uint16_t pd_count;
  std::uint8_t inv_pd_ent;  // 1: drop the PD entries instead of setting them
  std::uint64_t pd_pl_pba;  // bus address of the first PD descriptor concerned
};

// The device's VF operations (its `vf_ops`): one slot.
struct SKARV_VF_OPS {
  SKARV_STATUS (*manage_vf_pble_bp)(SKARV_CQP* cqp, const SKARV_MANAGE_VF_PBLE_BP_INFO* info, std::uint64_t scratch,
                                    std::uint8_t post);
};
extern const SKARV_VF_OPS skarv_vf_ops_table;

SKARV_STATUS skarv_vf_hmc_alloc_pble(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t* first_pble_idx,
                                     std::uint64_t* va, std::uint32_t* index);
SKARV_STATUS skarv_vf_hmc_add_bp(SKARV_DEVICE* dev, const FJELK_DMA_MEM* page, std::uint32_t sd_type,
                                 std::uint32_t chunk_class, std::uint32_t* sd_pd_index);
void skarv_vf_free_pbl_chunk_bp(SKARV_DEVICE* dev);
SKARV_STATUS skarv_pf_configure_vf_bp_for_pbles(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, std::uint32_t sd_type,
                                                std::uint32_t sd_pd_index, std::uint64_t pa);
SKARV_STATUS skarv_pf_unconfigure_vf_pble_bp(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
SKARV_STATUS skarv_manage_vf_pble_bp_wqe(SKARV_CQP* cqp, const SKARV_MANAGE_VF_PBLE_BP_INFO* info,
                                         std::uint64_t scratch, std::uint8_t post);
