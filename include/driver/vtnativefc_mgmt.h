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
/* C++ spells the compile-time check static_assert and C11 spells it _Static_assert, so the layout
   checks below go through one macro and this header compiles in both languages. The message
   argument has to be given, because C11 has no one-argument form. */
#define VT_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VT_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Removes the padding the compiler would otherwise put between fields. The attribute acts on the
   members of the type it is written on and not on the inside of nested types, which is why the
   payload structs, inner unions and inner structs carry it as well. Fields may then sit at odd
   addresses, so read them through the struct or with memcpy. A plain uint32_t pointer to such a
   field assumes an alignment it may not have. */
#define VT_PACKED __attribute__((packed))

#ifndef BIT_0
/* The guard tests BIT_0 alone. If a header included earlier has defined BIT_0, this whole block is
   skipped and BIT_1 to BIT_7 must come from that header too, with the same values, since the flag
   masks below are built from them. */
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
/* The driver is reached through two management interfaces under separate names, with separate
   callback tables. An id from the list for one name must not be sent on a handle opened for the
   other. */
#define VT_CNA_INTERFACE_NAME "vtnativefc_cna"
#define VT_INTERFACE_VENDOR "Vantrel"
/* One byte for each part of the version, the major number in the top byte, so 0x01000000 reads as
   1.0.0.0. */
#define VT_INTERFACE_VERSION 0x01000000u /* 1.0.0.0 */
/* Must equal the length of the id list below: ids 16 to 57 without a gap give 57 - 16 + 1 = 42.
   Adding an id means raising this count as well. */
#define VT_NUM_CALLBACKS 42
/* Counts the second id list, 16 to 20, in the same way. */
#define VT_NUM_CNA_CALLBACKS 5
#define VT_FCAPI_COOKIE 401
#define VT_CNAAPI_COOKIE 402

/* ------------------------------------------------------------------ */
/* Callback ids (VMK_MGMT_RESERVED_CALLBACKS + n)                       */
/* ------------------------------------------------------------------ */

#define VT_CALLBACK_BASE 15

/* vtnativefc */
#define VT_GET_HBA_CNT (VT_CALLBACK_BASE + 1)         /* 16 */
/* An id is a position counted from VT_CALLBACK_BASE, so its value is part of the agreement with
   the driver. Inserting an entry in the middle would renumber those after it and make them call
   other callbacks; a new one has to go at the end. */
#define VT_GET_HOST_NO (VT_CALLBACK_BASE + 2)         /* 17 */
#define VT_GET_HBA_NODE (VT_CALLBACK_BASE + 3)        /* 18 */
#define VT_GET_HBA_PORT (VT_CALLBACK_BASE + 4)        /* 19 */
#define VT_GET_HBA_CHIP (VT_CALLBACK_BASE + 5)        /* 20 */
#define VT_READ_FLASH (VT_CALLBACK_BASE + 6)          /* 21 */
/* Uses the same record type as VT_READ_FLASH, vt_flash_cb. The record has no direction field, so
   the callback id alone decides whether flash is read or written. The NVRAM and VPD pairs below
   work the same way. */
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
/* Extended data has an id and a record of its own, so vt_hba_port_cb keeps its 62 bytes and
   callers of VT_GET_HBA_PORT are not affected by it. */
#define VT_GET_HBA_PORT_EX (VT_CALLBACK_BASE + 40)    /* 55 */
#define VT_GET_QOS_CONFIG (VT_CALLBACK_BASE + 41)     /* 56 */
#define VT_GET_HBA_NODE_EX (VT_CALLBACK_BASE + 42)    /* 57 */

/* vtnativefc_cna (ids overlap the ones above; the handle tells them apart) */
#define VT_QUERY_CNA_PORT (VT_CALLBACK_BASE + 1)         /* 16 */
/* For example, id 17 is VT_GET_HOST_NO with a 20-byte record on the first interface and
   VT_QUERY_ADAPTER_VERSIONS with a 92-byte record on this one. An id by itself therefore does not
   say which record belongs to it. */
#define VT_QUERY_ADAPTER_VERSIONS (VT_CALLBACK_BASE + 2) /* 17 */
#define VT_GET_DCBX_PARAM (VT_CALLBACK_BASE + 3)         /* 18 */
#define VT_GET_XGMAC_STATS (VT_CALLBACK_BASE + 4)        /* 19 */
#define VT_SERDES_REG_OP_EX (VT_CALLBACK_BASE + 5)       /* 20 */

/* Record sizes of the catalogue, in callback order. */
#define VT_HBA_CNT_CB_SIZE 12u
/* The sizes are written out as numbers and not as sizeof expressions, so that the static asserts
   below have something independent to compare the structs with. A plain port record is 8 bytes of
   host number, the payload and 4 bytes of status; for the node record that is 8 + 800 + 4 = 812. */
#define VT_HOST_NO_CB_SIZE 20u
#define VT_HBA_NODE_CB_SIZE 812u
#define VT_HBA_PORT_CB_SIZE 62u
#define VT_HBA_CHIP_CB_SIZE 76u
#define VT_FLASH_CB_SIZE 2097196u
#define VT_NVRAM_CB_SIZE 4116u
#define VT_VPD_CB_SIZE 4116u
#define VT_RESET_FW_CB_SIZE 16u
#define VT_FCP_PRIO_CB_SIZE 32792u
#define VT_I2C_OP_CB_SIZE 88u
/* Records with a sub-code and a detail status have 8 more bytes around the payload: 8 host number
   + 4 sub-code + 262508 payload + 4 status + 4 detail status = 262528. */
#define VT_SCSI_PASSTHRU_CB_SIZE 262528u
#define VT_FW_DUMP_OP_CB_SIZE 262172u
#define VT_MSIOCB_PASSTHRU_CB_SIZE 262196u
#define VT_DISC_PORT_OP_CB_SIZE 80u
#define VT_DISC_TARGET_OP_CB_SIZE 80u
#define VT_AEN_REG_CB_SIZE 20u
#define VT_AEN_GET_CB_SIZE 262158u
#define VT_GET_STATS_CB_SIZE 140u
#define VT_SEND_LOOPBACK_CB_SIZE 131123u
#define VT_GET_BOARD_TEMP_CB_SIZE 76u
#define VT_GET_SERDES_PARAMS_CB_SIZE 4108u
#define VT_GET_FCET_DUMP_CB_SIZE 262160u
#define VT_BEACON_CB_SIZE 36u
/* VT_QOS_CONFIG_CB_SIZE has the same value, 262168, for a different layout. A matching size does
   not prove that a buffer holds the right record. */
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

/* Sizes for the second interface. The DCBX and XGMAC records are both 4108 bytes, 8 + 4096 + 4,
   and have the same layout, so the callback id is what tells them apart. */
#define VT_CNA_PORT_CB_SIZE 140u
#define VT_CNA_ADAPTER_VERSIONS_CB_SIZE 92u
#define VT_CNA_DCBX_PARAM_CB_SIZE 4108u
#define VT_CNA_XGMAC_STATS_CB_SIZE 4108u
#define VT_SERDES_REG_EX_CB_SIZE 22u

/* ------------------------------------------------------------------ */
/* Driver statuses                                                      */
/* ------------------------------------------------------------------ */

#define EXT_STATUS_OK 0
#define EXT_STATUS_ERR 1
#define EXT_STATUS_BUSY 2
#define EXT_STATUS_PENDING 3
#define EXT_STATUS_SUSPENDED 4
#define EXT_STATUS_RETRY_PENDING 5
#define EXT_STATUS_INVALID_PARAM 6
#define EXT_STATUS_DATA_OVERRUN 7
#define EXT_STATUS_DATA_UNDERRUN 8
#define EXT_STATUS_DEV_NOT_FOUND 9
#define EXT_STATUS_COPY_ERR 10
#define EXT_STATUS_MAILBOX 11
#define EXT_STATUS_UNSUPPORTED_SUBCODE 12
#define EXT_STATUS_UNSUPPORTED_VERSION 13
#define EXT_STATUS_MS_NO_RESPONSE 14
/* Says that the answer lies in the detail status, which then holds the SCSI status byte of the
   device. A caller that stops at this value loses the difference between, say, a busy device and a
   check condition. */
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
/* The numbering jumps from 24 to 27: 25 and 26 have no name here. A table of texts indexed by
   status needs entries for those two, and code that prints a status needs a default for numbers it
   does not know. */
#define EXT_STATUS_NOT_SUPPORTED 27
#define EXT_STATUS_INVALID_CFG 28
#define EXT_STATUS_DMA_ERR 29
#define EXT_STATUS_TIMEOUT 30
#define EXT_STATUS_THREAD_FAILED 31
#define EXT_STATUS_DATA_CMP_FAILED 32
#define EXT_STATUS_FW_DUMP_FILE 33

/* Detail statuses: the SCSI status byte with EXT_STATUS_SCSI_STATUS ... */
#define EXT_DSTATUS_GOOD 0x00
/* These are codes to compare whole and not bits to test. RESERVATION_CONFLICT, 0x18, contains the
   bits of INTERMEDIATE (0x10) and BUSY (0x08), so a test with & would report the wrong condition. */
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
/* The two detail lists overlap in value: 0x02 means CHECK_CONDITION beside EXT_STATUS_SCSI_STATUS
   and EXT_DSTATUS_TARGET beside another status. Look at the driver status first, then choose the
   list to decode with. */
#define EXT_DSTATUS_HBA_INST 0x01
#define EXT_DSTATUS_TARGET 0x02
#define EXT_DSTATUS_LUN 0x03
#define EXT_DSTATUS_REQUEST_LEN 0x04
#define EXT_DSTATUS_PATH_INDEX 0x05

/* ------------------------------------------------------------------ */
/* Definitions used in the discovery records                            */
/* ------------------------------------------------------------------ */

#define EXT_DEF_FC_INTF_TYPE 1
/* Plain numbers, not flags: 3 is the virtual FC type and not a combination of types 1 and 2. */
#define EXT_DEF_SCSI_INTF_TYPE 2
#define EXT_DEF_VIRTUAL_FC_INTF_TYPE 3

/* Bits for flash_versions_valid in vt_hba_node, telling which of its four flash version fields
   hold a value. The bits run firmware, BIOS, EFI, FCode, while the fields run firmware, BIOS,
   FCode, EFI. A loop that uses the bit number as a field index would therefore swap the last two. */
#define EXT_DEF_FLASH_FW_VALID BIT_0
#define EXT_DEF_FLASH_BIOS_VALID BIT_1
#define EXT_DEF_FLASH_EFI_VALID BIT_2
#define EXT_DEF_FLASH_FCODE_VALID BIT_3

#define EXT_DEF_HBA_OK 0
#define EXT_DEF_HBA_SUSPENDED 1
#define EXT_DEF_HBA_LOOP_DOWN 2

#define RVC_CFG_NL BIT_0
#define RVC_CFG_N BIT_1
#define RVC_CFG_FL BIT_2
#define RVC_CFG_F BIT_3

#define EXT_DEF_FC4_TYPE_SCSI BIT_0
#define EXT_DEF_FC4_TYPE_IP BIT_1
#define EXT_DEF_FC4_TYPE_SCTP BIT_2
#define EXT_DEF_FC4_TYPE_VI BIT_3

#define EXT_DEF_PORTSPEED_1GBIT 0x1
#define EXT_DEF_PORTSPEED_2GBIT 0x2
#define EXT_DEF_PORTSPEED_4GBIT 0x4
#define EXT_DEF_PORTSPEED_8GBIT 0x8
#define EXT_DEF_PORTSPEED_10GBIT 0x10
/* The values up to 10 Gbit are single bits, but this one and the next are not: 0x16 is 0x10 + 0x4
   + 0x2, and 0x32 is 0x20 + 0x10 + 0x2. Testing a current speed with & EXT_DEF_PORTSPEED_10GBIT
   would also match 16 and 32 Gbit, so compare it for equality. */
#define EXT_DEF_PORTSPEED_16GBIT 0x16
#define EXT_DEF_PORTSPEED_32GBIT 0x32

/* ------------------------------------------------------------------ */
/* Discovery records                                                    */
/* ------------------------------------------------------------------ */

typedef struct VT_PACKED vt_hba_cnt_cb {
    /* This request is not addressed to a port, so the count stands at offset 0, where port records
       carry the host number. */
    uint64_t hba_cnt; /* out: number of driver instances */
    uint32_t status;
} vt_hba_cnt_cb;

/* The step from counting to addressing. A caller gets the number of instances from vt_hba_cnt_cb,
   passes an index here, and puts the returned host_no at the front of the port records. The first
   field is the index and not a host number, although it is at the same offset. */
typedef struct VT_PACKED vt_host_no_cb {
    uint64_t inst;    /* in: instance index */
    uint64_t host_no; /* out */
    uint32_t status;
} vt_host_no_cb;

/* The size adds up as 8 bytes of name, 6 texts of 128 bytes up to offset 776, then 2 + 2 + 4 bytes
   and four 4-byte versions, which makes 800. The texts have a fixed width and the layout does not
   promise a terminating zero, so limit copies to 128 bytes. */
