/*
 * vtnativefc management interface: callback ids, driver statuses and the
 * request records exchanged with the driver.
 *
 * Every record is a wire format shared with the kernel driver: packed
 * (1-byte alignment), little-endian, with exact sizes.  Records addressed to
 * a port begin with the port's 64-bit host number and end with a 32-bit
 * driver status.  No field depends on the size of a pointer or of `long`.
 */
#ifndef VTNATIVEFC_MGMT_H
#define VTNATIVEFC_MGMT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C++ and C spell the compile-time check differently, so one macro lets the layout checks below
   build in both languages. It costs nothing at run time: a record of the wrong size stops the
   build. */
#define VT_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VT_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Removes all padding and lowers the alignment to 1. Without it a 64-bit build would round
   vt_hba_cnt_cb up from 12 to 16 bytes and vt_host_no_cb from 20 to 24. Fields may therefore lie
   at unaligned addresses, so read them through the record, or copy them out with memcpy, rather
   than through a plain pointer to the field. */
#define VT_PACKED __attribute__((packed))

#ifndef BIT_0
/* Only BIT_0 is tested. If an earlier header defines it, none of the eight is defined here, and
   that header has to supply the others that are used, with the same values. */
#define BIT_0 0x1u
#define BIT_1 0x2u
#define BIT_2 0x4u
#define BIT_3 0x8u
#define BIT_4 0x10u
#define BIT_5 0x20u
#define BIT_6 0x40u
#define BIT_7 0x80u
#endif

/* ------------------------------------------------------------------ */
/* Signatures                                                           */
/* ------------------------------------------------------------------ */

#define VT_INTERFACE_NAME "vtnativefc"
/* A second signature with its own ids, record sizes and cookie; nothing is shared with the
   numbering of VT_INTERFACE_NAME. */
#define VT_CNA_INTERFACE_NAME "vtnativefc_cna"
#define VT_INTERFACE_VENDOR "Vantrel"
/* One byte for each part of the version, the first part in the highest byte. */
#define VT_INTERFACE_VERSION 0x01000000u /* 1.0.0.0 */
/* Equals the highest offset from VT_CALLBACK_BASE in the list below: ids 16 to 57 are 42 callbacks
   without a gap. An added id has to raise this count as well. */
#define VT_NUM_CALLBACKS 42
/* Counts the separate list of ids 16 to 20. */
#define VT_NUM_CNA_CALLBACKS 5
#define VT_FCAPI_COOKIE 401
#define VT_CNAAPI_COOKIE 402

/* ------------------------------------------------------------------ */
/* Callback ids (VMK_MGMT_RESERVED_CALLBACKS + n)                       */
/* ------------------------------------------------------------------ */

#define VT_CALLBACK_BASE 15

/* vtnativefc */
#define VT_GET_HBA_CNT (VT_CALLBACK_BASE + 1)         /* 16 */
/* The ids are agreed with the driver, so a new one goes at the end; inserting one in the middle
   would shift every later id to another request. */
#define VT_GET_HOST_NO (VT_CALLBACK_BASE + 2)         /* 17 */
#define VT_GET_HBA_NODE (VT_CALLBACK_BASE + 3)        /* 18 */
#define VT_GET_HBA_PORT (VT_CALLBACK_BASE + 4)        /* 19 */
#define VT_GET_HBA_CHIP (VT_CALLBACK_BASE + 5)        /* 20 */
#define VT_READ_FLASH (VT_CALLBACK_BASE + 6)          /* 21 */
/* Reading and writing flash are two ids but share one record size, VT_FLASH_CB_SIZE. NVRAM and VPD
   are paired the same way, which is why 42 ids have only 39 sizes. */
