// The device's CQP request backlog: a request that finds the ring full (or
// others already waiting) joins the tail of the request list and is issued
// later, oldest first; and the list routines it uses.
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv_dispatch.h"

void skarv_list_append(SKARV_LIST_ENTRY* head, SKARV_LIST_ENTRY* entry) {
  entry->next = head;
  entry->previous = head->previous;
  head->previous->next = entry;
  head->previous = entry;
}

void skarv_list_unlink(SKARV_LIST_ENTRY* entry) {
  entry->previous->next = entry->next;
  entry->next->previous = entry->previous;
  entry->next = nullptr;
  entry->previous = nullptr;
}

SKARV_LIST_ENTRY* skarv_list_pop_first(SKARV_LIST_ENTRY* head) {
  if (skarv_list_is_empty(head)) return nullptr;
  SKARV_LIST_ENTRY* first = head->next;
  skarv_list_unlink(first);
  return first;
}

SKARV_STATUS skarv_post_cqp_request(SKARV_DEVICE* dev, SKARV_CQP_REQUEST* request) {
  fjelk_acquire_spinlock(&dev->cqp_request_lock);
  SKARV_STATUS status = SKARV_SUCCESS;
  if (skarv_cqp_ring_is_full(dev->cqp) || !skarv_list_is_empty(&dev->cqp_request_list))
    skarv_list_append(&dev->cqp_request_list, &request->links);
  else
    status = skarv_run_cqp_request(dev, request);
  fjelk_release_spinlock(&dev->cqp_request_lock);
  return status;
}

SKARV_STATUS skarv_process_cqp_backlog(SKARV_DEVICE* dev) {
  fjelk_acquire_spinlock(&dev->cqp_request_lock);
  SKARV_STATUS status = SKARV_SUCCESS;
  while (!skarv_list_is_empty(&dev->cqp_request_list) && !skarv_cqp_ring_is_full(dev->cqp)) {
    auto* request = reinterpret_cast<SKARV_CQP_REQUEST*>(skarv_list_pop_first(&dev->cqp_request_list));
    status = skarv_run_cqp_request(dev, request);
    if (status != SKARV_SUCCESS) break;
  }
  fjelk_release_spinlock(&dev->cqp_request_lock);
  return status;
}