typedef struct VT_PACKED vt_hba_node {
    uint8_t wwnn[8];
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
    /* FCode comes before EFI here, unlike in the order of the EXT_DEF_FLASH_..._VALID bits. Pair
       each version with its bit by name. */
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
    /* A 24-bit FC address held in four bytes: the address 0x010200 is stored as xx 01 02 00. Start
       at byte 1 when copying into a three-byte field such as PortID in EXT_DEVICEDATAENTRY. */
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
    /* Starts at offset 34, which is not a multiple of four. Without packing, two bytes of padding
       would appear here and shift the rest of the record. */
    uint32_t port_supported_speed;
    uint32_t port_speed;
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
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t sub_vendor_id;
    uint16_t sub_system_id;
    uint16_t pci_domain_num;
    uint16_t pci_bus_num;
    uint16_t pci_slot_num;
    /* The device is the value shifted right by 3 and the function is the value & 7. For example,
       0x29 is device 5, function 1. */
    uint16_t pci_dev_func; /* device in bits 3..7, function in bits 0..2 */
    uint32_t io_addr;
    uint32_t io_addr_len;
    uint32_t mem_addr;
    uint32_t mem_addr_len;
    uint16_t chip_revision;
    uint16_t interrupt_level;
    uint32_t pcie_link_cap;
    uint16_t pcie_link_stat;
    /* Follows the 16-bit pcie_link_stat, so it begins at offset 42. The asserts below check this
       offset and that of port_num because these are the fields natural alignment would move. */
    uint32_t flash_block_size;
    uint32_t port_num;
    /* Fills the record from offset 50 up to 64 bytes. */
    uint8_t reserved[14];
} vt_hba_chip;

typedef struct VT_PACKED vt_hba_chip_cb {
    uint64_t host_no;
    vt_hba_chip chip;
    uint32_t status;
} vt_hba_chip_cb;

/* The asserts come in two kinds for a reason. A size check catches a field that was added, dropped
   or resized, but not two changes that cancel out, such as swapped fields. The offset checks catch
   those, and in a record that ends with its status, the offset of status confirms the length of
   what comes before it. */
VT_STATIC_ASSERT(sizeof(vt_hba_cnt_cb) == VT_HBA_CNT_CB_SIZE, "vt_hba_cnt_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_cnt_cb, status) == 8, "vt_hba_cnt_cb.status");
VT_STATIC_ASSERT(sizeof(vt_host_no_cb) == VT_HOST_NO_CB_SIZE, "vt_host_no_cb size");
VT_STATIC_ASSERT(offsetof(vt_host_no_cb, host_no) == 8, "vt_host_no_cb.host_no");
VT_STATIC_ASSERT(offsetof(vt_host_no_cb, status) == 16, "vt_host_no_cb.status");
VT_STATIC_ASSERT(sizeof(vt_hba_node) == 800, "vt_hba_node size");
VT_STATIC_ASSERT(offsetof(vt_hba_node, driver_version) == 392, "vt_hba_node.driver_version");
VT_STATIC_ASSERT(offsetof(vt_hba_node, port_count) == 776, "vt_hba_node.port_count");
VT_STATIC_ASSERT(offsetof(vt_hba_node, flash_efi_version) == 796, "vt_hba_node.flash_efi_version");
VT_STATIC_ASSERT(sizeof(vt_hba_node_cb) == VT_HBA_NODE_CB_SIZE, "vt_hba_node_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_node_cb, node) == 8, "vt_hba_node_cb.node");
VT_STATIC_ASSERT(offsetof(vt_hba_node_cb, status) == 808, "vt_hba_node_cb.status");
VT_STATIC_ASSERT(sizeof(vt_hba_port) == 50, "vt_hba_port size");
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
/* Flash, restarts, NVRAM, VPD, I2C and adapter versions                */
/* ------------------------------------------------------------------ */

/* Flash transfers (VT_READ_FLASH, VT_WRITE_FLASH).  One record carries one
 * chunk of at most EXT_DEF_FLASH_SIZE bytes of a whole transfer. */

#define EXT_DEF_FLASH_SIZE 0x200000u

/* A chunk goes to flash address start_addr + offset. A transfer of 0x500000 bytes takes three
   records with offsets 0, 0x200000 and 0x400000 and lengths 0x200000, 0x200000 and 0x100000.
   region_len stays 0x500000 and start_addr stays the same in the three, so offset and len are what
   the sender changes from record to record. */
typedef struct VT_PACKED vt_flash_data {
    uint64_t region_len; /* bytes of the whole transfer (same in every chunk) */
    uint64_t start_addr; /* flash address where the whole transfer starts */
    uint64_t offset;     /* this chunk's offset from start_addr */
    uint64_t len;        /* this chunk's length, at most EXT_DEF_FLASH_SIZE */
    /* The array has its full size even when the last chunk is short, so len is the only sign of
       where the valid bytes end. The array makes the record larger than 2 MiB, too much for many
       thread stacks, so allocate it on the heap. */
    uint8_t data[EXT_DEF_FLASH_SIZE];
} vt_flash_data;

typedef struct VT_PACKED vt_flash_cb {
    uint64_t host_no;
    vt_flash_data flash;
    uint32_t status;
} vt_flash_cb;

VT_STATIC_ASSERT(sizeof(vt_flash_data) == 2097184, "vt_flash_data size");
VT_STATIC_ASSERT(offsetof(vt_flash_data, data) == 32, "vt_flash_data.data");
VT_STATIC_ASSERT(sizeof(vt_flash_cb) == VT_FLASH_CB_SIZE, "vt_flash_cb size");
/* The nested offsets are checked from the start of the outer record. They confirm that putting the
   packed payload inside the packed record adds no gap: host_no takes 8 bytes and region_len
   follows at once. */
VT_STATIC_ASSERT(offsetof(vt_flash_cb, flash.region_len) == 8, "vt_flash_cb.flash.region_len");
VT_STATIC_ASSERT(offsetof(vt_flash_cb, flash.start_addr) == 16, "vt_flash_cb.flash.start_addr");
VT_STATIC_ASSERT(offsetof(vt_flash_cb, flash.offset) == 24, "vt_flash_cb.flash.offset");
VT_STATIC_ASSERT(offsetof(vt_flash_cb, flash.len) == 32, "vt_flash_cb.flash.len");
VT_STATIC_ASSERT(offsetof(vt_flash_cb, flash.data) == 40, "vt_flash_cb.flash.data");
VT_STATIC_ASSERT(offsetof(vt_flash_cb, status) == 2097192, "vt_flash_cb.status");

/* Firmware restarts (VT_RESET_FW): which component the driver restarts. */

#define INT_SC_RESET_FC_FW 1          /* the Fibre Channel firmware */
#define INT_SC_RESET_MPI 2            /* the MPI (management processor) firmware */
#define INT_SC_RESET_FCOE_CTX 3       /* the FCoE context of a converged adapter */
/* The codes start at 1, so a zeroed record names no action. Not all of them restart firmware: this
   one and the next refresh data or settings. */
#define INT_SC_RESET_FLASH_VERSIONS 4 /* re-read the versions of the images in flash */
#define INT_SC_RESET_VPORT_QOS 5      /* reapply the virtual-port QoS settings */

/* There is no payload besides the sub-code, so the outcome shows in status alone. */
typedef struct VT_PACKED vt_reset_fw_cb {
    uint64_t host_no;
    uint32_t sub_code; /* INT_SC_RESET_... */
    uint32_t status;
} vt_reset_fw_cb;

VT_STATIC_ASSERT(sizeof(vt_reset_fw_cb) == VT_RESET_FW_CB_SIZE, "vt_reset_fw_cb size");
VT_STATIC_ASSERT(offsetof(vt_reset_fw_cb, sub_code) == 8, "vt_reset_fw_cb.sub_code");
VT_STATIC_ASSERT(offsetof(vt_reset_fw_cb, status) == 12, "vt_reset_fw_cb.status");

/* NVRAM (VT_READ_NVRAM, VT_WRITE_NVRAM) of driver-managed adapters. */

#define MAX_NVRAM_SIZE 4096u
/* The two smaller sizes are limits for particular adapters, while the record's data array keeps
   MAX_NVRAM_SIZE. With 512 bytes in use, the last 3584 bytes of the array carry nothing, and len
   has to say so. */
#define MAX_NVRAM_SIZE_ALDER 512u
#define MAX_NVRAM_SIZE_LAUREL 256u

/* len is 64 bits wide but must not exceed MAX_NVRAM_SIZE, the size of the array behind it. Check
   it before using it as a copy length, in both directions. */
typedef struct VT_PACKED vt_nvram_data {
    uint64_t len; /* bytes requested or supplied */
    uint8_t data[MAX_NVRAM_SIZE];
} vt_nvram_data;

typedef struct VT_PACKED vt_nvram_cb {
    uint64_t host_no;
    vt_nvram_data nvram;
    uint32_t status;
} vt_nvram_cb;

VT_STATIC_ASSERT(sizeof(vt_nvram_data) == 4104, "vt_nvram_data size");
VT_STATIC_ASSERT(sizeof(vt_nvram_cb) == VT_NVRAM_CB_SIZE, "vt_nvram_cb size");
VT_STATIC_ASSERT(offsetof(vt_nvram_cb, nvram.len) == 8, "vt_nvram_cb.nvram.len");
VT_STATIC_ASSERT(offsetof(vt_nvram_cb, nvram.data) == 16, "vt_nvram_cb.nvram.data");
VT_STATIC_ASSERT(offsetof(vt_nvram_cb, status) == 4112, "vt_nvram_cb.status");

/* VPD (VT_READ_VPD, VT_WRITE_VPD) of driver-managed adapters. */

#define MAX_VPD_SIZE 4096u

typedef struct VT_PACKED vt_vpd_data {
    /* A read overwrites the value the caller put in. Set it again before using the same record for
       another read, or the second request asks for whatever length the first one returned. */
    uint64_t len; /* bytes requested or supplied; a read returns the VPD length */
    uint8_t data[MAX_VPD_SIZE];
} vt_vpd_data;

typedef struct VT_PACKED vt_vpd_cb {
    uint64_t host_no;
    vt_vpd_data vpd;
    uint32_t status;
} vt_vpd_cb;

/* These numbers equal those of the NVRAM record, 4104 and 4116 with data at offset 16. Mixing up
   the two types would pass a size check, so the callback id and the type must be kept in step by
   hand. */
VT_STATIC_ASSERT(sizeof(vt_vpd_data) == 4104, "vt_vpd_data size");
VT_STATIC_ASSERT(sizeof(vt_vpd_cb) == VT_VPD_CB_SIZE, "vt_vpd_cb size");
VT_STATIC_ASSERT(offsetof(vt_vpd_cb, vpd.len) == 8, "vt_vpd_cb.vpd.len");
VT_STATIC_ASSERT(offsetof(vt_vpd_cb, vpd.data) == 16, "vt_vpd_cb.vpd.data");
VT_STATIC_ASSERT(offsetof(vt_vpd_cb, status) == 4112, "vt_vpd_cb.status");

/* I2C devices of a port (VT_I2C_OP): the optical module's pages and, on a
 * MEZZ_A card, the FRU EEPROM and its status register. */

#define INT_SC_WRITE_I2C 1
/* Writing is 1 and reading is 2 here, the reverse of the SerDes register commands further down,
   where reading is 1. Use the names and do not carry a number over from one request to the other. */
#define INT_SC_READ_I2C 2
/* Longer accesses have to be split by the caller. A 256-byte module page takes four requests of 64
   bytes at offsets 0, 64, 128 and 192. */
#define VTA_I2C_BUF 64u

#define DEV_ADDR_SFP_A0 0xA0u /* module serial ID page (SFF-8472) */
#define DEV_ADDR_SFP_A2 0xA2u /* module diagnostics page (SFF-8472) */
/* The same number as DEV_ADDR_SFP_A0. What separates the FRU EEPROM from the optical module is the
   UPDATE_MEZZ_A_FRU_VPD bit in option. Without the bit, a request for 0xA0 is addressed to the
   module. */
#define DEV_ADDR_FRU 0xA0u    /* FRU EEPROM, with UPDATE_MEZZ_A_FRU_VPD */
#define DEV_ADDR_STATUS 0xE0u /* FRU status register, with UPDATE_MEZZ_A_FRU_VPD */
#define UPDATE_MEZZ_A_FRU_VPD 0x2000u /* option: the access is for the FRU */

typedef struct VT_PACKED vt_i2c_data {
    /* The 8-bit form is the 7-bit bus address shifted left by one, so 0xA0 stands for bus address
       0x50. The direction comes from sub_code in the outer record and is not put into the low bit
       here. */
    uint16_t device; /* I2C device address, 8-bit form (0xA0) */
    uint16_t offset; /* byte offset inside the device */
    uint16_t option; /* option bits for the driver */
    uint16_t length; /* bytes in this request, at most VTA_I2C_BUF */
    uint8_t buffer[VTA_I2C_BUF];
} vt_i2c_data;

typedef struct VT_PACKED vt_i2c_op_cb {
    uint64_t host_no;
    uint32_t sub_code; /* INT_SC_WRITE_I2C or INT_SC_READ_I2C */
    /* Begins at offset 12, after the 8-byte host number and the 4-byte sub-code. The payloads of
       the other records that carry a sub-code before them start at the same place. */
    vt_i2c_data i2c;
    uint32_t status;
} vt_i2c_op_cb;

VT_STATIC_ASSERT(sizeof(vt_i2c_data) == 72, "vt_i2c_data size");
VT_STATIC_ASSERT(sizeof(vt_i2c_op_cb) == VT_I2C_OP_CB_SIZE, "vt_i2c_op_cb size");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, sub_code) == 8, "vt_i2c_op_cb.sub_code");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, i2c.device) == 12, "vt_i2c_op_cb.i2c.device");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, i2c.offset) == 14, "vt_i2c_op_cb.i2c.offset");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, i2c.option) == 16, "vt_i2c_op_cb.i2c.option");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, i2c.length) == 18, "vt_i2c_op_cb.i2c.length");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, i2c.buffer) == 20, "vt_i2c_op_cb.i2c.buffer");
VT_STATIC_ASSERT(offsetof(vt_i2c_op_cb, status) == 84, "vt_i2c_op_cb.status");