#define VT_WRITE_FLASH (VT_CALLBACK_BASE + 7)         /* 22 */
#define VT_READ_NVRAM (VT_CALLBACK_BASE + 8)          /* 23 */
#define VT_WRITE_NVRAM (VT_CALLBACK_BASE + 9)         /* 24 */
#define VT_READ_VPD (VT_CALLBACK_BASE + 10)           /* 25 */
#define VT_WRITE_VPD (VT_CALLBACK_BASE + 11)          /* 26 */
#define VT_RESET_FW (VT_CALLBACK_BASE + 12)           /* 27 */
#define VT_FCP_PRIO_CFG_CMD (VT_CALLBACK_BASE + 13)   /* 28 */
#define VT_I2C_OP (VT_CALLBACK_BASE + 14)             /* 29 */
#define VT_SCSI_PASSTHRU (VT_CALLBACK_BASE + 15)      /* 30 */
#define VT_FW_DUMP_OP (VT_CALLBACK_BASE + 16)         /* 31 */
#define VT_MSIOCB_PASSTHRU (VT_CALLBACK_BASE + 17)    /* 32 */
#define VT_GET_DISC_PORT (VT_CALLBACK_BASE + 18)      /* 33 */
#define VT_GET_DISC_TARGET (VT_CALLBACK_BASE + 19)    /* 34 */
#define VT_AEN_REG (VT_CALLBACK_BASE + 20)            /* 35 */
#define VT_AEN_GET (VT_CALLBACK_BASE + 21)            /* 36 */
#define VT_GET_STATS (VT_CALLBACK_BASE + 22)          /* 37 */
#define VT_SEND_LOOPBACK (VT_CALLBACK_BASE + 23)      /* 38 */
#define VT_GET_BOARD_TEMP (VT_CALLBACK_BASE + 24)     /* 39 */
#define VT_GET_SERDES_PARAMS (VT_CALLBACK_BASE + 25)  /* 40 */
#define VT_GET_FCET_DUMP (VT_CALLBACK_BASE + 26)      /* 41 */
#define VT_BEACON (VT_CALLBACK_BASE + 27)             /* 42 */
#define VT_GET_PORT_SUMMARY (VT_CALLBACK_BASE + 28)   /* 43 */
#define VT_QUERY_DRIVER (VT_CALLBACK_BASE + 29)       /* 44 */
#define VT_QUERY_FW (VT_CALLBACK_BASE + 30)           /* 45 */
#define VT_GET_LUN_BY_Q (VT_CALLBACK_BASE + 31)       /* 46 */
#define VT_WWPN_TO_SCSIADDR (VT_CALLBACK_BASE + 32)   /* 47 */
#define VT_SEND_ELS_RNID (VT_CALLBACK_BASE + 33)      /* 48 */
#define VT_SET_RNID_PARAMS (VT_CALLBACK_BASE + 34)    /* 49 */
#define VT_GET_VPORT_LIST (VT_CALLBACK_BASE + 35)     /* 50 */
#define VT_UPDATE_PORT_PARAM (VT_CALLBACK_BASE + 36)  /* 51 */
#define VT_HOST_SIDE_QOS (VT_CALLBACK_BASE + 37)      /* 52 */
#define VT_GET_RNID_PARAMS (VT_CALLBACK_BASE + 38)    /* 53 */
#define VT_SERDES_REG_OP (VT_CALLBACK_BASE + 39)      /* 54 */
#define VT_GET_HBA_PORT_EX (VT_CALLBACK_BASE + 40)    /* 55 */
#define VT_GET_QOS_CONFIG (VT_CALLBACK_BASE + 41)     /* 56 */
/* Not an extension of VT_GET_HBA_NODE: its record has 140 bytes against 812, so the two buffers
   cannot stand in for each other. */
#define VT_GET_HBA_NODE_EX (VT_CALLBACK_BASE + 42)    /* 57 */

/* vtnativefc_cna (ids overlap the ones above; the handle tells them apart) */
#define VT_QUERY_CNA_PORT (VT_CALLBACK_BASE + 1)         /* 16 */
/* An example of the overlap: id 17 takes a 92-byte record here, but the 20-byte vt_host_no_cb
   under vtnativefc. An id sent on the wrong handle therefore also has the wrong record size. */
#define VT_QUERY_ADAPTER_VERSIONS (VT_CALLBACK_BASE + 2) /* 17 */
#define VT_GET_DCBX_PARAM (VT_CALLBACK_BASE + 3)         /* 18 */
#define VT_GET_XGMAC_STATS (VT_CALLBACK_BASE + 4)        /* 19 */
#define VT_SERDES_REG_OP_EX (VT_CALLBACK_BASE + 5)       /* 20 */

/* Record sizes of the catalogue, in callback order. */
#define VT_HBA_CNT_CB_SIZE 12u
#define VT_HOST_NO_CB_SIZE 20u
/* The port records defined below are a payload between an 8-byte host number and a 4-byte status,
   here 8 + 800 + 4 = 812. The same sum gives 8 + 50 + 4 = 62 for the port and 8 + 64 + 4 = 76 for
   the chip. */
