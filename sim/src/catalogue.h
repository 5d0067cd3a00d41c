/* The driver's own table of management callbacks for both signatures: what
 * the simulated driver registers and checks registrations against. */
#ifndef VTFCSIM_CATALOGUE_H
#define VTFCSIM_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vmkapi_mgmt_user.h"

namespace vtfcsim {

struct CallbackDef {
    const char *macro;       /* "VT_GET_HBA_NODE" */
    uint64_t id;
    uint32_t size;           /* parmSizes[0] */
    vmk_MgmtParmType type;   /* parmTypes[0] */
    uint32_t status_offset;  /* where the record's driver status lives */
    bool addressed;          /* begins with the port's 64-bit host_no */
    bool has_sub_code;       /* u32 sub_code right after host_no */
};

struct SignatureDef {
    const char *name;
    const char *vendor;
    uint32_t version;
    const CallbackDef *callbacks;
    size_t count;
};

const SignatureDef &fc_signature();
const SignatureDef &cna_signature();
/* null when the driver serves no signature of that name */
const SignatureDef *signature_by_name(const std::string &name);
const CallbackDef *callback_by_id(const SignatureDef &sig, uint64_t id);
const CallbackDef *callback_by_name(const SignatureDef &sig, const std::string &macro);

/* VMware status names understood in descriptions ("VMK_INVALID_MEMMAP"). */
bool vmk_status_by_name(const std::string &name, int *value);
const char *vmk_status_name(int value); /* null when unnamed */
/* Driver status names ("EXT_STATUS_BUSY"). */
bool ext_status_by_name(const std::string &name, uint32_t *value);
const char *ext_status_name(uint32_t value); /* null when unnamed */

} // namespace vtfcsim

#endif