/* Running firmware versions of a converged adapter
 * (VT_QUERY_ADAPTER_VERSIONS, CNA interface). */

#define MAX_CNA_REGION 3
/* Zero is a meaningful value here: a zeroed vt_cna_region_version reads as a flash version and not
   as an unset one. Look at version_length too before taking an entry as filled in. */
#define FLASH_VERSION 0   /* the version of the image in flash */
#define RUNNING_VERSION 1 /* the version the adapter runs */

/* One image version. version has room for 8 bytes, of which version_length are used, so bound that
   length by 8 before copying. location tells whether the entry describes the image in flash or the
   one running, so a region code alone does not identify an entry. */
typedef struct VT_PACKED vt_cna_region_version {
    uint16_t region;         /* flash region code of the image */
    uint16_t sub_region;
    uint16_t location;       /* FLASH_VERSION or RUNNING_VERSION */
    uint16_t version_length; /* bytes used in version */
    uint8_t version[8];
    uint8_t reserved[8];
} vt_cna_region_version;

typedef struct VT_PACKED vt_cna_versions {
    uint32_t length;
    uint32_t reserved;
    /* The array has a fixed three places, giving 8 + 3 * 24 = 80 bytes for the payload. */
    vt_cna_region_version region_version[MAX_CNA_REGION];
} vt_cna_versions;

typedef struct VT_PACKED vt_cna_adapter_versions_cb {
    uint64_t host_no;
    vt_cna_versions cna_versions;
    uint32_t status;
} vt_cna_adapter_versions_cb;

VT_STATIC_ASSERT(sizeof(vt_cna_region_version) == 24, "vt_cna_region_version size");
VT_STATIC_ASSERT(offsetof(vt_cna_region_version, version_length) == 6,
                 "vt_cna_region_version.version_length");
VT_STATIC_ASSERT(offsetof(vt_cna_region_version, version) == 8, "vt_cna_region_version.version");
VT_STATIC_ASSERT(sizeof(vt_cna_versions) == 80, "vt_cna_versions size");
VT_STATIC_ASSERT(sizeof(vt_cna_adapter_versions_cb) == VT_CNA_ADAPTER_VERSIONS_CB_SIZE,
                 "vt_cna_adapter_versions_cb size");
VT_STATIC_ASSERT(offsetof(vt_cna_adapter_versions_cb, cna_versions.length) == 8,
                 "vt_cna_adapter_versions_cb.cna_versions.length");
VT_STATIC_ASSERT(offsetof(vt_cna_adapter_versions_cb, cna_versions.region_version) == 16,
                 "vt_cna_adapter_versions_cb.cna_versions.region_version");
VT_STATIC_ASSERT(offsetof(vt_cna_adapter_versions_cb, status) == 88,
                 "vt_cna_adapter_versions_cb.status");

/* @section flash-end */

/* ------------------------------------------------------------------ */
/* Events, properties, targets, SCSI, CT and ELS passthrough            */
/* ------------------------------------------------------------------ */

/* Asynchronous events. */

#define EXT_DEF_LIP_OCCURRED 0x8010u
/* Event codes are whole values to compare. None of them is 0, which is what lets a zero code mark
   an empty place in an event ring. */
#define EXT_DEF_LINK_UP 0x8011u
#define EXT_DEF_LINK_DOWN 0x8012u
#define EXT_DEF_LIP_RESET 0x8013u
#define EXT_DEF_DEVICE_UPDATE 0x8014u
#define EXT_DEF_RSCN 0x8015u
#define EXT_DEF_FIRMWARE_RESTART_DONE 0x8060u
#define EXT_DEF_DPORT_DIAGNOSIS 0x8080u
#define EXT_DEF_ELS 0x8200u

#define EXT_DEF_MAX_AEN_PER_PORT 64   /* events per fetch */
#define EXT_DEF_MAX_AEN_QUEUE_OS 1024 /* records per event ring */
/* Bytes, while EXT_DEF_MAX_AEN_QUEUE_OS, also 1024, counts records. One fetch of 1024 / 16 = 64
   events fills a sixteenth of a ring. If the event record or EXT_DEF_MAX_AEN_PER_PORT changes,
   this value has to follow. */
#define VT_AEN_GET_BUF_SIZE 1024u     /* bytes asked for per fetch: 64 events */

/* One event: the unit of the driver's answer and of the event rings. */
typedef struct VT_PACKED EXT_ASYNC_EVENT {
    /* Decides how Payload is to be read: the address fields of the RSCN view have a meaning for
       EXT_DEF_RSCN. */
    uint32_t AsyncEventCode; /* 0 marks an empty ring record */
    union VT_PACKED {
        struct VT_PACKED {
            uint8_t RSCNInfo[3]; /* EXT_DEF_RSCN: the affected address */
            uint8_t AddrFormat;  /* EXT_DEF_RSCN: the address format */
            /* 32 bits here, against 64 bits in the request records, so the value is narrowed when
               it is stored. It occupies the bytes of Reserved[1], and writing it replaces what the
               driver had put there. */
            uint32_t host_no;    /* the port the event belongs to (set by the library) */
            uint32_t Rsvd_1;
        } RSCN;
        /* The same 12 bytes seen as three words. Together with the code they make the 16 bytes
           that the event counts are worked out from. */
        uint32_t Reserved[3];
    } Payload;
} EXT_ASYNC_EVENT;

typedef struct VT_PACKED vt_aen_reg_data {
    /* Events are queued per port, so registration has to be made for each host number whose events
       are wanted, and before fetching from it. */
    uint32_t Enable;    /* in: 1 start queueing events for the port, 0 stop */
    uint16_t BufLength; /* out: buffer length the driver needs */
    uint16_t Reserved;
} vt_aen_reg_data;

typedef struct VT_PACKED vt_aen_reg_cb {
    uint64_t host_no;
    vt_aen_reg_data aen_reg;
    uint32_t status;
} vt_aen_reg_cb;

#define VT_VMKMGMT_MAX_BUFFER_SIZE 0x40000u /* 256 KiB data buffers */

typedef struct VT_PACKED vt_aen_get_data {
    /* Used in both directions, so set it again before each fetch. Dividing the returned value by
       16 gives the number of events: 48 means three. Being 16 bits wide, it cannot describe more
       than 65535 bytes, although the buffer behind it is larger. */
    uint16_t response_length; /* in: room in bytes; out: bytes returned (16 per event) */
    /* Starts at offset 10 of the outer record, so the events in it are not aligned to four bytes.
       Read them through the packed EXT_ASYNC_EVENT type or copy them out first. */
    uint8_t data_buffer[VT_VMKMGMT_MAX_BUFFER_SIZE]; /* out: EXT_ASYNC_EVENT records */
} vt_aen_get_data;

typedef struct VT_PACKED vt_aen_get_cb {
    uint64_t host_no;
    vt_aen_get_data aen_get;
    uint32_t status;
} vt_aen_get_cb;

VT_STATIC_ASSERT(sizeof(EXT_ASYNC_EVENT) == 16, "EXT_ASYNC_EVENT size");
VT_STATIC_ASSERT(offsetof(EXT_ASYNC_EVENT, Payload) == 4, "EXT_ASYNC_EVENT.Payload");
VT_STATIC_ASSERT(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.AddrFormat) == 7, "EXT_ASYNC_EVENT.AddrFormat");
VT_STATIC_ASSERT(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.host_no) == 8, "EXT_ASYNC_EVENT.host_no");
VT_STATIC_ASSERT(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.Rsvd_1) == 12, "EXT_ASYNC_EVENT.Rsvd_1");
VT_STATIC_ASSERT(sizeof(vt_aen_reg_data) == 8, "vt_aen_reg_data size");
VT_STATIC_ASSERT(sizeof(vt_aen_reg_cb) == VT_AEN_REG_CB_SIZE, "vt_aen_reg_cb size");
VT_STATIC_ASSERT(offsetof(vt_aen_reg_cb, aen_reg.BufLength) == 12, "vt_aen_reg_cb.BufLength");
VT_STATIC_ASSERT(offsetof(vt_aen_reg_cb, status) == 16, "vt_aen_reg_cb.status");
VT_STATIC_ASSERT(sizeof(vt_aen_get_cb) == VT_AEN_GET_CB_SIZE, "vt_aen_get_cb size");
VT_STATIC_ASSERT(offsetof(vt_aen_get_cb, aen_get.response_length) == 8, "vt_aen_get_cb.response_length");
VT_STATIC_ASSERT(offsetof(vt_aen_get_cb, aen_get.data_buffer) == 10, "vt_aen_get_cb.data_buffer");
VT_STATIC_ASSERT(offsetof(vt_aen_get_cb, status) == 262154, "vt_aen_get_cb.status");

/* Extended node and port records, driver and firmware queries. */

#define EXT_DEF_MAX_STR_SIZE 128

/* 4 + 4 + 30 * 4 = 128 bytes. The versions are byte arrays, one number per byte, and so have no
   byte order to convert. */
typedef struct VT_PACKED vt_hba_node_ex {
    uint8_t mpi_version[4]; /* running MPI firmware version */
    uint8_t pep_version[4]; /* running PEP firmware version */
    uint32_t reserved[30];
} vt_hba_node_ex;

typedef struct VT_PACKED vt_hba_node_ex_cb {
    uint64_t host_no;
    vt_hba_node_ex node_ex;
    uint32_t status;
} vt_hba_node_ex_cb;

typedef struct VT_PACKED vt_hba_port_ex {
    /* Link states 1 and 6 are here while 2 and 3 are in vt_hba_port. Collecting the four takes two
       requests, VT_GET_HBA_PORT and VT_GET_HBA_PORT_EX, and their values may come from slightly
       different moments. */
    uint16_t link_state1;
    uint16_t link_state6;
    uint32_t reserved[15];
} vt_hba_port_ex;

typedef struct VT_PACKED vt_hba_port_ex_cb {
    uint64_t host_no;
    vt_hba_port_ex port_ex;
    uint32_t status;
} vt_hba_port_ex_cb;

typedef struct VT_PACKED vt_query_driver_data {
    uint8_t Version[EXT_DEF_MAX_STR_SIZE]; /* driver version text */
    uint16_t NumOfBus;
    uint16_t TargetsPerBus;
    uint16_t LunsPerTarget;
    /* Begins at 134, after 128 bytes of text and three 16-bit fields. Natural alignment would have
       moved it to 136, and the two 16-bit fields before Attrib cause a similar odd start at 146. */
    uint32_t MaxTransferLen;
    uint32_t MaxDataSegments;
    uint16_t DmaBitAddresses;
    uint16_t IoMapType;
    uint32_t Attrib;
    uint32_t InternalFlags[4];
    uint32_t Reserved[8];
} vt_query_driver_data;

typedef struct VT_PACKED vt_query_driver_cb {
    uint64_t host_no;
    vt_query_driver_data query_driver;
    uint32_t status;
} vt_query_driver_cb;

/* Equal in size to vt_query_driver_data, 198 bytes, but equal in layout only as far as Version.
   Attrib is at 128 here and at 146 there, so one type cannot stand in for the other. */
typedef struct VT_PACKED vt_query_fw_data {
    uint8_t Version[EXT_DEF_MAX_STR_SIZE];
    uint32_t Attrib;
    /* 33 fields of 16 bits, 66 bytes, which bring the payload from 132 to 198. */
    uint16_t Reserved[33];
} vt_query_fw_data;

typedef struct VT_PACKED vt_query_fw_cb {
    uint64_t host_no;
    vt_query_fw_data query_fw;
    uint32_t status;
} vt_query_fw_cb;