#define VT_HBA_NODE_CB_SIZE 812u
#define VT_HBA_PORT_CB_SIZE 62u
#define VT_HBA_CHIP_CB_SIZE 76u
/* Over 2 MB, the largest record of the catalogue; a buffer of this size belongs on the heap, not
   on a thread's stack. */
#define VT_FLASH_CB_SIZE 2097196u
#define VT_NVRAM_CB_SIZE 4116u
#define VT_VPD_CB_SIZE 4116u
#define VT_RESET_FW_CB_SIZE 16u
#define VT_FCP_PRIO_CB_SIZE 32792u
#define VT_I2C_OP_CB_SIZE 88u
#define VT_SCSI_PASSTHRU_CB_SIZE 262528u
#define VT_FW_DUMP_OP_CB_SIZE 262172u
#define VT_MSIOCB_PASSTHRU_CB_SIZE 262196u
#define VT_DISC_PORT_OP_CB_SIZE 80u
#define VT_DISC_TARGET_OP_CB_SIZE 80u
#define VT_AEN_REG_CB_SIZE 20u
#define VT_AEN_GET_CB_SIZE 262158u
#define VT_GET_STATS_CB_SIZE 140u
/* An odd size, which only a packed record can have when it holds wider fields; do not round it up. */
#define VT_SEND_LOOPBACK_CB_SIZE 131123u
#define VT_GET_BOARD_TEMP_CB_SIZE 76u
#define VT_GET_SERDES_PARAMS_CB_SIZE 4108u
#define VT_GET_FCET_DUMP_CB_SIZE 262160u
#define VT_BEACON_CB_SIZE 36u
#define VT_GET_PORT_SUMMARY_CB_SIZE 262168u
#define VT_QUERY_DRIVER_CB_SIZE 210u
#define VT_QUERY_FW_CB_SIZE 210u
#define VT_GET_LUN_BY_Q_CB_SIZE 1058832u
#define VT_WWPN_TO_SCSIADDR_CB_SIZE 26u
#define VT_SEND_ELS_RNID_CB_SIZE 164u
#define VT_SET_RNID_PARAMS_CB_SIZE 96u
#define VT_GET_VPORT_LIST_CB_SIZE 8212u
#define VT_UPDATE_PORT_PARAM_CB_SIZE 38u
#define VT_HOST_SIDE_QOS_CB_SIZE 100u
#define VT_GET_RNID_PARAMS_CB_SIZE 64u
#define VT_SERDES_REG_CB_SIZE 18u
#define VT_HBA_PORT_EX_CB_SIZE 76u
#define VT_QOS_CONFIG_CB_SIZE 262168u
#define VT_HBA_NODE_EX_CB_SIZE 140u

#define VT_CNA_PORT_CB_SIZE 140u
#define VT_CNA_ADAPTER_VERSIONS_CB_SIZE 92u
#define VT_CNA_DCBX_PARAM_CB_SIZE 4108u
#define VT_CNA_XGMAC_STATS_CB_SIZE 4108u
/* Four bytes more than VT_SERDES_REG_CB_SIZE (22 against 18), so the two register requests need
   separate records. */
#define VT_SERDES_REG_EX_CB_SIZE 22u

/* ------------------------------------------------------------------ */
/* Driver statuses                                                      */
/* ------------------------------------------------------------------ */

#define EXT_STATUS_OK 0
/* These codes are a different number space from HBA_STATUS and have to be translated before they
   reach a caller of the KVXFC interface. */
#define EXT_STATUS_ERR 1
#define EXT_STATUS_BUSY 2
#define EXT_STATUS_PENDING 3
#define EXT_STATUS_SUSPENDED 4
#define EXT_STATUS_RETRY_PENDING 5
#define EXT_STATUS_INVALID_PARAM 6
#define EXT_STATUS_DATA_OVERRUN 7
/* Overrun comes before underrun here (7, 8), while the KVX_HBA_STATUS codes have underrun first
   (0x1001, 0x1002). Map them by name, not by adding an offset. */
