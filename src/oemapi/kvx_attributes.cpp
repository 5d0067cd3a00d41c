// OEM interface, adapter attributes: the SNIA translation of the node
// record for the first 2,192 bytes, then the PCI identity of the port's
// function.
#include <cstdint>
#include <cstring>

#include "kvx_frame.h"
#include "kvx_query.h"
#include "vt_hba_node.h"
#include "vt_images.h"
#include "vt_wrappers_port.h"

static_assert(offsetof(KVXFC_ADAPTERATTRIBUTES, SubsystemID) == sizeof(HBA_ADAPTERATTRIBUTES),
              "the OEM fields follow the published record");

namespace {

HBA_STATUS adapter_attributes(const char *fn, HBA_HANDLE Device, KVXFC_ADAPTERATTRIBUTES *attrs)
{
    return kvx_port_call(
        {.fn = fn, .device = Device}, [&] { return kvx_record_given(fn, Device, attrs); },
        [&](const kvx_frame &f, vt_priv_db *pdb) {
            vt_heap_bytes mem;
            vt_hba_node *node = kvx_zeroed<vt_hba_node>(mem);
            if (node == nullptr) {
                vt_err(f.fn, "(%u): mem alloc failed.", f.device);
                return kvx_stop(HBA_STATUS_ERROR);
            }
            const vt_drv_status st = vtfcapi_query_hbanode(pdb, node);
            if (!kvx_answered(st))
                return kvx_query_failed(f, st);
            // A FIR keeps its boot code and firmware versions in flash: they
            // are refreshed (a virtual port reads through its physical port).
            if (IS_FIR(pdb))
                vtfcapi_read_flash_versions(
                    pdb->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE ? pdb->parent : pdb,
                    node);
            // The translation writes text fields up to their NUL only: it
            // works on the caller's bytes, which keep the rest.
            HBA_ADAPTERATTRIBUTES a;
            std::memcpy(&a, attrs, sizeof a);
            vtfccapi_copy_hbanode_attributes(pdb, node, &a);
            std::memcpy(attrs, &a, sizeof a);
            // A virtual port's adapter record is its physical function's.
            const vt_hw_info *hw = pdb->hw_info;
            if (hw != nullptr) {
                attrs->VendorSpecificID = (uint32_t(hw->device_id) << 16) | hw->vendor_id;
                attrs->SubsystemID = (uint32_t(hw->sub_system_id) << 16) | hw->sub_vendor_id;
                attrs->BusID = static_cast<HBA_UINT8>(hw->pci_bus_num);
                attrs->DevFuncID =
                    static_cast<HBA_UINT8>((uint32_t(hw->pci_dev_num) << 3) | hw->pci_func_num);
                attrs->DomainID = static_cast<HBA_UINT8>(hw->pci_domain_num);
            }
            return kvx_done(HBA_STATUS_OK);
        });
}

} // namespace

extern "C" HBA_STATUS KVXFC_GetAdapterAttributes(HBA_HANDLE Device,
                                                 KVXFC_ADAPTERATTRIBUTES *hbaattributes)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return adapter_attributes(fn, Device, hbaattributes);
}

extern "C" HBA_STATUS KVXFC_GetAdapterAttributes2(HBA_HANDLE Device,
                                                  KVXFC_ADAPTERATTRIBUTES *hbaattributes)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return adapter_attributes(fn, Device, hbaattributes);
}