VT_STATIC_ASSERT(sizeof(vt_hba_node_ex) == 128, "vt_hba_node_ex size");
VT_STATIC_ASSERT(offsetof(vt_hba_node_ex, pep_version) == 4, "vt_hba_node_ex.pep_version");
VT_STATIC_ASSERT(sizeof(vt_hba_node_ex_cb) == VT_HBA_NODE_EX_CB_SIZE, "vt_hba_node_ex_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_node_ex_cb, node_ex) == 8, "vt_hba_node_ex_cb.node_ex");
VT_STATIC_ASSERT(offsetof(vt_hba_node_ex_cb, status) == 136, "vt_hba_node_ex_cb.status");
VT_STATIC_ASSERT(sizeof(vt_hba_port_ex) == 64, "vt_hba_port_ex size");
VT_STATIC_ASSERT(offsetof(vt_hba_port_ex, link_state6) == 2, "vt_hba_port_ex.link_state6");
VT_STATIC_ASSERT(sizeof(vt_hba_port_ex_cb) == VT_HBA_PORT_EX_CB_SIZE, "vt_hba_port_ex_cb size");
VT_STATIC_ASSERT(offsetof(vt_hba_port_ex_cb, status) == 72, "vt_hba_port_ex_cb.status");
VT_STATIC_ASSERT(sizeof(vt_query_driver_data) == 198, "vt_query_driver_data size");
VT_STATIC_ASSERT(offsetof(vt_query_driver_data, NumOfBus) == 128, "vt_query_driver_data.NumOfBus");
VT_STATIC_ASSERT(offsetof(vt_query_driver_data, MaxTransferLen) == 134, "vt_query_driver_data.MaxTransferLen");
VT_STATIC_ASSERT(offsetof(vt_query_driver_data, DmaBitAddresses) == 142, "vt_query_driver_data.DmaBitAddresses");
VT_STATIC_ASSERT(offsetof(vt_query_driver_data, Attrib) == 146, "vt_query_driver_data.Attrib");
VT_STATIC_ASSERT(offsetof(vt_query_driver_data, InternalFlags) == 150, "vt_query_driver_data.InternalFlags");
VT_STATIC_ASSERT(offsetof(vt_query_driver_data, Reserved) == 166, "vt_query_driver_data.Reserved");
VT_STATIC_ASSERT(sizeof(vt_query_driver_cb) == VT_QUERY_DRIVER_CB_SIZE, "vt_query_driver_cb size");
VT_STATIC_ASSERT(offsetof(vt_query_driver_cb, status) == 206, "vt_query_driver_cb.status");
VT_STATIC_ASSERT(sizeof(vt_query_fw_data) == 198, "vt_query_fw_data size");
VT_STATIC_ASSERT(offsetof(vt_query_fw_data, Attrib) == 128, "vt_query_fw_data.Attrib");
VT_STATIC_ASSERT(offsetof(vt_query_fw_data, Reserved) == 132, "vt_query_fw_data.Reserved");
VT_STATIC_ASSERT(sizeof(vt_query_fw_cb) == VT_QUERY_FW_CB_SIZE, "vt_query_fw_cb size");
VT_STATIC_ASSERT(offsetof(vt_query_fw_cb, status) == 206, "vt_query_fw_cb.status");

/* SCSI and FC addresses. */

typedef struct VT_PACKED EXT_SCSI_ADDR {
    /* The operating system's form of an address. EXT_FC_SCSI_ADDR names the same kind of device by
       its fabric names, and VT_WWPN_TO_SCSIADDR leads from a port name to this form. */
    uint16_t Bus;
    uint16_t Target;
    uint16_t Lun;
} EXT_SCSI_ADDR;

typedef struct VT_PACKED EXT_FC_SCSI_ADDR {
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t Id[4]; /* byte 0 unused, bytes 1..3 domain, area, AL_PA */
    uint16_t Lun;
} EXT_FC_SCSI_ADDR;

VT_STATIC_ASSERT(sizeof(EXT_SCSI_ADDR) == 6, "EXT_SCSI_ADDR size");
VT_STATIC_ASSERT(offsetof(EXT_SCSI_ADDR, Lun) == 4, "EXT_SCSI_ADDR.Lun");
VT_STATIC_ASSERT(sizeof(EXT_FC_SCSI_ADDR) == 22, "EXT_FC_SCSI_ADDR size");
VT_STATIC_ASSERT(offsetof(EXT_FC_SCSI_ADDR, Id) == 16, "EXT_FC_SCSI_ADDR.Id");
VT_STATIC_ASSERT(offsetof(EXT_FC_SCSI_ADDR, Lun) == 20, "EXT_FC_SCSI_ADDR.Lun");

/* Discovered ports and targets, the port summary, port parameters. */

/* Device type bits of discovered ports and targets. */
#define EXT_DEF_INITIATOR_DEV 0x1
/* Bits that can be combined, so test for a target with & EXT_DEF_TARGET_DEV and not with ==. A
   tape target may have both 0x2 and 0x4 set, which makes 0x6. */
#define EXT_DEF_TARGET_DEV 0x2
#define EXT_DEF_TAPE_DEV 0x4
#define EXT_DEF_FABRIC_DEV 0x8

/* Target state bits. */
#define EXT_DEF_TGTSTAT_OFFLINE 0x01
#define EXT_DEF_TGTSTAT_IN_CFG 0x02

/* Port database selections (accepted; the driver always returns all). */
#define EXT_DEF_GET_KNOWN_DEVICE 0x1
/* The discovery records have no field for a selection, so a caller that wants a subset must filter
   the returned devices itself, for instance by their type bits. */
#define EXT_DEF_GET_VISIBLE_DEVICE 0x2
#define EXT_DEF_GET_HIDDEN_DEVICE 0x4
#define EXT_DEF_GET_FABRIC_DEVICE 0x8
#define EXT_DEF_GET_LOOP_DEVICE 0x10
#define EXT_DEF_GET_TRUE_NN_DEVICE 0x1000

/* Loop identifiers 0..126 have an AL_PA; 127 and above do not. */
#define MAX_LOCAL_LOOP_IDS 127

typedef struct VT_PACKED vt_disc_port_op_data {
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t id[4]; /* byte 0 unused, bytes 1..3 domain, area, AL_PA */
    uint16_t type; /* EXT_DEF_..._DEV bits */
    uint16_t status;
    uint16_t bus;
    uint16_t target_id;
    uint8_t local;
    uint8_t reserved_byte;
    /* Compare with MAX_LOCAL_LOOP_IDS using <: 126 is the last identifier with an AL_PA, and 127
       is already outside. */
    uint16_t loop_id;
    uint32_t reserved[7];
} vt_disc_port_op_data;

typedef struct VT_PACKED vt_disc_port_op_cb {
    uint64_t host_no;
    /* Keep the index below 65536, since higher bits are not used. The matching count,
       disc_port_cnt in vt_hba_port, is 16 bits wide as well. */
    uint64_t inst; /* in: index of the discovered port (16 bits used) */
    vt_disc_port_op_data disc_port;
    uint32_t status;
} vt_disc_port_op_cb;

typedef struct VT_PACKED vt_disc_target_op_data {
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t id[4];
    uint16_t type;
    uint16_t status; /* EXT_DEF_TGTSTAT_... bits */
    uint16_t bus;
    uint16_t target_id;
    /* This extra field pushes local and loop_id two bytes further than in vt_disc_port_op_data,
       from 28 and 30 to 30 and 32. The reserved area is two bytes shorter in return, so both
       payloads are 60 bytes and a size check does not notice when the types are confused. */
    uint16_t lun_count;
    uint8_t local;
    uint8_t reserved_byte;
    uint16_t loop_id;
    uint16_t reserved[13];
} vt_disc_target_op_data;

typedef struct VT_PACKED vt_disc_target_op_cb {
    uint64_t host_no;
    uint64_t inst; /* in: target index (16 bits used) */
    vt_disc_target_op_data disc_target;
    uint32_t status;
} vt_disc_target_op_cb;

/* One device of the port summary.  Laid out as with natural alignment: a
 * 2-byte gap follows TargetAddress. */
typedef struct VT_PACKED EXT_DEVICEDATAENTRY {
    uint8_t NodeWWN[8];
    uint8_t PortWWN[8];
    /* Three bytes without the unused leading byte that the four-byte Id fields have. When copying
       to such a field, byte 0 here goes to byte 1 there. */
    uint8_t PortID[3]; /* domain, area, AL_PA */
    uint8_t ControlFlags; /* EXT_DEF_FABRIC_DEV: fabric device */
    EXT_SCSI_ADDR TargetAddress;
    /* Written out because packing removes the gap the compiler would have made. It puts
       DeviceFlags at 20 + 6 + 2 = 28; dropping it would shift the rest of the entry and spoil the
       reading of the entries after it. */
    uint8_t Padding[2];
    uint32_t DeviceFlags;
    uint16_t LoopID;
    uint16_t BaseLunNumber;
    uint32_t Reserved[32];
} EXT_DEVICEDATAENTRY;

typedef struct VT_PACKED vt_get_port_summary_data {
    uint32_t TotalDevices;
    uint32_t ReturnListEntryCount;
    uint32_t response_length;
    /* Has room for 262144 / 164 = 1598 whole entries, with 72 bytes left over. Limit a returned
       entry count to that number before walking the buffer. */
    uint8_t response_buffer[VT_VMKMGMT_MAX_BUFFER_SIZE]; /* EXT_DEVICEDATAENTRY records */
} vt_get_port_summary_data;

typedef struct VT_PACKED vt_get_port_summary_cb {
    uint64_t host_no;
    vt_get_port_summary_data get_port_summary;
    uint32_t status;
} vt_get_port_summary_cb;

typedef struct VT_PACKED vt_update_port_param_data {
    EXT_FC_SCSI_ADDR FCScsiAddr; /* the remote port, by WWPN */
    uint16_t Mode;
    /* Takes the same codes as port_speed in vt_hba_port, but in 16 bits instead of 32. The largest
       code, 0x32, fits. */
    uint16_t Speed; /* EXT_DEF_PORTSPEED_... */
} vt_update_port_param_data;

typedef struct VT_PACKED vt_update_port_param_cb {
    uint64_t host_no;
    vt_update_port_param_data update_port_param;
    uint32_t status;
} vt_update_port_param_cb;

VT_STATIC_ASSERT(sizeof(vt_disc_port_op_data) == 60, "vt_disc_port_op_data size");
VT_STATIC_ASSERT(offsetof(vt_disc_port_op_data, type) == 20, "vt_disc_port_op_data.type");
VT_STATIC_ASSERT(offsetof(vt_disc_port_op_data, local) == 28, "vt_disc_port_op_data.local");
VT_STATIC_ASSERT(offsetof(vt_disc_port_op_data, loop_id) == 30, "vt_disc_port_op_data.loop_id");
/* Both discovery records come to 8 + 8 + 60 + 4 = 80 bytes, with the 64-bit index between the host
   number and the payload. */
VT_STATIC_ASSERT(sizeof(vt_disc_port_op_cb) == VT_DISC_PORT_OP_CB_SIZE, "vt_disc_port_op_cb size");
VT_STATIC_ASSERT(offsetof(vt_disc_port_op_cb, disc_port) == 16, "vt_disc_port_op_cb.disc_port");
VT_STATIC_ASSERT(offsetof(vt_disc_port_op_cb, status) == 76, "vt_disc_port_op_cb.status");
VT_STATIC_ASSERT(sizeof(vt_disc_target_op_data) == 60, "vt_disc_target_op_data size");
VT_STATIC_ASSERT(offsetof(vt_disc_target_op_data, lun_count) == 28, "vt_disc_target_op_data.lun_count");
VT_STATIC_ASSERT(offsetof(vt_disc_target_op_data, loop_id) == 32, "vt_disc_target_op_data.loop_id");
VT_STATIC_ASSERT(sizeof(vt_disc_target_op_cb) == VT_DISC_TARGET_OP_CB_SIZE, "vt_disc_target_op_cb size");
VT_STATIC_ASSERT(offsetof(vt_disc_target_op_cb, disc_target) == 16, "vt_disc_target_op_cb.disc_target");
VT_STATIC_ASSERT(offsetof(vt_disc_target_op_cb, status) == 76, "vt_disc_target_op_cb.status");
VT_STATIC_ASSERT(sizeof(EXT_DEVICEDATAENTRY) == 164, "EXT_DEVICEDATAENTRY size");
VT_STATIC_ASSERT(offsetof(EXT_DEVICEDATAENTRY, ControlFlags) == 19, "EXT_DEVICEDATAENTRY.ControlFlags");
VT_STATIC_ASSERT(offsetof(EXT_DEVICEDATAENTRY, TargetAddress) == 20, "EXT_DEVICEDATAENTRY.TargetAddress");
VT_STATIC_ASSERT(offsetof(EXT_DEVICEDATAENTRY, DeviceFlags) == 28, "EXT_DEVICEDATAENTRY.DeviceFlags");
VT_STATIC_ASSERT(offsetof(EXT_DEVICEDATAENTRY, LoopID) == 32, "EXT_DEVICEDATAENTRY.LoopID");
VT_STATIC_ASSERT(offsetof(EXT_DEVICEDATAENTRY, Reserved) == 36, "EXT_DEVICEDATAENTRY.Reserved");
VT_STATIC_ASSERT(sizeof(vt_get_port_summary_data) == 262156, "vt_get_port_summary_data size");
VT_STATIC_ASSERT(offsetof(vt_get_port_summary_data, response_length) == 8, "vt_get_port_summary_data.response_length");
VT_STATIC_ASSERT(offsetof(vt_get_port_summary_data, response_buffer) == 12, "vt_get_port_summary_data.response_buffer");
VT_STATIC_ASSERT(sizeof(vt_get_port_summary_cb) == VT_GET_PORT_SUMMARY_CB_SIZE, "vt_get_port_summary_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_port_summary_cb, status) == 262164, "vt_get_port_summary_cb.status");
VT_STATIC_ASSERT(sizeof(vt_update_port_param_data) == 26, "vt_update_port_param_data size");
VT_STATIC_ASSERT(offsetof(vt_update_port_param_data, Mode) == 22, "vt_update_port_param_data.Mode");
VT_STATIC_ASSERT(offsetof(vt_update_port_param_data, Speed) == 24, "vt_update_port_param_data.Speed");
VT_STATIC_ASSERT(sizeof(vt_update_port_param_cb) == VT_UPDATE_PORT_PARAM_CB_SIZE, "vt_update_port_param_cb size");
VT_STATIC_ASSERT(offsetof(vt_update_port_param_cb, status) == 34, "vt_update_port_param_cb.status");

/* SCSI passthrough. */

#define EXT_SC_SEND_SCSI_PASSTHRU 0    /* by bus, target, LUN */
/* The sub-code selects which of the two addresses in vt_scsi_passthru_data counts: TargetAddr for
   0, FCScsiAddr for this one. Each address has its own Lun, so the LUN must be put into the one
   selected. */
#define EXT_SC_SEND_FC_SCSI_PASSTHRU 1 /* by port name and LUN */
#define EXT_SC_SCSI3_PASSTHRU 2        /* never sent */

#define EXT_DEF_SCSI_PASSTHRU_DATA_NONE 0
#define EXT_DEF_SCSI_PASSTHRU_DATA_IN 1
#define EXT_DEF_SCSI_PASSTHRU_DATA_OUT 2
/* The size of the Cdb array and so the upper limit for CdbLength. Longer variable-length commands
   cannot be sent with this record. */
#define EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH 16
#define MAX_SENSE_LEN 256

typedef struct VT_PACKED vt_scsi_passthru_data {
    EXT_SCSI_ADDR TargetAddr;
    EXT_FC_SCSI_ADDR FCScsiAddr;
    uint8_t Direction; /* EXT_DEF_SCSI_PASSTHRU_DATA_... */
    uint8_t CdbLength;
    uint8_t Cdb[EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH];
    uint32_t Timeout; /* 0: the driver's default */
    uint32_t Reserved[13];
    /* Set it before each command, because the driver writes the returned count over the requested
       one. A value left from a command that returned no sense bytes would ask for none the next
       time. It must not exceed MAX_SENSE_LEN. */
    uint16_t SenseLength; /* in: sense bytes wanted; out: returned */
    uint8_t SenseData[MAX_SENSE_LEN];
    /* On a read the driver replaces the requested length with the transferred one, so keep the
       requested length elsewhere if a short transfer has to be detected. The upper limit is the
       262144 bytes of data_buffer. */
    uint32_t length; /* in: bytes to transfer; out (reads): transferred */
    /* One buffer for both directions, as chosen by Direction: fill it before a command that sends
       data, and copy it out after one that receives. */
    uint8_t data_buffer[VT_VMKMGMT_MAX_BUFFER_SIZE];
} vt_scsi_passthru_data;

typedef struct VT_PACKED vt_scsi_passthru_cb {
    uint64_t host_no;
    uint32_t sub_code; /* EXT_SC_SEND_SCSI_PASSTHRU / EXT_SC_SEND_FC_SCSI_PASSTHRU */
    vt_scsi_passthru_data scsi_passthru;
    uint32_t status;
    /* Comes after status, so in this record status is not the last word: it sits at size - 8,
       262520. Read this one as a SCSI status byte when status is EXT_STATUS_SCSI_STATUS. */
    uint32_t detailStatus; /* the SCSI status byte, EXT_DSTATUS_... */
} vt_scsi_passthru_cb;

VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, FCScsiAddr) == 6, "vt_scsi_passthru_data.FCScsiAddr");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, Direction) == 28, "vt_scsi_passthru_data.Direction");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, Cdb) == 30, "vt_scsi_passthru_data.Cdb");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, Timeout) == 46, "vt_scsi_passthru_data.Timeout");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, SenseLength) == 102, "vt_scsi_passthru_data.SenseLength");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, SenseData) == 104, "vt_scsi_passthru_data.SenseData");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, length) == 360, "vt_scsi_passthru_data.length");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_data, data_buffer) == 364, "vt_scsi_passthru_data.data_buffer");
VT_STATIC_ASSERT(sizeof(vt_scsi_passthru_data) == 262508, "vt_scsi_passthru_data size");
VT_STATIC_ASSERT(sizeof(vt_scsi_passthru_cb) == VT_SCSI_PASSTHRU_CB_SIZE, "vt_scsi_passthru_cb size");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_cb, sub_code) == 8, "vt_scsi_passthru_cb.sub_code");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_cb, scsi_passthru) == 12, "vt_scsi_passthru_cb.scsi_passthru");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_cb, status) == 262520, "vt_scsi_passthru_cb.status");
VT_STATIC_ASSERT(offsetof(vt_scsi_passthru_cb, detailStatus) == 262524, "vt_scsi_passthru_cb.detailStatus");

