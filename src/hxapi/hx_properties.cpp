// Adapter properties of the vendor API: node, port, chip, driver and
// firmware.  Node, port, driver and firmware ask the driver at every call;
// the chip property comes from the adapter record built at load.  A null
// record is refused (HXPGT_INVALID_PARAMETER) before the handle is looked
// at or the driver asked.  None of
// them clears the caller's record: fields not written keep the caller's
// contents, and BIValid is OR-ed into the caller's value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_ports.h"
#include "vt_log.h"
#include "vt_request.h"
#include "vt_images.h"
#include "vt_wrappers_port.h"

namespace {

// Deleter for memory that comes from calloc. The default deleter of unique_ptr would call delete
// on it, which is undefined for such memory.
template <typename T> struct heap_free {
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using heap_ptr = std::unique_ptr<T, heap_free<T>>;
// Allocates one T with all bytes zero and ties its release to scope, so the early returns below
// need no cleanup. No constructor runs, so T must be a plain C record. When memory runs out the
// pointer comes back empty, and each caller tests it before use.
template <typename T> heap_ptr<T> heap_zeroed()
{
    return heap_ptr<T>(static_cast<T *>(std::calloc(1, sizeof(T))));
}

// Accepts an overrun or underrun answer as well as a complete one. Only the two port queries use
// it; the node, driver and firmware queries insist on EXT_STATUS_OK.
bool answer_ok(int32_t st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN || st == EXT_STATUS_DATA_UNDERRUN;
}

// A failed driver query's status as the call's result.
hx_result query_failed(int32_t st) { return hx_done(hx_translate(static_cast<uint32_t>(st))); }

} // namespace

// Fills the record in two stages: the general node query for every chip, then an extended query
// for Dogwood only. A failure in the first stage leaves the caller's record untouched. A failure
// in the second returns an error with the first stage's fields and valid bits already written, so
// a caller must go by the return code and not by BIValid alone.
extern "C" HX_UINT32 HXGetHbaDeviceNodeProperty(int Device, PDEVICENODEPROPERTY phba_node_user)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = phba_node_user != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        auto node = heap_zeroed<vt_hba_node>();
        if (!node) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        // The query fills a private copy, and nothing reaches the caller's record until the status
        // has been checked. An overrun or underrun counts as a failure here.
        int32_t st = vtfcapi_query_hbanode(pdb, node.get());
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): query hba node failed, status=%u", hx_shown(f), uint32_t(st));
            return query_failed(st);
        }
        // A FIR keeps its boot code and firmware versions in flash: refresh
        // them (a virtual port reads through its physical port).
        if (IS_FIR(pdb))
            vtfcapi_read_flash_versions(
                pdb->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE ? pdb->parent : pdb,
                node.get());

        DEVICENODEPROPERTY &u = *phba_node_user;
        // The node name comes from the port's own record, not from the query answer. This copy and
        // the other memcpy calls in this block take their length from the caller's field, so the
        // source field must be at least that long; they add no terminator.
        std::memcpy(u.WWN, pdb->wwnn, sizeof(u.WWN));
        std::memcpy(u.Manufacturer, node->manufacturer, sizeof(u.Manufacturer));
        // The model may fill its source field with no terminator, so strnlen bounds how far it is
        // read. The output is cut to MODEL_STRLEN - 1 characters and always ends in a zero byte.
        std::snprintf(reinterpret_cast<char *>(u.Model), MODEL_STRLEN, "%.*s",
                      static_cast<int>(strnlen(node->model, sizeof(node->model))), node->model);
        // Without an adapter record there is no serial number to copy, and the call still succeeds
        // with SerialNumber as the caller left it.
        if (pdb->hw_info != nullptr)
            std::memcpy(u.SerialNumber, pdb->hw_info->serial_num, sizeof(u.SerialNumber));
        std::memcpy(u.DriverVersion, node->driver_version, sizeof(u.DriverVersion));
        std::memcpy(u.FirmwareVersion, node->running_fw_version, sizeof(u.FirmwareVersion));
        std::memcpy(u.OptionRomVersion, node->running_bootcode_version,
                    sizeof(u.OptionRomVersion));
        // A physical port counts as one port whatever port_count says. With another interface type
        // and a port_count of 4, the caller gets 4.
        u.NumberOfPorts = node->interface_type == EXT_DEF_FC_INTF_TYPE ? 1 : node->port_count;
        u.InterfaceType = node->interface_type;
        u.DriverAttributes = 0;
        u.FirmwareAttributes = 0;
        // These are the versions held in flash, as opposed to the running ones copied above. On a
        // FIR they are the values the flash read has just refreshed, so that read has to come
        // before these copies.
        std::memcpy(u.BIFwVersion, node->flash_fw_version, sizeof(u.BIFwVersion));
        std::memcpy(u.BIEfiVersion, node->flash_efi_version, sizeof(u.BIEfiVersion));
        std::memcpy(u.BIFCodeVersion, node->flash_fcode_version, sizeof(u.BIFCodeVersion));
        u.BIValid |= HXPGT_BI_FW_VALID | HXPGT_BI_EFI_VALID | HXPGT_BI_FCODE_VALID;
        // Frees the first answer before the extended one is allocated. Nothing below may read node
        // after this.
        node.reset();

        // Only this chip gets the MPI and PEP versions. On others those fields and their two valid
        // bits keep the caller's values.
        if (IS_DOGWOOD(pdb)) {
            auto ex = heap_zeroed<vt_hba_node_ex>();
            if (!ex) {
                vt_err(f.fn, "(%u): ex mem alloc failed.", hx_shown(f));
                return hx_stop(HXPGT_OUT_OF_MEMORY);
            }
            st = vtfcapi_query_hbanode_ex(pdb, ex.get());
            if (st != EXT_STATUS_OK) {
                vt_err(f.fn, "(%u): query hba node ex failed, status=%u", hx_shown(f),
                       uint32_t(st));
                return query_failed(st);
            }
            std::memcpy(u.MpiFwVersion, ex->mpi_version, sizeof(u.MpiFwVersion));
            std::memcpy(u.PepFwVersion, ex->pep_version, sizeof(u.PepFwVersion));
            vtfcapi_get_flash_mpi_pep_versions(pdb, u.BIMpiFwVersion, u.BIPepFwVersion);
            u.BIValid |= HXPGT_BI_MPI_VALID | HXPGT_BI_PEP_VALID;
        }
        return hx_done(0);
    });
}

