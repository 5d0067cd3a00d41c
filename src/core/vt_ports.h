/* Core, offered to every layer above: the in-process port list (per-port
 * and per-adapter records built at load), its lookups and handles, the chip
 * predicates and the byte utilities. */
#ifndef VT_PORTS_H
#define VT_PORTS_H

#include <cstdint>
#include <mutex>

#include "vmkapi_mgmt_user.h"
#include "vtnativefc_mgmt.h"
#include "vt_chip.h"

#define HBA_EVENTS_ENABLED BIT_0

struct vt_flash_region; /* region table entry */

struct vt_flt_header {
    uint16_t version;
    uint16_t length;
    uint16_t checksum;
    uint16_t reserved;
};

struct vt_hw_info {
    uint32_t flash_block_size;
    vmk_ListLinks list;
    uint32_t flt_len;
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t sub_vendor_id;
    uint16_t sub_system_id;
    uint16_t pci_domain_num;
    uint16_t pci_bus_num;
    uint16_t pci_dev_num;
    uint16_t pci_func_num;
    uint16_t chip_revision;
    uint16_t pcie_link_cap;
    uint16_t pcie_link_stat;
    uint8_t port_num;
    char serial_num[128];
    char model[128];
    vt_flt_header flt_header;
    vt_flash_region *flt; /* malloc'ed; released with the record (std::free) */
    uint32_t fcoe_valid;
    uint8_t mpi_running_ver[8];
    uint8_t edc_running_ver[8];
    uint8_t mpi_flash_ver[8];
    uint8_t edc_flash_ver[8];
    uint8_t nic_bios_ver[8];
    uint8_t nic_fcode_ver[8];
    uint8_t nic_efi_ver[8];
    uint8_t active_image;
    vt_chip_family family; /* derived from device_id at load */
};

struct vt_priv_db {
    uint64_t host_no;
    uint32_t apihandle;
    vmk_ListLinks list;
    uint32_t open_cnt;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t port_id[4];
    uint16_t port_type;
    uint16_t port_state;
    uint16_t topology;
    uint16_t interface_type;
    uint32_t features;
    uint32_t port_flags;
    vt_hw_info *hw_info;
    vt_priv_db *parent;
};

/* The process-wide lock of the port and adapter lists.  Load and unload
 * (src/lifecycle) hold it from start to end, discovery requests included;
 * every change of the lists and of a port's open count and handle, and
 * every lookup below, is made with it held (the functions below take it
 * themselves).  It is recursive, so that an interface can hold it around a
 * sequence that must be one step (load, look up an instance, open it).
 * Ordinary calls hold it only for their lookups, never across their driver
 * requests or busy-retry waits: what keeps a looked-up record alive while
 * the call works on it is the hold of src/lifecycle (vtfcapi_hold_port).
 * The lists' links and the records' contents other than the open count and
 * the handle change only at load and unload. */
std::recursive_mutex &vt_ports_lock();

/* Process-wide state.  The lists are filled and emptied by load and
 * unload (src/lifecycle). */
extern vmk_ListLinks vtfcapi_pdb;     /* port list head (sentinel) */
extern vmk_ListLinks vtfcapi_hw_info; /* adapter list head (sentinel) */

/* Records and lists. */
vt_priv_db *vtfcapi_alloc_pdb();
vt_hw_info *vtfcapi_alloc_hw_info();
void vtfcapi_free_pdb(vt_priv_db *pdb);
void vtfcapi_free_hw_info(vt_hw_info *hw);
void vtfcapi_free_all_pdb();
void vtfcapi_free_all_hw_info();
/* Starts both lists (and the port list's index) empty, as load does. */
void vt_ports_reset_lists();
vt_priv_db *vtfcapi_get_phy_pdb(vt_hba_chip chip);
void vtfcapi_print_pdb(const vt_priv_db *pdb);
uint32_t vtfcapi_pdb_count();

/* Iteration over the port list in discovery (instance) order. */
vt_priv_db *vtfcapi_first_pdb();
vt_priv_db *vtfcapi_next_pdb(const vt_priv_db *pdb); /* null after the last */
/* The same over the adapter list. */
vt_hw_info *vtfcapi_first_hw_info();
vt_hw_info *vtfcapi_next_hw_info(const vt_hw_info *hw);
uint32_t vtfcapi_hw_info_count();

/* Handles and lookups. */
uint64_t vtfcapi_open_adapter(vt_priv_db *pdb, uint32_t instance, uint32_t *handle);
uint64_t vtfcapi_close_adapter(vt_priv_db *pdb);
vt_priv_db *vtfcapi_get_pdb_from_user_instance(uint32_t instance);
vt_priv_db *vtfcapi_get_pdb_from_user_handle(uint32_t handle);
uint32_t vtfcapi_get_instance_from_pdb(const vt_priv_db *pdb, uint32_t *instance);
uint32_t vtfcapi_get_open_adapter_count();
vt_priv_db *vtfcapi_get_pdb_from_adaptername(const char *name);
vt_priv_db *vtfcapi_get_vport_from_wwn(const vt_priv_db *parent, const uint8_t *wwnn,
                                       const uint8_t *wwpn);
