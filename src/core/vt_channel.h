/* Core, offered to every layer: the management channel (the two callback
 * signatures, their handles and the one invocation path to the driver). */
#ifndef VT_CHANNEL_H
#define VT_CHANNEL_H

#include <cstddef>
#include <cstdint>

#include "vmkapi_mgmt_user.h"

extern vmk_MgmtApiSignature vt_fcapi_sig;
extern vmk_MgmtApiSignature vt_cnaapi_sig;
extern vmk_MgmtUserHandle vt_fcapi_handle;
extern vmk_MgmtUserHandle vt_cnaapi_handle;
extern int vt_cna_callbacks_supported;

enum class vt_sig : uint8_t { fc, cna };

/* Registers the CNA signature, then the FC one.  Returns 0, or the FC
 * registration's non-zero result (a CNA failure is only logged). */
int vtfcapi_channel_open();
/* Destroys the FC handle, then the CNA handle if it had registered. */
void vtfcapi_channel_close();

/* Invokes one callback of the catalogue on `record` through the handle of
 * its signature and returns the VMware status. */
vmk_ReturnStatus vtfcapi_invoke(vt_sig sig, uint64_t callback_id, void *record);

/* Record size of a catalogue row (0 for an id not in the signature). */
uint32_t vtfcapi_callback_size(vt_sig sig, uint64_t callback_id);

#endif