// Takes two driver queries, and the second supplies only LinkState1 and LinkState6. If it fails,
// the call returns an error although the fields from the first are already in the caller's record.
// The port is chosen by Device alone; the port number argument is ignored.
extern "C" HX_UINT32 HXGetHbaDevicePortProperty(int Device, HX_UINT16 /*hba_port_num*/,
                                                PDEVICEPORTPROPERTY phba_port_user)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = phba_port_user != nullptr,
                         .miss = hx_miss::func_line},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        auto port = heap_zeroed<vt_hba_port>();
        if (!port) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        int32_t st = vtfcapi_query_hbaport(pdb, port.get());
        // A short answer is good enough here. The buffer started out zeroed, so a field the driver
        // did not fill is read as 0 and not as stray memory.
        if (!answer_ok(st)) {
            vt_err(f.fn, "(%u): query hba port failed, status=%u", hx_shown(f), uint32_t(st));
            return query_failed(st);
        }

        DEVICEPORTPROPERTY &u = *phba_port_user;
        // Names and address as the driver reports them now (the fabric
        // may have assigned a new address since load).
        std::memcpy(u.WWN, port->wwpn, sizeof(u.WWN));
        // Skips the first byte of the driver's four-byte style address: for bytes 00 0A 0B 0C the
        // copy starts at 0A.
        std::memcpy(u.PortID, &port->port_id[1], sizeof(u.PortID));
        // Only types 1 and 2 are translated. For any other value, such as 3, PortType is not
        // written and keeps what the caller had there.
        if (port->port_type == 1)
            u.PortType = HXPGT_PORTTYPE_INITIATOR;
        else if (port->port_type == 2)
            u.PortType = HXPGT_PORTTYPE_TARGET;
        // Unlike the type above, the state is always written: whatever is neither OK nor loop down
        // is reported as suspended.
        switch (port->port_state) {
        case EXT_DEF_HBA_OK: u.PortState = HXPGT_PORTSTATE_OK; break;
        case EXT_DEF_HBA_LOOP_DOWN: u.PortState = HXPGT_PORTSTATE_LOOP_DOWN; break;
        default: u.PortState = HXPGT_PORTSTATE_SUSPENDED; break;
        }
        // The NL and FL topologies are loops, N and F are point to point. Any other value leaves
        // ConnectionMode unwritten.
        if (port->topology == RVC_CFG_NL || port->topology == RVC_CFG_FL)
            u.ConnectionMode = HXPGT_CONNECTIONMODE_LOOP;
        else if (port->topology == RVC_CFG_N || port->topology == RVC_CFG_F)
            u.ConnectionMode = HXPGT_CONNECTIONMODE_P2P;
        u.DiscPortCount = port->disc_port_cnt;
        u.DiscTargetCount = port->disc_tgt_cnt;
        u.PortSpeed = port->port_speed;
        u.LinkState2 = port->link_state2;
        u.LinkState3 = port->link_state3;
        // The first answer is finished with, so it is freed before the second is allocated; port
        // must not be used below.
        port.reset();

        auto ex = heap_zeroed<vt_hba_port_ex>();
        if (!ex) {
            vt_err(f.fn, "(%u): ex mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        st = vtfcapi_query_hbaport_ex(pdb, ex.get());
        if (!answer_ok(st)) {
            vt_err(f.fn, "(%u): query hba port ex failed, status=%u", hx_shown(f), uint32_t(st));
            return query_failed(st);
        }
        u.LinkState1 = ex->link_state1;
        u.LinkState6 = ex->link_state6;
        return hx_done(0);
    });
}