#define EXT_STATUS_DATA_UNDERRUN 8
#define EXT_STATUS_DEV_NOT_FOUND 9
#define EXT_STATUS_COPY_ERR 10
#define EXT_STATUS_MAILBOX 11
#define EXT_STATUS_UNSUPPORTED_SUBCODE 12
#define EXT_STATUS_UNSUPPORTED_VERSION 13
#define EXT_STATUS_MS_NO_RESPONSE 14
/* Selects how the detail status is read: with this code it is a SCSI status byte, with the others
   it comes from the second list below. */
#define EXT_STATUS_SCSI_STATUS 15
#define EXT_STATUS_BUFFER_TOO_SMALL 16
#define EXT_STATUS_NO_MEMORY 17
#define EXT_STATUS_UNKNOWN 18
#define EXT_STATUS_UNKNOWN_DSTATUS 19
#define EXT_STATUS_INVALID_REQUEST 20
#define EXT_STATUS_DEVICE_NOT_READY 21
#define EXT_STATUS_DEVICE_OFFLINE 22
#define EXT_STATUS_HBA_NOT_READY 23
#define EXT_STATUS_HBA_QUEUE_FULL 24
/* The values 25 and 26 have no name here, so a table indexed by status needs entries for the gap. */
#define EXT_STATUS_NOT_SUPPORTED 27
#define EXT_STATUS_INVALID_CFG 28
#define EXT_STATUS_DMA_ERR 29
#define EXT_STATUS_TIMEOUT 30
#define EXT_STATUS_THREAD_FAILED 31
#define EXT_STATUS_DATA_CMP_FAILED 32
#define EXT_STATUS_FW_DUMP_FILE 33

/* Detail statuses: the SCSI status byte with EXT_STATUS_SCSI_STATUS ... */
#define EXT_DSTATUS_GOOD 0x00
/* These are the status bytes of the SCSI standard, so they can be compared directly with the
   status a target returns. */
#define EXT_DSTATUS_CHECK_CONDITION 0x02
#define EXT_DSTATUS_CONDITION_MET 0x04
#define EXT_DSTATUS_BUSY 0x08
#define EXT_DSTATUS_INTERMEDIATE 0x10
#define EXT_DSTATUS_INTERMEDIATE_COND_MET 0x14
#define EXT_DSTATUS_RESERVATION_CONFLICT 0x18
#define EXT_DSTATUS_COMMAND_TERMINATED 0x22
#define EXT_DSTATUS_QUEUE_FULL 0x28
/* ... otherwise what was wrong. */
#define EXT_DSTATUS_NOADNL_INFO 0x00
/* The two lists reuse values: 0x02 is a check condition after EXT_STATUS_SCSI_STATUS but
   EXT_DSTATUS_TARGET after another status, and 0x00 and 0x04 are shared as well. Look at the
   driver status first. */
#define EXT_DSTATUS_HBA_INST 0x01
#define EXT_DSTATUS_TARGET 0x02
#define EXT_DSTATUS_LUN 0x03
#define EXT_DSTATUS_REQUEST_LEN 0x04
#define EXT_DSTATUS_PATH_INDEX 0x05

/* ------------------------------------------------------------------ */
/* Definitions used in the discovery records                            */
/* ------------------------------------------------------------------ */

#define EXT_DEF_FC_INTF_TYPE 1
#define EXT_DEF_SCSI_INTF_TYPE 2
/* Consecutive numbers, not bits: 3 is a type of its own and not 1 and 2 together, so compare for
   equality. */
#define EXT_DEF_VIRTUAL_FC_INTF_TYPE 3

/* Bits for flash_versions_valid in vt_hba_node; 0x5, for example, marks the firmware and EFI
   versions. The EFI bit comes before the FCode bit, whereas the record stores the FCode version
   before the EFI version. */
#define EXT_DEF_FLASH_FW_VALID BIT_0
#define EXT_DEF_FLASH_BIOS_VALID BIT_1
#define EXT_DEF_FLASH_EFI_VALID BIT_2
#define EXT_DEF_FLASH_FCODE_VALID BIT_3

/* Zero means OK, so a record that was cleared and never filled looks healthy; check its status
   before trusting the state. */
#define EXT_DEF_HBA_OK 0
#define EXT_DEF_HBA_SUSPENDED 1
#define EXT_DEF_HBA_LOOP_DOWN 2

#define RVC_CFG_NL BIT_0
#define RVC_CFG_N BIT_1
#define RVC_CFG_FL BIT_2
#define RVC_CFG_F BIT_3