/* Target resolution: port name to SCSI address, per-target LUN data. */

typedef struct VT_PACKED vt_wwpn_to_scsiaddr_data {
    uint8_t wwpn[8];         /* in */
    EXT_SCSI_ADDR scsi_addr; /* out */
} vt_wwpn_to_scsiaddr_data;

typedef struct VT_PACKED vt_wwpn_to_scsiaddr_cb {
    uint64_t host_no;
    vt_wwpn_to_scsiaddr_data wwpn_to_scsiaddr;
    uint32_t status;
} vt_wwpn_to_scsiaddr_cb;

/* Larger than the longest possible list: 1058816 - 1056800 leaves 2016 bytes unused even with 256
   entries. */
#define VT_VMKMGMT_MAX_LUNQ_BUFFER_SIZE 1058816u /* 1034 KiB */
#define MAX_LUN_DATA_SIZE 4096
#define TGT_LUN_DATA_LIST_MAX_ENTRIES 256
/* Test it as a bit in the byte whose index is the LUN number: LUN 5 of a target is enabled when
   Data[5] & 0x80 is not zero. The array ends at LUN 4095. */
#define LUN_DATA_ENABLED 0x80 /* in a LUN's Data byte: the LUN is enabled */

typedef struct VT_PACKED TGT_LUN_DATA_ENTRY {
    uint8_t NodeName[8];
    uint8_t PortName[8];
    uint16_t LunCount;
    /* Bus, target and loop identifier are single bytes here but 16-bit fields in the discovery
       records. Widening is harmless, while the other direction loses the upper byte. */
    uint8_t BusNumber;
    uint8_t TargetId;
    uint8_t DevType;
    uint8_t LoopId;
    uint16_t Reserved3;
    uint8_t PortId[4];
    uint32_t Reserved5;
    uint8_t Data[MAX_LUN_DATA_SIZE]; /* one byte per LUN number */
} TGT_LUN_DATA_ENTRY;

typedef struct VT_PACKED TGT_LUN_DATA_LIST {
    uint16_t Version;
    /* The valid part of the list is 32 + EntryCount * 4128 bytes, so 2 entries take 8288. Compare
       that with the returned response_length, and the count with TGT_LUN_DATA_LIST_MAX_ENTRIES,
       before reading the entries. */
    uint16_t EntryCount; /* entries that follow */
    uint32_t Reserved1;
    uint32_t Reserved2;
    uint32_t Reserved3;
    uint32_t Reserved4;
    uint32_t Reserved5;
    uint32_t Reserved6;
    uint32_t Reserved7;
    TGT_LUN_DATA_ENTRY DataEntry[TGT_LUN_DATA_LIST_MAX_ENTRIES];
} TGT_LUN_DATA_LIST;

/* Written as a number and checked against sizeof(TGT_LUN_DATA_LIST) below, so changing the entry
   or the number of entries without changing this value stops the build. */
#define TGT_LUN_DATA_LIST_MAX_SIZE 1056800u /* 32 + 256 * 4128 */

typedef struct VT_PACKED vt_get_lun_by_q_data {
    /* Both a limit and a result, so it must be set again before the record is reused. The limit
       concerns the bytes of the list and does not include this field. */
    uint32_t response_length; /* in: bytes the caller can take; out: returned */
    uint8_t response_buffer[VT_VMKMGMT_MAX_LUNQ_BUFFER_SIZE]; /* a TGT_LUN_DATA_LIST */
} vt_get_lun_by_q_data;

typedef struct VT_PACKED vt_get_lun_by_q_cb {
    uint64_t host_no;
    vt_get_lun_by_q_data get_lun_by_q;
    uint32_t status;
} vt_get_lun_by_q_cb;