// Makes no driver query and allocates nothing, so once the port is found the only refusal left is
// a missing adapter record. That test comes before the first write, so a refused call leaves the
// caller's record unchanged.
extern "C" HX_UINT32 HXGetHbaDeviceChipProperty(int Device, PCHIPPROPERTY pChipProperty)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pChipProperty != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        const vt_hw_info *hw = pdb->hw_info;
        if (hw == nullptr) {
            // A driver instance of another interface type has no adapter
            // record and so no chip to describe.
            vt_err(f.fn, "(%u): no adapter record for this port.", hx_shown(f));
            return hx_done(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        CHIPPROPERTY &u = *pChipProperty;
        u.VendorID = hw->vendor_id;
        u.DeviceID = hw->device_id;
        u.SubVendorID = hw->sub_vendor_id;
        u.SubSystemID = hw->sub_system_id;
        u.PciBusNumber = hw->pci_bus_num;
        // Packs the PCI device and function into one number, with the function in the low three
        // bits. Device 5, function 1 gives 5 * 8 + 1 = 41. The function must stay within 0 to 7,
        // or it would spill into the device bits.
        u.PciSlotNumber = static_cast<HX_UINT16>((hw->pci_dev_num << 3) | hw->pci_func_num);
        // The I/O and memory ranges, and further down the interrupt level and mailboxes, are not
        // taken from the adapter record. They are written as zero so that the caller does not read
        // back its own old contents.
        u.IoAddress = 0;
        u.IoAddressLength = 0;
        u.MemoryAddress = 0;
        u.MemoryAddressLength = 0;
        u.ChipType = hw->chip_revision;
        u.InterruptLevel = 0;
        std::memset(u.OutMbx, 0, sizeof(u.OutMbx));
        u.DomainNr = hw->pci_domain_num;
        u.PcieLinkCap = hw->pcie_link_cap;
        u.PcieLinkStat = hw->pcie_link_stat;
        u.PortNumber = hw->port_num;
        return hx_done(0);
    });
}

// A single query answers the whole call, and the caller's record is written only after it
// succeeds, so any failure leaves that record as it was.
extern "C" HX_UINT32 HXGetHbaDeviceDriverProperty(int Device, PDRIVERPROPERTY pDriverProperty)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pDriverProperty != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        auto drv = heap_zeroed<vt_query_driver_data>();
        if (!drv) {
            vt_err(f.fn, "(%u): driver prop malloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        const int32_t st = vtfcapi_query_driver(pdb, drv.get());
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%u", hx_shown(f), uint32_t(st));
            return query_failed(st);
        }
        // The version may fill its field with no terminator. The local copy is one byte longer and
        // starts zeroed, so %s always finds an end. It is built only when tracing is on.
        if (vt_log_on(VT_LOG_TRACE)) {
            char version[sizeof(drv->Version) + 1] = {};
            std::memcpy(version, drv->Version, sizeof(drv->Version));
            vt_trace(f.fn, ": driverprop version=%s", version);
        }
        DRIVERPROPERTY &u = *pDriverProperty;
        // Copies raw bytes to the length of the caller's field. No terminator is added, so a
        // reader must not count on one if the version fills the field.
        std::memcpy(u.Version, drv->Version, sizeof(u.Version));
        u.NumberOfBus = drv->NumOfBus;
        u.TargetsPerBus = drv->TargetsPerBus;
        u.LunsPerTarget = drv->LunsPerTarget;
        u.MaximumTransferLen = drv->MaxTransferLen;
        u.MaximumDataSegments = drv->MaxDataSegments;
        u.DmaBitAddresses = drv->DmaBitAddresses;
        u.IoMapType = drv->IoMapType;
        u.Attributes = drv->Attrib;
        // Copies exactly four flags by index, so both arrays must hold at least four elements.
        for (int i = 0; i < 4; ++i)
            u.InternalFlags[i] = drv->InternalFlags[i];
        return hx_done(0);
    });
}

// The version is the only thing this call writes, and only after the query has succeeded.
extern "C" HX_UINT32 HXGetHbaDeviceFirmwareProperty(int Device, PFIRMWAREPROPERTY pFWProperty)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pFWProperty != nullptr},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        auto fw = heap_zeroed<vt_query_fw_data>();
        if (!fw) {
            vt_err(f.fn, "(%u): fw prop malloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        const int32_t st = vtfcapi_query_fw(pdb, fw.get());
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%u", hx_shown(f), uint32_t(st));
            return query_failed(st);
        }
        // Exactly the three version bytes; the rest of the caller's field
        // and the attributes stay as they were.
        std::memcpy(pFWProperty->Version, fw->Version, 3);
        return hx_done(0);
    });
}
