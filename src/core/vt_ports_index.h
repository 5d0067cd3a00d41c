/* Core, internal (the port list and its lookups): the index kept beside
 * the port list, so that lookups by instance, handle and record need no
 * walk.  Every call is made with the port list lock held. */
#ifndef VT_PORTS_INDEX_H
#define VT_PORTS_INDEX_H

#include <cstdint>

#include "vt_ports.h"

inline constexpr uint32_t VT_INDEX_NOT_LISTED = 0xFFFFFFFFu;

/* The number of records on the port list. */
uint32_t vt_index_count();
/* The record at `position` (its instance number), or null past the end. */
vt_priv_db *vt_index_at(uint32_t position);
/* The position of `pdb` on the list, or VT_INDEX_NOT_LISTED. */
uint32_t vt_index_position(const vt_priv_db *pdb);
/* Sets the port's handle (open and close write it only through here). */
void vt_index_set_handle(vt_priv_db *pdb, uint32_t handle);
/* True while every open record's handle is its own position + 1. */
bool vt_index_handles_in_place();

#endif