vt_priv_db *vtfcapi_get_other_port_pdb_from_pdb(const vt_priv_db *pdb);
vt_priv_db *vtfcapi_get_quad_port_pdb_from_pdb(const vt_priv_db *pdb, uint8_t port_num);

/* Chip predicates.  All test the adapter record (a virtual port's is its
 * parent's); a port kept without an adapter record matches no family. */
bool vt_is_family(const vt_priv_db *x, vt_chip_family f);
bool vt_is_mezz(const vt_priv_db *x, uint16_t sub_system_id);
#define IS_ALDER1(x) vt_is_family((x), VT_CHIP_ALDER1)
#define IS_ALDER2(x) vt_is_family((x), VT_CHIP_ALDER2)
#define IS_ASPEN1(x) vt_is_family((x), VT_CHIP_ASPEN1)
#define IS_ASPEN2(x) vt_is_family((x), VT_CHIP_ASPEN2)
#define IS_ACACIA1(x) vt_is_family((x), VT_CHIP_ACACIA1)
#define IS_BIRCH1(x) vt_is_family((x), VT_CHIP_BIRCH1)
#define IS_BIRCH2(x) vt_is_family((x), VT_CHIP_BIRCH2)
#define IS_CEDAR1(x) vt_is_family((x), VT_CHIP_CEDAR1)
#define IS_DOGWOOD1(x) vt_is_family((x), VT_CHIP_DOGWOOD1)
#define IS_DOGWOOD2(x) vt_is_family((x), VT_CHIP_DOGWOOD2)
#define IS_DOGWOOD3(x) vt_is_family((x), VT_CHIP_DOGWOOD3)
#define IS_ELM1(x) vt_is_family((x), VT_CHIP_ELM1)
#define IS_FIR1(x) vt_is_family((x), VT_CHIP_FIR1)
#define IS_FIR2(x) vt_is_family((x), VT_CHIP_FIR2)
#define IS_GINKGO1(x) vt_is_family((x), VT_CHIP_GINKGO1)
#define IS_HAZEL1(x) vt_is_family((x), VT_CHIP_HAZEL1)
#define IS_ALDER(x) (IS_ALDER1(x) || IS_ALDER2(x))
#define IS_ASPEN(x) (IS_ASPEN1(x) || IS_ASPEN2(x))
#define IS_ACACIA(x) IS_ACACIA1(x)
#define IS_ARBOR(x) (IS_ALDER(x) || IS_ASPEN(x) || IS_ACACIA(x))
#define IS_BIRCH(x) (IS_BIRCH1(x) || IS_BIRCH2(x))
#define IS_CEDAR(x) IS_CEDAR1(x)
#define IS_DOGWOOD(x) (IS_DOGWOOD1(x) || IS_DOGWOOD2(x) || IS_DOGWOOD3(x))
#define IS_ELM(x) IS_ELM1(x)
#define IS_FIR(x) (IS_FIR1(x) || IS_FIR2(x))
#define IS_GINKGO(x) IS_GINKGO1(x)
#define IS_GROVE(x) (IS_ELM(x) || IS_FIR(x) || IS_GINKGO(x) || IS_HAZEL1(x))
#define IS_RVC_SUPPORTED(x) \
    (IS_ARBOR(x) || IS_BIRCH(x) || IS_CEDAR(x) || IS_DOGWOOD(x) || IS_GROVE(x))
#define IS_MEZZ_A(x) vt_is_mezz((x), VT_MEZZ_A_SUB_SYSTEM_ID)
#define IS_MEZZ_B(x) vt_is_mezz((x), VT_MEZZ_B_SUB_SYSTEM_ID)

/* Byte utilities. */
void vtfcapi_chg_endian(uint8_t *buf, uint32_t size);
int vtfcapi_is_wwn_zero(const uint8_t *wwn);
uint8_t vtfcapi_get_number_of_bits_set(uint32_t value);
#define BIG_ENDIAN_16(p) vtfcapi_chg_endian((uint8_t *)(p), 2)
#define BIG_ENDIAN_24(p) vtfcapi_chg_endian((uint8_t *)(p), 3)
#define BIG_ENDIAN_32(p) vtfcapi_chg_endian((uint8_t *)(p), 4)
#define BIG_ENDIAN_64(p) vtfcapi_chg_endian((uint8_t *)(p), 8)
#define LITTLE_ENDIAN_16(p) ((void)(p))
#define LITTLE_ENDIAN_32(p) ((void)(p))

#endif