/* One bit per protocol in a single byte. HBA_FC4TYPES in the port attributes is a 32-byte map, so
   the bits are translated one by one, not copied. */
#define EXT_DEF_FC4_TYPE_SCSI BIT_0
#define EXT_DEF_FC4_TYPE_IP BIT_1
#define EXT_DEF_FC4_TYPE_SCTP BIT_2
#define EXT_DEF_FC4_TYPE_VI BIT_3

#define EXT_DEF_PORTSPEED_1GBIT 0x1
#define EXT_DEF_PORTSPEED_2GBIT 0x2
#define EXT_DEF_PORTSPEED_4GBIT 0x4
#define EXT_DEF_PORTSPEED_8GBIT 0x8
#define EXT_DEF_PORTSPEED_10GBIT 0x10
/* This code and the next have several bits set: 0x16 contains 0x2, 0x4 and 0x10. Testing single
   bits cannot tell it from a mix of lower speeds; a single speed is recognised by comparing the
   whole value. */
#define EXT_DEF_PORTSPEED_16GBIT 0x16
#define EXT_DEF_PORTSPEED_32GBIT 0x32

/* ------------------------------------------------------------------ */
/* Discovery records                                                    */
/* ------------------------------------------------------------------ */

typedef struct VT_PACKED vt_hba_cnt_cb {
    uint64_t hba_cnt; /* out: number of driver instances */
    uint32_t status;
} vt_hba_cnt_cb;

/* Links the instance count to the port records: an instance index goes in, and the host number
   that comes out is what the port records carry in their first field. */
typedef struct VT_PACKED vt_host_no_cb {
    uint64_t inst;    /* in: instance index */
    uint64_t host_no; /* out */
    uint32_t status;
} vt_host_no_cb;

typedef struct VT_PACKED vt_hba_node {
    /* World wide names are byte arrays, so the little-endian rule does not touch them and they are
       copied without swapping. */
    uint8_t wwnn[8];
    /* The text fields hold 128 bytes, but Manufacturer and SerialNumber in KVXFC_ADAPTERATTRIBUTES
       hold 64. A copy has to be bounded by the destination and terminated there. */
    char manufacturer[128];
    char model[128];
    char serial_num[128];
    char driver_version[128];
    char running_fw_version[128];
    char running_bootcode_version[128];
    uint16_t port_count;
    uint16_t interface_type;
    uint32_t flash_versions_valid;
    uint8_t flash_fw_version[4];
    uint8_t flash_bios_version[4];
    uint8_t flash_fcode_version[4];
    uint8_t flash_efi_version[4];
} vt_hba_node;

typedef struct VT_PACKED vt_hba_node_cb {
    uint64_t host_no;
    vt_hba_node node;
    uint32_t status;
} vt_hba_node_cb;

typedef struct VT_PACKED vt_hba_port {
    uint8_t wwpn[8];
    /* A Fibre Channel address has 24 bits, hence three bytes in use out of four. */
    uint8_t port_id[4]; /* byte 0 ignored, bytes 1..3 the FC address */
    uint16_t port_type;
    uint16_t port_state;
    uint16_t topology;
    uint16_t disc_port_cnt;
    uint16_t disc_tgt_cnt;
    uint16_t disc_port_name_type;
    uint8_t port_supported_fc4_types;
    uint8_t port_active_fc4_types;
    uint8_t fabric_name[8];
    uint32_t port_supported_speed;
    uint32_t port_speed;
    /* A number, not text: 3 stands for "vmhba3", and the name has to be formatted before it can
       fill a character field such as OSDeviceName. */
    uint32_t os_device_name; /* N of "vmhba%d" */
    uint16_t link_state2;
    uint16_t link_state3;
} vt_hba_port;

typedef struct VT_PACKED vt_hba_port_cb {
    uint64_t host_no;
    vt_hba_port port;
    uint32_t status;
} vt_hba_port_cb;

