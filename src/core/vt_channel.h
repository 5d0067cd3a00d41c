/* Core, offered to every layer: the management channel (the two callback
 * signatures, their handles and the one invocation path to the driver). */
#ifndef VT_CHANNEL_H
#define VT_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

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

/* Invokes one callback of the catalogue on `record` (`record_size` bytes)
 * through the handle of its signature and returns the VMware status.  A
 * record whose size is not the catalogue's for that id is a programming
 * error: it is refused with VMK_BAD_PARAM (and an error line) and nothing
 * reaches the driver, which would otherwise read and write the catalogue's
 * size at `record`.  So are an unregistered signature, an id outside its
 * catalogue and a null record. */
vmk_ReturnStatus vtfcapi_invoke(vt_sig sig, uint64_t callback_id, void *record,
                                uint32_t record_size);

/* The same for a typed record: its size is the record type's. */
template <typename Rec>
vmk_ReturnStatus vtfcapi_invoke(vt_sig sig, uint64_t callback_id, Rec *record)
{
    static_assert(std::is_trivially_copyable_v<Rec>, "driver records are plain bytes");
    return vtfcapi_invoke(sig, callback_id, static_cast<void *>(record),
                          static_cast<uint32_t>(sizeof(Rec)));
}

/* Record size of a catalogue row (0 for an id not in the signature). */
uint32_t vtfcapi_callback_size(vt_sig sig, uint64_t callback_id);

#endif