VT_STATIC_ASSERT(sizeof(vt_wwpn_to_scsiaddr_data) == 14, "vt_wwpn_to_scsiaddr_data size");
VT_STATIC_ASSERT(sizeof(vt_wwpn_to_scsiaddr_cb) == VT_WWPN_TO_SCSIADDR_CB_SIZE, "vt_wwpn_to_scsiaddr_cb size");
VT_STATIC_ASSERT(offsetof(vt_wwpn_to_scsiaddr_cb, wwpn_to_scsiaddr.scsi_addr) == 16, "vt_wwpn_to_scsiaddr_cb.scsi_addr");
VT_STATIC_ASSERT(offsetof(vt_wwpn_to_scsiaddr_cb, status) == 22, "vt_wwpn_to_scsiaddr_cb.status");
VT_STATIC_ASSERT(sizeof(TGT_LUN_DATA_ENTRY) == 4128, "TGT_LUN_DATA_ENTRY size");
VT_STATIC_ASSERT(offsetof(TGT_LUN_DATA_ENTRY, LunCount) == 16, "TGT_LUN_DATA_ENTRY.LunCount");
VT_STATIC_ASSERT(offsetof(TGT_LUN_DATA_ENTRY, PortId) == 24, "TGT_LUN_DATA_ENTRY.PortId");
VT_STATIC_ASSERT(offsetof(TGT_LUN_DATA_ENTRY, Data) == 32, "TGT_LUN_DATA_ENTRY.Data");
VT_STATIC_ASSERT(offsetof(TGT_LUN_DATA_LIST, DataEntry) == 32, "TGT_LUN_DATA_LIST.DataEntry");
VT_STATIC_ASSERT(sizeof(TGT_LUN_DATA_LIST) == TGT_LUN_DATA_LIST_MAX_SIZE, "TGT_LUN_DATA_LIST size");
VT_STATIC_ASSERT(sizeof(vt_get_lun_by_q_data) == 1058820, "vt_get_lun_by_q_data size");
VT_STATIC_ASSERT(offsetof(vt_get_lun_by_q_cb, get_lun_by_q.response_buffer) == 12, "vt_get_lun_by_q_cb.response_buffer");
VT_STATIC_ASSERT(sizeof(vt_get_lun_by_q_cb) == VT_GET_LUN_BY_Q_CB_SIZE, "vt_get_lun_by_q_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_lun_by_q_cb, status) == 1058828, "vt_get_lun_by_q_cb.status");

/* CT and ELS passthrough. */

#define EXT_CC_SEND_FCCT_PASSTHRU 0
#define EXT_CC_SEND_ELS_PASSTHRU 1

/* ValidMask bits of the ELS destination. */
#define EXT_DEF_WWPN_VALID 1
/* The bits do not follow the order of the fields in EXT_ELS_PT_REQ: the port name has bit 1 and
   the node name bit 2, though WWNN is stored first. A destination given by port name and address
   has the mask 1 + 4 = 5. */
#define EXT_DEF_WWNN_VALID 2
#define EXT_DEF_PID_VALID 4

/* The destination of an ELS request. */
typedef struct VT_PACKED EXT_ELS_PT_REQ {
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t Id[4];
    /* Says which of the three identifiers above are filled in. An identifier without its bit is
       not marked as valid, even if its bytes hold a value. */
    uint16_t ValidMask; /* EXT_DEF_..._VALID */
    uint16_t Lid;
    uint16_t Rxid;
    uint16_t AccRjt;
    uint32_t Reserved;
} EXT_ELS_PT_REQ;

typedef struct VT_PACKED vt_msiocb_passthru_data {
    EXT_ELS_PT_REQ els_pt_req; /* all zero for CT */
    /* The extra 32 for ELS is the size of els_pt_req. An echo with a 4-byte header and 16 bytes of
       data has a 20-byte payload and a request_length of 52, while a 20-byte CT request has just
       20. The field's 16 bits therefore leave at most 65535 - 32 = 65503 bytes of ELS payload. */
    uint16_t request_length;   /* CT: payload bytes; ELS: payload bytes + 32 */
    /* Updated by the driver for CT. After an ELS request it still holds the wanted length, so the
       received length has to be judged from the reply itself. */
    uint16_t response_length;  /* in: bytes wanted; out (CT): bytes returned */
    /* The record has no second buffer: request and response share this one. Keep a copy of the
       request if it is needed after the call, for instance to compare echoed data. */
    uint8_t data_buffer[VT_VMKMGMT_MAX_BUFFER_SIZE];
} vt_msiocb_passthru_data;

typedef struct VT_PACKED vt_msiocb_passthru_cb {
    uint64_t host_no;
    uint32_t sub_code; /* EXT_CC_SEND_FCCT_PASSTHRU / EXT_CC_SEND_ELS_PASSTHRU */
    vt_msiocb_passthru_data msiocb_passthru;
    uint32_t status;
} vt_msiocb_passthru_cb;

/* The largest CT or ELS request or response: the length fields are 16 bits. */
#define VT_MSIOCB_MAX_LENGTH 0xFFFFu

/* ELS frames (big-endian, as FC-LS defines them). */
#define ELS_CMD_ECHO 0x10
/* The first byte of an ELS reply is one of these two codes. Look at it before reading the rest,
   because a rejection has the layout of vt_els_reject and not that of the expected answer. */
#define ELS_STAT_LS_RJT 0x01
#define ELS_STAT_LS_ACC 0x02
#define ELS_RJT_LENGTH 8

/* The header alone. The payload length is 4 plus the number of echo bytes, and the data goes
   directly behind the header in data_buffer. */
typedef struct VT_PACKED vt_els_echo_req {
    uint8_t command; /* ELS_CMD_ECHO */
    uint8_t reserved[3];
    /* the echo data follows */
} vt_els_echo_req;

/* Consists of single bytes, so the big-endian order of ELS frames needs no conversion here. The
   fields have a meaning when reply_code is ELS_STAT_LS_RJT and at least ELS_RJT_LENGTH bytes
   arrived. */
typedef struct VT_PACKED vt_els_reject {
    uint8_t reply_code; /* ELS_STAT_LS_RJT */
    uint8_t reserved1[3];
    uint8_t reserved2;
    uint8_t reson_code;
    uint8_t reson_explanation;
    uint8_t vendor_unique;
} vt_els_reject;

VT_STATIC_ASSERT(sizeof(EXT_ELS_PT_REQ) == 32, "EXT_ELS_PT_REQ size");
VT_STATIC_ASSERT(offsetof(EXT_ELS_PT_REQ, ValidMask) == 20, "EXT_ELS_PT_REQ.ValidMask");
VT_STATIC_ASSERT(offsetof(EXT_ELS_PT_REQ, AccRjt) == 26, "EXT_ELS_PT_REQ.AccRjt");
VT_STATIC_ASSERT(sizeof(vt_msiocb_passthru_data) == 262180, "vt_msiocb_passthru_data size");
VT_STATIC_ASSERT(offsetof(vt_msiocb_passthru_data, request_length) == 32, "vt_msiocb_passthru_data.request_length");
VT_STATIC_ASSERT(offsetof(vt_msiocb_passthru_data, data_buffer) == 36, "vt_msiocb_passthru_data.data_buffer");
VT_STATIC_ASSERT(sizeof(vt_msiocb_passthru_cb) == VT_MSIOCB_PASSTHRU_CB_SIZE, "vt_msiocb_passthru_cb size");
VT_STATIC_ASSERT(offsetof(vt_msiocb_passthru_cb, msiocb_passthru) == 12, "vt_msiocb_passthru_cb.msiocb_passthru");
VT_STATIC_ASSERT(offsetof(vt_msiocb_passthru_cb, status) == 262192, "vt_msiocb_passthru_cb.status");
VT_STATIC_ASSERT(sizeof(vt_els_echo_req) == 4, "vt_els_echo_req size");
VT_STATIC_ASSERT(sizeof(vt_els_reject) == ELS_RJT_LENGTH, "vt_els_reject size");
VT_STATIC_ASSERT(offsetof(vt_els_reject, reson_code) == 5, "vt_els_reject.reson_code");

/* @section port-end */

/* ------------------------------------------------------------------ */
/* Diagnostics, statistics, dumps, QoS, converged-adapter data, RNID    */
/* ------------------------------------------------------------------ */

/* Board temperature, SerDes parameters and registers, beacon. */

#define SERDES_PARAM_SIZE 4096u

/* Beacon modes the driver understands (the library passes any mode on). */
#define EXT_DEF_GRN_BLINK_ON 0x01ED0017u
#define EXT_DEF_GRN_BLINK_OFF 0x01ED00FFu

/* SerDes register commands. */
#define INT_SC_READ_SERDES_REG 1
#define INT_SC_WRITE_SERDES_REG 2

typedef struct VT_PACKED vt_get_board_temp_data {
    uint16_t IntTemp;  /* integer part, degrees Celsius */
    uint16_t FracTemp; /* fractional part */
    uint32_t Reserved[15];
} vt_get_board_temp_data;

typedef struct VT_PACKED vt_get_board_temp_cb {
    uint64_t host_no;
    vt_get_board_temp_data get_board_temp;
    uint32_t status;
} vt_get_board_temp_cb;

typedef struct VT_PACKED vt_get_serdes_params_data {
    /* No length comes with the data, so the full 4096 bytes have to be handed on as they are. */
    uint8_t Buffer[SERDES_PARAM_SIZE]; /* opaque to the library */
} vt_get_serdes_params_data;

typedef struct VT_PACKED vt_get_serdes_params_cb {
    uint64_t host_no;
    vt_get_serdes_params_data get_serdes_params;
    uint32_t status;
} vt_get_serdes_params_cb;

typedef struct VT_PACKED vt_beacon_data {
    uint32_t State; /* beacon mode: in for set, out for get */
    uint32_t Reserved[3];
} vt_beacon_data;

typedef struct VT_PACKED vt_beacon_cb {
    uint64_t host_no;
    vt_beacon_data beacon_data;
    uint32_t status;
    uint32_t detail_status;
    /* Stands behind both status words and has to be set before the call. In a zeroed record it
       means set, with State 0, so a query that forgets this field would change the beacon mode
       instead of reading it. */
    uint32_t is_get_beacon; /* 1 to query, 0 to set */
} vt_beacon_cb;

typedef struct VT_PACKED vt_serdes_reg {
    uint16_t cmd; /* INT_SC_READ_SERDES_REG / INT_SC_WRITE_SERDES_REG */
    uint16_t addr;
    uint16_t val; /* in for write, out for read */
} vt_serdes_reg;

typedef struct VT_PACKED vt_serdes_reg_cb {
    uint64_t host_no;
    vt_serdes_reg serdes_reg;
    uint32_t status;
} vt_serdes_reg_cb;

/* The wider form for the CNA interface, id 20: address and value have 32 bits, while cmd keeps 16.
   Packing puts addr at offset 2 and val at 6. The narrow form goes to id 54 of the other
   interface. */
typedef struct VT_PACKED vt_serdes_reg_ex {
    uint16_t cmd;
    uint32_t addr;
    uint32_t val;
} vt_serdes_reg_ex;

typedef struct VT_PACKED vt_serdes_reg_ex_cb {
    uint64_t host_no;
    vt_serdes_reg_ex serdes_reg_ex;
    uint32_t status;
} vt_serdes_reg_ex_cb;

VT_STATIC_ASSERT(sizeof(vt_get_board_temp_data) == 64, "vt_get_board_temp_data size");
VT_STATIC_ASSERT(sizeof(vt_get_board_temp_cb) == VT_GET_BOARD_TEMP_CB_SIZE, "vt_get_board_temp_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_board_temp_cb, get_board_temp) == 8, "vt_get_board_temp_cb.get_board_temp");
VT_STATIC_ASSERT(offsetof(vt_get_board_temp_cb, status) == 72, "vt_get_board_temp_cb.status");
VT_STATIC_ASSERT(sizeof(vt_get_serdes_params_cb) == VT_GET_SERDES_PARAMS_CB_SIZE, "vt_get_serdes_params_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_serdes_params_cb, get_serdes_params) == 8, "vt_get_serdes_params_cb.get_serdes_params");
VT_STATIC_ASSERT(offsetof(vt_get_serdes_params_cb, status) == 4104, "vt_get_serdes_params_cb.status");
VT_STATIC_ASSERT(sizeof(vt_beacon_data) == 16, "vt_beacon_data size");
VT_STATIC_ASSERT(sizeof(vt_beacon_cb) == VT_BEACON_CB_SIZE, "vt_beacon_cb size");
VT_STATIC_ASSERT(offsetof(vt_beacon_cb, beacon_data) == 8, "vt_beacon_cb.beacon_data");
/* The status of the beacon record is at 24, in the middle of the 36 bytes. Code that looks for the
   status in the last four bytes would find is_get_beacon here. */
VT_STATIC_ASSERT(offsetof(vt_beacon_cb, status) == 24, "vt_beacon_cb.status");
VT_STATIC_ASSERT(offsetof(vt_beacon_cb, detail_status) == 28, "vt_beacon_cb.detail_status");
VT_STATIC_ASSERT(offsetof(vt_beacon_cb, is_get_beacon) == 32, "vt_beacon_cb.is_get_beacon");
VT_STATIC_ASSERT(sizeof(vt_serdes_reg) == 6, "vt_serdes_reg size");
VT_STATIC_ASSERT(sizeof(vt_serdes_reg_cb) == VT_SERDES_REG_CB_SIZE, "vt_serdes_reg_cb size");
VT_STATIC_ASSERT(offsetof(vt_serdes_reg_cb, serdes_reg) == 8, "vt_serdes_reg_cb.serdes_reg");
VT_STATIC_ASSERT(offsetof(vt_serdes_reg_cb, status) == 14, "vt_serdes_reg_cb.status");
VT_STATIC_ASSERT(sizeof(vt_serdes_reg_ex) == 10, "vt_serdes_reg_ex size");
VT_STATIC_ASSERT(offsetof(vt_serdes_reg_ex, val) == 6, "vt_serdes_reg_ex.val");
VT_STATIC_ASSERT(sizeof(vt_serdes_reg_ex_cb) == VT_SERDES_REG_EX_CB_SIZE, "vt_serdes_reg_ex_cb size");
VT_STATIC_ASSERT(offsetof(vt_serdes_reg_ex_cb, serdes_reg_ex) == 8, "vt_serdes_reg_ex_cb.serdes_reg_ex");
VT_STATIC_ASSERT(offsetof(vt_serdes_reg_ex_cb, status) == 18, "vt_serdes_reg_ex_cb.status");

/* Statistics. */

#define EXT_SC_GET_STATISTICS 0    /* the adapter port itself */
/* With this sub-code, WWPN in the payload names the remote port and must be filled in. With
   EXT_SC_GET_STATISTICS it stays zero. */
#define EXT_SC_GET_FC_STATISTICS 1 /* a remote port, by port name */

typedef struct VT_PACKED EXT_HBA_PORT_STAT {
    uint32_t ControllerErrorCount;
    uint32_t DeviceErrorCount;
    uint32_t TotalIoCount;
    uint32_t TotalMBytes;
    uint32_t TotalLipResets;
    uint32_t Reserved2;
    uint32_t TotalLinkFailures;
    uint32_t TotalLossOfSync;
    uint32_t TotalLossOfSignals;
    uint32_t PrimitiveSeqProtocolErrorCount;
    uint32_t InvalidTransmissionWordCount;
    uint32_t InvalidCRCCount;
    /* The counters change from 32 to 64 bits here, after 12 * 4 = 48 bytes, and back again at
       TxFrames, 88. A 32-bit counter cannot hold more than 4294967295, so treat differences
       between two readings of those fields with that limit in mind. */
    uint64_t InputRequestCount;
    uint64_t OutputRequestCount;
    uint64_t ControlRequestCount;
    uint64_t InputMBytes;
    uint64_t OutputMBytes;
    uint32_t TxFrames;
    uint32_t RxFrames;
    uint32_t NosCount;
    uint32_t DumpedFrames;
    uint8_t Reserved[8];
} EXT_HBA_PORT_STAT;

typedef struct VT_PACKED vt_get_stats_data {
    uint8_t WWPN[8]; /* the remote port, or 0 for the adapter port */
    EXT_HBA_PORT_STAT port_stats;
} vt_get_stats_data;

typedef struct VT_PACKED vt_get_stats_cb {
    uint64_t host_no;
    uint32_t sub_code; /* EXT_SC_GET_STATISTICS / EXT_SC_GET_FC_STATISTICS */
    vt_get_stats_data get_stats;
    uint32_t status;
    /* The same kind of field is spelled detailStatus in the SCSI record and detail_status in the
       beacon record. Search for all three spellings when changing how it is handled. */
    uint32_t detailstatus;
} vt_get_stats_cb;

VT_STATIC_ASSERT(sizeof(EXT_HBA_PORT_STAT) == 112, "EXT_HBA_PORT_STAT size");
VT_STATIC_ASSERT(offsetof(EXT_HBA_PORT_STAT, TotalLinkFailures) == 24, "EXT_HBA_PORT_STAT.TotalLinkFailures");
VT_STATIC_ASSERT(offsetof(EXT_HBA_PORT_STAT, InvalidCRCCount) == 44, "EXT_HBA_PORT_STAT.InvalidCRCCount");
VT_STATIC_ASSERT(offsetof(EXT_HBA_PORT_STAT, InputRequestCount) == 48, "EXT_HBA_PORT_STAT.InputRequestCount");
VT_STATIC_ASSERT(offsetof(EXT_HBA_PORT_STAT, TxFrames) == 88, "EXT_HBA_PORT_STAT.TxFrames");
VT_STATIC_ASSERT(offsetof(EXT_HBA_PORT_STAT, DumpedFrames) == 100, "EXT_HBA_PORT_STAT.DumpedFrames");
VT_STATIC_ASSERT(sizeof(vt_get_stats_data) == 120, "vt_get_stats_data size");
VT_STATIC_ASSERT(sizeof(vt_get_stats_cb) == VT_GET_STATS_CB_SIZE, "vt_get_stats_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_stats_cb, sub_code) == 8, "vt_get_stats_cb.sub_code");
VT_STATIC_ASSERT(offsetof(vt_get_stats_cb, get_stats) == 12, "vt_get_stats_cb.get_stats");
VT_STATIC_ASSERT(offsetof(vt_get_stats_cb, status) == 132, "vt_get_stats_cb.status");
VT_STATIC_ASSERT(offsetof(vt_get_stats_cb, detailstatus) == 136, "vt_get_stats_cb.detailstatus");

/* Loopback and echo test. */

#define VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE 65536u

/* CompletionStatus of a loopback. */
#define INT_DEF_LB_COMPLETE 0x4000
/* Success is INT_DEF_LB_COMPLETE, 0x4000, and not 0. All codes of this group contain that bit, so
   compare the whole value; a test with & would take an error for success. */
#define INT_DEF_LB_ECHO_CMD_ERR 0x4005
#define INT_DEF_LB_PARAM_ERR 0x4006
#define INT_DEF_LB_LOOP_DOWN 0x400B
#define INT_DEF_LB_CMD_ERROR 0x400C
/* CrcErrorCount value by which the driver asks for a firmware reset. */
#define INT_DEF_LB_NEED_RESET 0x17
/* CommandSent. */
#define INT_DEF_LB_LOOPBACK_CMD 0
#define INT_DEF_LB_ECHO_CMD 1

typedef struct VT_PACKED INT_LOOPBACK_REQ {
    uint16_t Options;
    uint32_t TransferCount;
    uint32_t IterationCount;
    uint32_t BufferLength;
    /* BufferLength tells how many of these bytes count, up to 65536. That limit is one more than
       16 bits can hold, so the length must stay in a 32-bit type on its way here. */
    uint8_t Buffer[VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE];
} INT_LOOPBACK_REQ;

typedef struct VT_PACKED INT_LOOPBACK_RSP {
    uint32_t BufferLength;
    uint16_t CompletionStatus;
    /* Not always a count: INT_DEF_LB_NEED_RESET, 0x17 or 23, is the driver's request for a
       firmware reset. Check for it before reporting the number as CRC errors. */
    uint16_t CrcErrorCount;
    uint16_t DisparityErrorCount;
    uint16_t FrameLengthErrorCount;
    uint32_t IterationCountLastError;
    /* A single byte that puts the returned data at offset 17, an odd position. Copy the data out
       before looking at it in units larger than a byte. */
    uint8_t CommandSent;
    uint8_t Buffer[VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE];
} INT_LOOPBACK_RSP;

/* Request and response have separate buffers in the same record, unlike in the CT and ELS
   passthrough, so the pattern sent can be compared with the data returned. The response starts at
   14 + 65536 = 65550. */
typedef struct VT_PACKED vt_send_loopback_data {
    INT_LOOPBACK_REQ lb_req;
    INT_LOOPBACK_RSP lb_rsp;
} vt_send_loopback_data;

typedef struct VT_PACKED vt_send_loopback_cb {
    uint64_t host_no;
    uint32_t sub_code; /* 0 */
    vt_send_loopback_data send_loopback;
    uint32_t status;
    uint32_t detailstatus;
} vt_send_loopback_cb;

VT_STATIC_ASSERT(sizeof(INT_LOOPBACK_REQ) == 65550, "INT_LOOPBACK_REQ size");
VT_STATIC_ASSERT(offsetof(INT_LOOPBACK_REQ, BufferLength) == 10, "INT_LOOPBACK_REQ.BufferLength");
VT_STATIC_ASSERT(offsetof(INT_LOOPBACK_REQ, Buffer) == 14, "INT_LOOPBACK_REQ.Buffer");
VT_STATIC_ASSERT(sizeof(INT_LOOPBACK_RSP) == 65553, "INT_LOOPBACK_RSP size");
VT_STATIC_ASSERT(offsetof(INT_LOOPBACK_RSP, IterationCountLastError) == 12, "INT_LOOPBACK_RSP.IterationCountLastError");
VT_STATIC_ASSERT(offsetof(INT_LOOPBACK_RSP, CommandSent) == 16, "INT_LOOPBACK_RSP.CommandSent");
VT_STATIC_ASSERT(offsetof(INT_LOOPBACK_RSP, Buffer) == 17, "INT_LOOPBACK_RSP.Buffer");
VT_STATIC_ASSERT(sizeof(vt_send_loopback_data) == 131103, "vt_send_loopback_data size");
VT_STATIC_ASSERT(offsetof(vt_send_loopback_data, lb_rsp) == 65550, "vt_send_loopback_data.lb_rsp");
VT_STATIC_ASSERT(sizeof(vt_send_loopback_cb) == VT_SEND_LOOPBACK_CB_SIZE, "vt_send_loopback_cb size");
VT_STATIC_ASSERT(offsetof(vt_send_loopback_cb, send_loopback) == 12, "vt_send_loopback_cb.send_loopback");
VT_STATIC_ASSERT(offsetof(vt_send_loopback_cb, status) == 131115, "vt_send_loopback_cb.status");
VT_STATIC_ASSERT(offsetof(vt_send_loopback_cb, detailstatus) == 131119, "vt_send_loopback_cb.detailstatus");

/* Fibre Channel event trace (FCE) and firmware dump. */

#define FCET_BUFFERS 64u
#define FCET_BYTES_PER_BUFFER 0x400u
#define FCET_SIZE (FCET_BUFFERS * FCET_BYTES_PER_BUFFER) /* 64 KiB */
/* 64 buffers of 1024 bytes make 65536, and four times that is 262144. MAX_FW_DUMP_SIZE below has
   the same value but is written on its own, so a change to one does not alter the other. */
#define FCET_DUMP_SIZE (4u * FCET_SIZE)                  /* 256 KiB */
#define MAX_FW_DUMP_SIZE 0x40000u

typedef struct VT_PACKED vt_get_fcet_dump_data {
    uint32_t response_length; /* out: bytes of trace */
    uint8_t response_buffer[FCET_DUMP_SIZE];
} vt_get_fcet_dump_data;

typedef struct VT_PACKED vt_get_fcet_dump_cb {
    uint64_t host_no;
    vt_get_fcet_dump_data get_fcet_dump;
    uint32_t status;
} vt_get_fcet_dump_cb;

/* A large dump is fetched in several requests. One of 600000 bytes comes in chunks at offsets 0,
   262144 and 524288, the last 75712 bytes long. Move offset on by the length delivered and not by
   the length asked for. The driver writes over both complete_length and length, so set the two
   again before the next request. */
typedef struct VT_PACKED vt_fw_dump_op_data {
    uint32_t complete_length; /* in: the caller's buffer size; out: total dump size */
    uint32_t length;          /* in: bytes wanted in this chunk; out: bytes delivered */
    uint32_t offset;          /* byte offset of the chunk in the dump */
    uint8_t buffer[MAX_FW_DUMP_SIZE];
} vt_fw_dump_op_data;

typedef struct VT_PACKED vt_fw_dump_op_cb {
    uint64_t host_no;
    uint32_t sub_code; /* 0 */
    vt_fw_dump_op_data fw_dump;
    uint32_t status;
} vt_fw_dump_op_cb;

VT_STATIC_ASSERT(sizeof(vt_get_fcet_dump_data) == 262148, "vt_get_fcet_dump_data size");
VT_STATIC_ASSERT(sizeof(vt_get_fcet_dump_cb) == VT_GET_FCET_DUMP_CB_SIZE, "vt_get_fcet_dump_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_fcet_dump_cb, get_fcet_dump) == 8, "vt_get_fcet_dump_cb.get_fcet_dump");
VT_STATIC_ASSERT(offsetof(vt_get_fcet_dump_cb, status) == 262156, "vt_get_fcet_dump_cb.status");
VT_STATIC_ASSERT(sizeof(vt_fw_dump_op_data) == 262156, "vt_fw_dump_op_data size");
VT_STATIC_ASSERT(offsetof(vt_fw_dump_op_data, buffer) == 12, "vt_fw_dump_op_data.buffer");
VT_STATIC_ASSERT(sizeof(vt_fw_dump_op_cb) == VT_FW_DUMP_OP_CB_SIZE, "vt_fw_dump_op_cb size");
VT_STATIC_ASSERT(offsetof(vt_fw_dump_op_cb, fw_dump) == 12, "vt_fw_dump_op_cb.fw_dump");
VT_STATIC_ASSERT(offsetof(vt_fw_dump_op_cb, status) == 262168, "vt_fw_dump_op_cb.status");

/* QoS: the driver's configuration, priority QoS and NPIV QoS. */

#define VTA_QOS_VENDOR_KV 1
#define VTA_QOS_VENDOR_VT 2
#define VTA_QOS_TYPE_PRIO 1
#define VTA_QOS_TYPE_BW 2
#define VTA_QOS_STATUS_NO_VPORT 0
/* Active is 1, and 0 stands for a missing virtual port, so a zeroed entry does not read as active. */
#define VTA_QOS_STATUS_ACTIVE 1
#define VTA_QOS_STATUS_NO_CONFIG 2

#define VT_QOS_CONFIG_BUFFER_SIZE 262144u

typedef struct VT_PACKED vt_qos_entry {
    uint8_t type; /* VTA_QOS_TYPE_... */
    uint8_t val;
    uint8_t status; /* VTA_QOS_STATUS_... */
    uint8_t reserved;
    uint8_t wwpn[8];
    uint8_t reserved1[20];
} vt_qos_entry;

typedef struct VT_PACKED vt_qos_config {
    /* The buffer has room for 262144 / 32 = 8192 entries, while this field can express up to
       65535. Bound it by 8192, and by what valid_len allowed, before walking the entries. */
    uint16_t num_entries;
    uint16_t qos_vendor; /* VTA_QOS_VENDOR_... */
    uint8_t buffer[VT_QOS_CONFIG_BUFFER_SIZE]; /* vt_qos_entry records */
} vt_qos_config;

typedef struct VT_PACKED vt_qos_config_cb {
    uint64_t host_no;
    /* Counts from the start of config, so it includes the 4 bytes of num_entries and qos_vendor.
       Room for 10 entries is 4 + 10 * 32 = 324. */
    uint64_t valid_len; /* bytes of config the caller can take */
    vt_qos_config config;
    uint32_t status;
} vt_qos_config_cb;

#define FCP_PRIO_CFG_SIZE 0x8000u

#define INT_SC_FCP_PRIO_DISABLE 0
/* Disabling is 0, so a zeroed record is a valid request to switch priority QoS off. Fill in
   sub_code explicitly before sending. */
#define INT_SC_FCP_PRIO_ENABLE 1
#define INT_SC_FCP_PRIO_GET_CONFIG 2
#define INT_SC_FCP_PRIO_SET_CONFIG 3

typedef struct VT_PACKED vt_fcp_prio_data {
    /* 64 bits wide in front of a 32768-byte array, so bound it by FCP_PRIO_CFG_SIZE before using
       it as a copy length. */
    uint64_t len;
    uint8_t data[FCP_PRIO_CFG_SIZE];
} vt_fcp_prio_data;

typedef struct VT_PACKED vt_fcp_prio_cb {
    uint64_t host_no;
    uint32_t sub_code; /* INT_SC_FCP_PRIO_... */
    vt_fcp_prio_data fcp_prio;
    uint32_t status;
} vt_fcp_prio_cb;

#define INT_SC_HOST_SIDE_QOS_COMP_REG 0
#define INT_SC_HOST_SIDE_QOS_GET_CAP 1
#define INT_SC_HOST_SIDE_QOS_SET 2
#define INT_SC_HOST_SIDE_QOS_GET 3
#define INT_SC_HOST_SIDE_QOS_ENABLE 4
#define INT_SC_HOST_SIDE_QOS_DISABLE 5
#define INT_SC_HOST_SIDE_QOS_GET_PERF 6
#define INT_SC_HOST_SIDE_QOS_TUNE_SLO 7

#define VT_HOST_SIDE_QOS_UNDEFINED 0
#define VT_HOST_SIDE_QOS_TYPE_LATENCY 1
#define VT_HOST_SIDE_QOS_TYPE_BW 2
#define VT_HOST_SIDE_QOS_TYPE_THRUPUT 3
/* Counts latency, bandwidth and throughput, but not VT_HOST_SIDE_QOS_UNDEFINED. An array indexed
   directly by SloType needs one place more than this, four. */
#define VT_HOST_SIDE_QOS_MAX_SLO_TYPES 3
#define VT_HOST_SIDE_QOS_CAP_QUANT_BW_ONLY 1

typedef struct VT_PACKED EXT_HOST_SIDE_QOS_PARAM {
    uint8_t Signature[4];
    uint16_t Version;
    uint16_t ErrorCode;
    uint8_t WWPN[8]; /* the virtual port */
    uint8_t WWNN[8];
    uint16_t SloType; /* VT_HOST_SIDE_QOS_TYPE_... */
    uint16_t SloValue;
    uint16_t Reserved[4];
} EXT_HOST_SIDE_QOS_PARAM;

/* Its first 24 bytes, from Signature to WWNN, are laid out like those of EXT_HOST_SIDE_QOS_PARAM.
   The two differ from there on: type and value in one, two 64-bit totals in the other. */
typedef struct VT_PACKED EXT_HOST_SIDE_QOS_PERF {
    uint8_t Signature[4];
    uint16_t Version;
    uint16_t ErrorCode;
    uint8_t WWPN[8];
    uint8_t WWNN[8];
    uint64_t InputMegaBytes;
    uint64_t OutputMegaBytes;
    uint16_t Reserved[4];
} EXT_HOST_SIDE_QOS_PERF;

/* Both parts travel in each request, whatever the sub-code, so the record keeps one size: 36 + 48
   = 84 bytes of payload. The sub-code decides which part matters. */
typedef struct VT_PACKED vt_host_side_qos_data {
    EXT_HOST_SIDE_QOS_PARAM qos_param;
    EXT_HOST_SIDE_QOS_PERF qos_perf;
} vt_host_side_qos_data;

typedef struct VT_PACKED vt_host_side_qos_cb {
    uint64_t host_no;
    uint32_t sub_code; /* INT_SC_HOST_SIDE_QOS_... */
    vt_host_side_qos_data host_side_qos;
    uint32_t status;
} vt_host_side_qos_cb;

#define VT_MAX_VPORT_LIST_ENTRIES 256u

typedef struct VT_PACKED EXT_VPORT_ENTRY {
    uint8_t WWPN[8];
    uint8_t WWNN[8];
    uint16_t Reserved[8];
} EXT_VPORT_ENTRY;

typedef struct VT_PACKED vt_get_vport_list_data {
    uint8_t Signature[4];
    uint16_t Version;
    /* Must not exceed VT_MAX_VPORT_LIST_ENTRIES, the size of the array behind it, when it is used
       as a loop limit. The array is present in full even when few entries are filled. */
    uint16_t NumOfEntries;
    EXT_VPORT_ENTRY VP[VT_MAX_VPORT_LIST_ENTRIES];
} vt_get_vport_list_data;

typedef struct VT_PACKED vt_get_vport_list_cb {
    uint64_t host_no;
    vt_get_vport_list_data get_vport_list;
    uint32_t status;
} vt_get_vport_list_cb;

VT_STATIC_ASSERT(sizeof(vt_qos_entry) == 32, "vt_qos_entry size");
VT_STATIC_ASSERT(offsetof(vt_qos_entry, wwpn) == 4, "vt_qos_entry.wwpn");
VT_STATIC_ASSERT(sizeof(vt_qos_config) == 262148, "vt_qos_config size");
VT_STATIC_ASSERT(offsetof(vt_qos_config, buffer) == 4, "vt_qos_config.buffer");
VT_STATIC_ASSERT(sizeof(vt_qos_config_cb) == VT_QOS_CONFIG_CB_SIZE, "vt_qos_config_cb size");
VT_STATIC_ASSERT(offsetof(vt_qos_config_cb, valid_len) == 8, "vt_qos_config_cb.valid_len");
VT_STATIC_ASSERT(offsetof(vt_qos_config_cb, config) == 16, "vt_qos_config_cb.config");
VT_STATIC_ASSERT(offsetof(vt_qos_config_cb, status) == 262164, "vt_qos_config_cb.status");
VT_STATIC_ASSERT(sizeof(vt_fcp_prio_data) == 32776, "vt_fcp_prio_data size");
VT_STATIC_ASSERT(sizeof(vt_fcp_prio_cb) == VT_FCP_PRIO_CB_SIZE, "vt_fcp_prio_cb size");
VT_STATIC_ASSERT(offsetof(vt_fcp_prio_cb, sub_code) == 8, "vt_fcp_prio_cb.sub_code");
VT_STATIC_ASSERT(offsetof(vt_fcp_prio_cb, fcp_prio) == 12, "vt_fcp_prio_cb.fcp_prio");
VT_STATIC_ASSERT(offsetof(vt_fcp_prio_cb, fcp_prio.data) == 20, "vt_fcp_prio_cb.fcp_prio.data");
VT_STATIC_ASSERT(offsetof(vt_fcp_prio_cb, status) == 32788, "vt_fcp_prio_cb.status");
VT_STATIC_ASSERT(sizeof(EXT_HOST_SIDE_QOS_PARAM) == 36, "EXT_HOST_SIDE_QOS_PARAM size");
VT_STATIC_ASSERT(offsetof(EXT_HOST_SIDE_QOS_PARAM, SloType) == 24, "EXT_HOST_SIDE_QOS_PARAM.SloType");
VT_STATIC_ASSERT(sizeof(EXT_HOST_SIDE_QOS_PERF) == 48, "EXT_HOST_SIDE_QOS_PERF size");
VT_STATIC_ASSERT(offsetof(EXT_HOST_SIDE_QOS_PERF, InputMegaBytes) == 24, "EXT_HOST_SIDE_QOS_PERF.InputMegaBytes");
VT_STATIC_ASSERT(sizeof(vt_host_side_qos_data) == 84, "vt_host_side_qos_data size");
VT_STATIC_ASSERT(offsetof(vt_host_side_qos_data, qos_perf) == 36, "vt_host_side_qos_data.qos_perf");
VT_STATIC_ASSERT(sizeof(vt_host_side_qos_cb) == VT_HOST_SIDE_QOS_CB_SIZE, "vt_host_side_qos_cb size");
VT_STATIC_ASSERT(offsetof(vt_host_side_qos_cb, host_side_qos) == 12, "vt_host_side_qos_cb.host_side_qos");
VT_STATIC_ASSERT(offsetof(vt_host_side_qos_cb, status) == 96, "vt_host_side_qos_cb.status");
VT_STATIC_ASSERT(sizeof(EXT_VPORT_ENTRY) == 32, "EXT_VPORT_ENTRY size");
VT_STATIC_ASSERT(sizeof(vt_get_vport_list_data) == 8200, "vt_get_vport_list_data size");
VT_STATIC_ASSERT(offsetof(vt_get_vport_list_data, VP) == 8, "vt_get_vport_list_data.VP");
VT_STATIC_ASSERT(sizeof(vt_get_vport_list_cb) == VT_GET_VPORT_LIST_CB_SIZE, "vt_get_vport_list_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_vport_list_cb, status) == 8208, "vt_get_vport_list_cb.status");

/* Converged-adapter (CNA) port identity, DCBX parameters, XGMAC statistics. */

#define DCBX_PARAM_BUFFER_SIZE 0x1000u
#define XGMAC_STATS_BUFFER_SIZE 0x1000u
/* fabric_param bit: the VN_Port MAC address is not fabric-provided. */
#define VT_CNA_FABRIC_PARAM_SPMA 0x0200u

typedef struct VT_PACKED vt_cna_port {
    uint16_t vlan_id;
    uint8_t vn_port_mac_address[6];
    /* A bit field: test it with & VT_CNA_FABRIC_PARAM_SPMA to learn where the MAC address above
       comes from, since other bits may be set beside it. */
    uint16_t fabric_param;
    uint16_t reserved0;
    uint32_t reserved[29];
} vt_cna_port;

typedef struct VT_PACKED vt_cna_port_cb {
    uint64_t host_no;
    vt_cna_port cna_port;
    uint32_t status;
} vt_cna_port_cb;

typedef struct VT_PACKED vt_cna_dcbx_param {
    uint8_t dcbx_param[DCBX_PARAM_BUFFER_SIZE];
} vt_cna_dcbx_param;

typedef struct VT_PACKED vt_cna_dcbx_param_cb {
    uint64_t host_no;
    vt_cna_dcbx_param cna_dcbx_param;
    uint32_t status;
} vt_cna_dcbx_param_cb;

/* Laid out exactly like vt_cna_dcbx_param and, like it, without a length, so the consumer gets the
   whole 4096 bytes. The separate type keeps the two kinds of data apart in code. */
typedef struct VT_PACKED vt_cna_xgmac_stats {
    uint8_t xgmac_stats[XGMAC_STATS_BUFFER_SIZE];
} vt_cna_xgmac_stats;

typedef struct VT_PACKED vt_cna_xgmac_stats_cb {
    uint64_t host_no;
    vt_cna_xgmac_stats cna_xgmac_stats;
    uint32_t status;
} vt_cna_xgmac_stats_cb;

VT_STATIC_ASSERT(sizeof(vt_cna_port) == 128, "vt_cna_port size");
VT_STATIC_ASSERT(offsetof(vt_cna_port, fabric_param) == 8, "vt_cna_port.fabric_param");
VT_STATIC_ASSERT(offsetof(vt_cna_port, reserved) == 12, "vt_cna_port.reserved");
VT_STATIC_ASSERT(sizeof(vt_cna_port_cb) == VT_CNA_PORT_CB_SIZE, "vt_cna_port_cb size");
VT_STATIC_ASSERT(offsetof(vt_cna_port_cb, cna_port) == 8, "vt_cna_port_cb.cna_port");
VT_STATIC_ASSERT(offsetof(vt_cna_port_cb, status) == 136, "vt_cna_port_cb.status");
VT_STATIC_ASSERT(sizeof(vt_cna_dcbx_param_cb) == VT_CNA_DCBX_PARAM_CB_SIZE, "vt_cna_dcbx_param_cb size");
VT_STATIC_ASSERT(offsetof(vt_cna_dcbx_param_cb, status) == 4104, "vt_cna_dcbx_param_cb.status");
VT_STATIC_ASSERT(sizeof(vt_cna_xgmac_stats_cb) == VT_CNA_XGMAC_STATS_CB_SIZE, "vt_cna_xgmac_stats_cb size");
VT_STATIC_ASSERT(offsetof(vt_cna_xgmac_stats_cb, status) == 4104, "vt_cna_xgmac_stats_cb.status");

/* RNID: node identification of a remote node, the port's own RNID data. */

#define EXT_DEF_TYPE_WWNN 1
/* Tells which member of the FcAddr union is filled in. The values start at 1, so a zeroed address
   has no valid type. EXT_DEF_TYPE_FABRIC has no union member of its own. */
#define EXT_DEF_TYPE_WWPN 2
#define EXT_DEF_TYPE_PORTID 3
#define EXT_DEF_TYPE_FABRIC 4

#define EXT_DEF_RNID_DFORMAT_NONE 0x00
#define EXT_DEF_RNID_DFORMAT_TOPO_DISC 0xDF

#define SEND_RNID_RSP_SIZE 72u

typedef struct VT_PACKED EXT_FC_ADDR {
    union VT_PACKED {
        uint8_t WWNN[8];
        uint8_t WWPN[8];
        /* Uses the first 4 of the union's 8 bytes. The union keeps its full size, so Type stays at
           offset 8 for a port address too. Clear the union before filling it, or the other 4 bytes
           keep old contents. */
        uint8_t Id[4];
    } FcAddr;
    uint16_t Type; /* EXT_DEF_TYPE_... */
    uint16_t Padding[2];
} EXT_FC_ADDR;

typedef struct VT_PACKED EXT_RNID_REQ {
    EXT_FC_ADDR Addr;   /* the destination */
    uint8_t DataFormat; /* EXT_DEF_RNID_DFORMAT_... */
    uint8_t Pad;
    uint8_t OptWWN[8];
    uint8_t OptPortId[4];
    uint32_t Reserved[12];
    uint8_t Pad1[3];
    uint8_t Align;
} EXT_RNID_REQ;

typedef struct VT_PACKED vt_send_els_rnid_data {
    EXT_RNID_REQ rnid_req;
    /* Unlike the little-endian fields of the records, this is a raw ELS frame in big-endian order.
       Convert fields of more than one byte after copying them out. The first byte shows whether
       the request was accepted. */
    uint8_t response_buffer[SEND_RNID_RSP_SIZE]; /* the RNID reply as received */
} vt_send_els_rnid_data;

typedef struct VT_PACKED vt_send_els_rnid_cb {
    uint64_t host_no;
    vt_send_els_rnid_data send_els_rnid;
    uint32_t status;
} vt_send_els_rnid_cb;

typedef struct VT_PACKED EXT_SET_RNID_REQ {
    /* IPVersion and UDPPortNumber are byte pairs here but uint16_t in EXT_RNID_DATA. Moving a
       value between the two structs needs a deliberate choice of byte order, as a plain byte copy
       would keep whatever order the source had. */
    uint8_t IPVersion[2];
    uint8_t UDPPortNumber[2];
    uint8_t IPAddress[16];
    uint32_t Reserved[16];
} EXT_SET_RNID_REQ;

typedef struct VT_PACKED vt_set_rnid_params_cb {
    uint64_t host_no;
    EXT_SET_RNID_REQ set_rnid_params;
    uint32_t status;
} vt_set_rnid_params_cb;

/* The data read back covers more than EXT_SET_RNID_REQ can set: names, unit type, port identifier
   and node count are here and not there. Reading, changing and writing back therefore means
   picking out the three settable fields, and not copying one struct over the other. */
typedef struct VT_PACKED EXT_RNID_DATA {
    uint8_t WWN[16];
    uint32_t UnitType;
    uint32_t PortId;
    uint32_t NumOfAttachedNodes;
    uint16_t IPVersion;
    uint16_t UDPPortNumber;
    uint8_t IPAddress[16];
    uint16_t Reserved;
    uint16_t TopoDiscFlags;
} EXT_RNID_DATA;

typedef struct VT_PACKED vt_get_rnid_params_cb {
    uint64_t host_no;
    EXT_RNID_DATA get_rnid_params;
    uint32_t status;
} vt_get_rnid_params_cb;

/* The address is 8 bytes of union, 2 of type and 4 of padding, 14 in all, which puts DataFormat at
   14 and, after one pad byte, OptWWN at 16. */
VT_STATIC_ASSERT(sizeof(EXT_FC_ADDR) == 14, "EXT_FC_ADDR size");
VT_STATIC_ASSERT(offsetof(EXT_FC_ADDR, Type) == 8, "EXT_FC_ADDR.Type");
VT_STATIC_ASSERT(sizeof(EXT_RNID_REQ) == 80, "EXT_RNID_REQ size");
VT_STATIC_ASSERT(offsetof(EXT_RNID_REQ, DataFormat) == 14, "EXT_RNID_REQ.DataFormat");
VT_STATIC_ASSERT(offsetof(EXT_RNID_REQ, OptWWN) == 16, "EXT_RNID_REQ.OptWWN");
VT_STATIC_ASSERT(offsetof(EXT_RNID_REQ, Reserved) == 28, "EXT_RNID_REQ.Reserved");
VT_STATIC_ASSERT(offsetof(EXT_RNID_REQ, Pad1) == 76, "EXT_RNID_REQ.Pad1");
VT_STATIC_ASSERT(sizeof(vt_send_els_rnid_data) == 152, "vt_send_els_rnid_data size");
VT_STATIC_ASSERT(offsetof(vt_send_els_rnid_data, response_buffer) == 80, "vt_send_els_rnid_data.response_buffer");
VT_STATIC_ASSERT(sizeof(vt_send_els_rnid_cb) == VT_SEND_ELS_RNID_CB_SIZE, "vt_send_els_rnid_cb size");
VT_STATIC_ASSERT(offsetof(vt_send_els_rnid_cb, status) == 160, "vt_send_els_rnid_cb.status");
VT_STATIC_ASSERT(sizeof(EXT_SET_RNID_REQ) == 84, "EXT_SET_RNID_REQ size");
VT_STATIC_ASSERT(offsetof(EXT_SET_RNID_REQ, IPAddress) == 4, "EXT_SET_RNID_REQ.IPAddress");
VT_STATIC_ASSERT(sizeof(vt_set_rnid_params_cb) == VT_SET_RNID_PARAMS_CB_SIZE, "vt_set_rnid_params_cb size");
VT_STATIC_ASSERT(offsetof(vt_set_rnid_params_cb, status) == 92, "vt_set_rnid_params_cb.status");
VT_STATIC_ASSERT(sizeof(EXT_RNID_DATA) == 52, "EXT_RNID_DATA size");
VT_STATIC_ASSERT(offsetof(EXT_RNID_DATA, UnitType) == 16, "EXT_RNID_DATA.UnitType");
VT_STATIC_ASSERT(offsetof(EXT_RNID_DATA, IPVersion) == 28, "EXT_RNID_DATA.IPVersion");
VT_STATIC_ASSERT(offsetof(EXT_RNID_DATA, TopoDiscFlags) == 50, "EXT_RNID_DATA.TopoDiscFlags");
/* 8 + 52 + 4 = 64 bytes. The asserts on the payload come first, so when an inner field changes,
   the first message in the build output names the struct that was edited. */
VT_STATIC_ASSERT(sizeof(vt_get_rnid_params_cb) == VT_GET_RNID_PARAMS_CB_SIZE, "vt_get_rnid_params_cb size");
VT_STATIC_ASSERT(offsetof(vt_get_rnid_params_cb, status) == 60, "vt_get_rnid_params_cb.status");

/* @section diag-end */

#endif