typedef struct VT_PACKED vt_hba_chip {
    /* VendorSpecificID joins this pair with the device id on top: vendor 0x1234 and device 0xabcd
       give 0xabcd1234. Widen the device id to 32 bits unsigned before shifting, since a 16-bit
       value is promoted to signed int. */
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t sub_vendor_id;
    uint16_t sub_system_id;
    /* Domain and bus have 16 bits here, but the adapter attributes keep only the low 8: domain
       0x0102 is reported as 0x02. */
    uint16_t pci_domain_num;
    uint16_t pci_bus_num;
    uint16_t pci_slot_num;
    /* Device 3, function 1 is 3 << 3 | 1 = 0x19, the same packing as DevFuncID. */
    uint16_t pci_dev_func; /* device in bits 3..7, function in bits 0..2 */
    uint32_t io_addr;
    uint32_t io_addr_len;
    uint32_t mem_addr;
    uint32_t mem_addr_len;
    uint16_t chip_revision;
    uint16_t interrupt_level;
    uint32_t pcie_link_cap;
    uint16_t pcie_link_stat;
    /* Lies at offset 42 because the 16-bit field before it ends there; natural alignment would
       move it to 44 and shift everything after it. */
    uint32_t flash_block_size;
    uint32_t port_num;
    /* Fills the payload from offset 50 to its fixed 64 bytes. A new field has to be taken out of
       this space so that the status stays at offset 72 of the callback record. */
    uint8_t reserved[14];
} vt_hba_chip;

typedef struct VT_PACKED vt_hba_chip_cb {
    uint64_t host_no;
    vt_hba_chip chip;
    uint32_t status;
} vt_hba_chip_cb;

/* Each callback record is checked against its catalogue size, so changing a field without the
   constant, or the reverse, fails to compile. */
VT_STATIC_ASSERT(sizeof(vt_hba_cnt_cb) == VT_HBA_CNT_CB_SIZE, "vt_hba_cnt_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_cnt_cb, status) == 8, "vt_hba_cnt_cb.status");
VT_STATIC_ASSERT(sizeof(vt_host_no_cb) == VT_HOST_NO_CB_SIZE, "vt_host_no_cb size");
VT_STATIC_ASSERT(offsetof(vt_host_no_cb, host_no) == 8, "vt_host_no_cb.host_no");
VT_STATIC_ASSERT(offsetof(vt_host_no_cb, status) == 16, "vt_host_no_cb.status");
VT_STATIC_ASSERT(sizeof(vt_hba_node) == 800, "vt_hba_node size");
VT_STATIC_ASSERT(offsetof(vt_hba_node, driver_version) == 392, "vt_hba_node.driver_version");
VT_STATIC_ASSERT(offsetof(vt_hba_node, port_count) == 776, "vt_hba_node.port_count");
/* Checks the last field: 796 plus its 4 bytes is the full 800, so nothing follows it. */
VT_STATIC_ASSERT(offsetof(vt_hba_node, flash_efi_version) == 796, "vt_hba_node.flash_efi_version");
VT_STATIC_ASSERT(sizeof(vt_hba_node_cb) == VT_HBA_NODE_CB_SIZE, "vt_hba_node_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_node_cb, node) == 8, "vt_hba_node_cb.node");
VT_STATIC_ASSERT(offsetof(vt_hba_node_cb, status) == 808, "vt_hba_node_cb.status");
VT_STATIC_ASSERT(sizeof(vt_hba_port) == 50, "vt_hba_port size");
/* Offset 26 holds only while the fields before it keep their widths, so this catches two changes
   that cancel out in the total size. */
VT_STATIC_ASSERT(offsetof(vt_hba_port, fabric_name) == 26, "vt_hba_port.fabric_name");
VT_STATIC_ASSERT(offsetof(vt_hba_port, os_device_name) == 42, "vt_hba_port.os_device_name");
VT_STATIC_ASSERT(sizeof(vt_hba_port_cb) == VT_HBA_PORT_CB_SIZE, "vt_hba_port_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_port_cb, status) == 58, "vt_hba_port_cb.status");
VT_STATIC_ASSERT(sizeof(vt_hba_chip) == 64, "vt_hba_chip size");
VT_STATIC_ASSERT(offsetof(vt_hba_chip, flash_block_size) == 42, "vt_hba_chip.flash_block_size");
VT_STATIC_ASSERT(offsetof(vt_hba_chip, port_num) == 46, "vt_hba_chip.port_num");
VT_STATIC_ASSERT(sizeof(vt_hba_chip_cb) == VT_HBA_CHIP_CB_SIZE, "vt_hba_chip_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_chip_cb, status) == 72, "vt_hba_chip_cb.status");

/* ------------------------------------------------------------------ */
/* The remaining records of both signatures follow.                     */
/* ------------------------------------------------------------------ */

#endif
