/* Adapter names of the SNIA and OEM interfaces. */
#include "vt_hba_names.h"

#include <cstdio>
#include <cstring>

bool vtfccapi_adapter_name(const vt_priv_db *pdb, uint32_t index, char *out)
{
    if (pdb == nullptr || pdb->hw_info == nullptr || out == nullptr)
        return false;
    char name[VT_HBA_NAME_MAX + 1];
    // Index 2 with model X100 gives "vantrel-X100-2". Building it locally means the caller's bytes
    // after the copied NUL stay as they were.
    std::snprintf(name, sizeof name, "vantrel-%.127s-%d", pdb->hw_info->model,
                  static_cast<int>(index));
    std::memcpy(out, name, std::strlen(name) + 1);
    return true;
}
