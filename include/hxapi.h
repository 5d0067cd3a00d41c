/*
 * Vantrel HXP management API.
 *
 * Callers count the adapter ports, open one by instance number to get a
 * device handle, pass it to every other HX function and close it at the
 * end.  Every function returns 0 (HXPGT_NONE) or an HXPGT_ error code.
 * Public records use natural alignment.
 *
 * Threads.  Every function may be called from several threads at once, the
 * first open (which loads the library) and the last close (which unloads it)
 * included: loading, unloading, opens and closes are serialised inside the
 * library, while calls on open devices run side by side (a call waiting on
 * a busy adapter stops no other).  A handle is the instance number + 1: once
 * its last open is closed it is stale (the function's handle error), and a
 * device closed while another thread is still in a call on it stays valid
 * for that call, which finishes on its own port.  The same number becomes
 * valid again when any thread opens that instance again, in this load or a
 * later one.  HXGetErrorString returns static texts, except for unknown
 * codes, whose text lives in a per-thread buffer until that thread's next
 * such call.  The caller's buffers are the caller's to share or not.
 */
#ifndef HXAPI_H
#define HXAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t HX_UINT8;
typedef char HX_INT8; /* a plain character */
typedef uint16_t HX_UINT16;
typedef uint32_t HX_UINT32;
typedef HX_UINT8 *HX_PUINT8;
typedef HX_INT8 *HX_PINT8;
typedef HX_UINT16 *HX_PUINT16;
typedef HX_UINT32 *HX_PUINT32;
typedef void *HX_PVOID;

#ifdef __cplusplus
}
#endif

#include "hxapi_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library version. */
#define API_VERSION_STR "v1.02 build13"
#define API_MAJOR_VERSION 0x01
#define API_MINOR_VERSION 0x02
#define API_BUILD_VERSION 0x0D
#define API_UPDATE_VERSION 0x00

/* Status translation and texts. */
HX_UINT32 HXXlateHXPErr(HX_UINT32 ext_stat, HX_UINT32 ext_dstat);
HX_PINT8 HXGetErrorString(HX_UINT32 ErrorCode);

/* Device sessions. */
HX_UINT32 HXGetNumberOfAdapters(void);
HX_UINT32 HXOpenDevice(HX_UINT32 Instance, int *Device);
HX_UINT32 HXCloseDevice(int Device);
/* Returns the numeric version 0x01020D00.  When pVersion is not null the
 * version text "v1.02 build13" and its NUL (14 bytes) are written to it; a
 * VersionSize below 14 truncates the text to VersionSize - 1 characters and
 * its NUL (nothing is written when VersionSize is 0). */
HX_UINT32 HXGetVersion(HX_PINT8 pVersion, HX_UINT32 VersionSize);


/* ------------------------------------------------------------------ */
/* Adapter properties                                                   */
/* ------------------------------------------------------------------ */

#define MODEL_STRLEN 16

/* DEVICENODEPROPERTY.BIValid */
#define HXPGT_BI_FW_VALID 0x0001
#define HXPGT_BI_EFI_VALID 0x0002
#define HXPGT_BI_FCODE_VALID 0x0004
#define HXPGT_BI_BIOS_VALID 0x0008
#define HXPGT_BI_VPD_SN_VALID 0x0010
#define HXPGT_BI_MPI_VALID 0x0020
#define HXPGT_BI_PEP_VALID 0x0040

#define HXPGT_PORTTYPE_INITIATOR 1
#define HXPGT_PORTTYPE_TARGET 2
#define HXPGT_PORTSTATE_OK 1
#define HXPGT_PORTSTATE_SUSPENDED 2
#define HXPGT_PORTSTATE_LOOP_DOWN 3
#define HXPGT_CONNECTIONMODE_P2P 1
#define HXPGT_CONNECTIONMODE_LOOP 2

#define HXPGT_PORTSPEED_1GBIT 0x1
#define HXPGT_PORTSPEED_2GBIT 0x2
#define HXPGT_PORTSPEED_4GBIT 0x4
#define HXPGT_PORTSPEED_8GBIT 0x8
#define HXPGT_PORTSPEED_10GBIT 0x10
#define HXPGT_PORTSPEED_16GBIT 0x16
#define HXPGT_PORTSPEED_32GBIT 0x32

/* DEVICENODEPROPERTY.InterfaceType: the driver's interface type of the port. */
#define HXP_INTF_TYPE_FC 1         /* physical Fibre Channel port */
#define HXP_INTF_TYPE_SCSI 2
#define HXP_INTF_TYPE_VIRTUAL_FC 3 /* virtual (NPIV) port */

typedef struct _DEVICENODEPROPERTY {
    HX_UINT8 WWN[8];
    HX_INT8 Manufacturer[80];
    HX_INT8 Model[32];
    HX_UINT8 SerialNumber[32];
    HX_INT8 DriverVersion[32];
    HX_INT8 FirmwareVersion[32];
    HX_INT8 OptionRomVersion[32];
    HX_UINT16 NumberOfPorts;
    HX_UINT16 InterfaceType;
    HX_UINT32 DriverAttributes;
    HX_UINT32 FirmwareAttributes;
    HX_UINT32 BIValid;
    HX_UINT8 BIFwVersion[4];
    HX_UINT8 BIEfiVersion[4];
    HX_UINT8 BIFCodeVersion[4];
    HX_UINT8 MpiFwVersion[4];
    HX_UINT8 PepFwVersion[4];
    HX_UINT8 BIMpiFwVersion[4];
    HX_UINT8 BIPepFwVersion[4];
    HX_UINT32 Reserved[24];
} DEVICENODEPROPERTY, *PDEVICENODEPROPERTY;

typedef struct _DEVICEPORTPROPERTY {
    HX_UINT8 WWN[8];
    HX_UINT8 PortID[3];
    HX_UINT8 PortType;
    HX_UINT8 PortState;
    HX_UINT8 ConnectionMode;
    HX_UINT16 DiscPortCount;
    HX_UINT16 DiscTargetCount;
    HX_INT8 DeviceName[32];
    HX_UINT32 PortSpeed;
    HX_UINT16 LinkState1;
    HX_UINT16 LinkState2;
    HX_UINT16 LinkState3;
    HX_UINT16 LinkState6;
    HX_UINT32 Reserved[21];
} DEVICEPORTPROPERTY, *PDEVICEPORTPROPERTY;

typedef struct _CHIPPROPERTY {
    HX_UINT16 VendorID;
    HX_UINT16 DeviceID;
    HX_UINT16 SubVendorID;
    HX_UINT16 SubSystemID;
    HX_UINT16 PciBusNumber;
    HX_UINT16 PciSlotNumber; /* device << 3 | function */
    HX_UINT32 IoAddress;
    HX_UINT32 IoAddressLength;
    HX_UINT32 MemoryAddress;
    HX_UINT32 MemoryAddressLength;
    HX_UINT16 ChipType;
    HX_UINT16 InterruptLevel;
    HX_UINT16 OutMbx[8];
    HX_UINT16 DomainNr;
    HX_UINT16 PcieLinkCap;
    HX_UINT16 PcieLinkStat;
    HX_UINT8 PortNumber;
    HX_UINT8 Reserved1;
    HX_UINT32 Reserved[6];
} CHIPPROPERTY, *PCHIPPROPERTY;

typedef struct _DRIVERPROPERTY {
    HX_UINT8 Version[32];
    HX_UINT16 NumberOfBus;
    HX_UINT16 TargetsPerBus;
    HX_UINT16 LunsPerTarget;
    HX_UINT32 MaximumTransferLen;
    HX_UINT32 MaximumDataSegments;
    HX_UINT16 DmaBitAddresses;
    HX_UINT16 IoMapType;
    HX_UINT32 Attributes;
    HX_UINT32 InternalFlags[4];
    HX_UINT32 Reserved[8];
} DRIVERPROPERTY, *PDRIVERPROPERTY;

typedef struct _FIRMWAREPROPERTY {
    HX_UINT8 Version[32];
    HX_UINT32 Attributes;
    HX_UINT16 Reserved[33];
} FIRMWAREPROPERTY, *PFIRMWAREPROPERTY;

/* None of these clears the caller's record first: fields they do not fill
 * keep what the caller put there.  Clear the record before the call. */
HX_UINT32 HXGetHbaDeviceNodeProperty(int Device, PDEVICENODEPROPERTY phba_node_user);
HX_UINT32 HXGetHbaDevicePortProperty(int Device, HX_UINT16 hba_port_num,
                                     PDEVICEPORTPROPERTY phba_port_user);
HX_UINT32 HXGetHbaDeviceChipProperty(int Device, PCHIPPROPERTY pChipProperty);
HX_UINT32 HXGetHbaDeviceDriverProperty(int Device, PDRIVERPROPERTY pDriverProperty);
HX_UINT32 HXGetHbaDeviceFirmwareProperty(int Device, PFIRMWAREPROPERTY pFWProperty);


/* ------------------------------------------------------------------ */
/* Flash regions, option ROM layout and region reads                   */
/* ------------------------------------------------------------------ */

/* Region codes: the Region argument of the flash calls. */
#define HXP_OPT_ROM_REGION_NONE                       0x00
#define HXP_OPT_ROM_REGION_FW                         0x01
#define HXP_OPT_ROM_REGION_PH_BIOS_FCODE_EFI_CFW      0x02
#define HXP_OPT_ROM_REGION_PHEFI_PHECFW_PHVPD         0x03
#define HXP_OPT_ROM_REGION_PHBIOS_CFW                 0x04
#define HXP_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_FW    0x05
#define HXP_OPT_ROM_REGION_PHBIOS_FW                  0x06
#define HXP_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI       0x07
#define HXP_OPT_ROM_REGION_VPD_HBAPARAM               0x08
#define HXP_OPT_ROM_REGION_FC_ALT_BOOT_CODE           0x09
#define HXP_OPT_ROM_REGION_FC_ALT_BOOT_CODE_EXP       0x0A
#define HXP_OPT_ROM_REGION_NUV_CODEC                  0x10
#define HXP_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_EXP   0x11
#define HXP_OPT_ROM_REGION_FW_EXP                     0x12
#define HXP_OPT_ROM_REGION_FW_DATA                    0x13
#define HXP_OPT_ROM_REGION_VPD_0                      0x14
#define HXP_OPT_ROM_REGION_NVRAM_0                    0x15
#define HXP_OPT_ROM_REGION_VPD_1                      0x16
#define HXP_OPT_ROM_REGION_NVRAM_1                    0x17
#define HXP_OPT_ROM_REGION_NVRAM_EXP                  0x18
#define HXP_OPT_ROM_REGION_FDT                        0x1A
#define HXP_OPT_ROM_REGION_FDT_EXP                    0x1B
#define HXP_OPT_ROM_REGION_FLT                        0x1C
#define HXP_OPT_ROM_REGION_HW_ERR_LOG_0               0x1D
#define HXP_OPT_ROM_REGION_HW_ERR_LOG_0_EXP           0x1E
#define HXP_OPT_ROM_REGION_HW_ERR_LOG_1               0x1F
#define HXP_OPT_ROM_REGION_HW_ERR_LOG_1_EXP           0x20
#define HXP_OPT_ROM_REGION_BOOT_LOG                   0x21
#define HXP_OPT_ROM_REGION_BOOT_LOG_EXP               0x22
#define HXP_OPT_ROM_REGION_FW_DUMP_0                  0x23
#define HXP_OPT_ROM_REGION_FW_DUMP_1                  0x24
#define HXP_OPT_ROM_REGION_BOARD_INFO                 0x26
#define HXP_OPT_ROM_REGION_NPIV_CONFIG_0              0x29
#define HXP_OPT_ROM_REGION_NPIV_CONFIG_1              0x2A
#define HXP_OPT_ROM_REGION_SERDES                     0x2B
#define HXP_OPT_ROM_REGION_NIC_VPD_0                  0x2C
#define HXP_OPT_ROM_REGION_NIC_VPD_1                  0x2D
#define HXP_OPT_ROM_REGION_NIC_BOOT_CODE              0x2E
#define HXP_OPT_ROM_REGION_GOLDEN_FC_FW               0x2F
#define HXP_OPT_ROM_REGION_FC_VPD_NVRAM_LOGICAL       0x30
#define HXP_OPT_ROM_REGION_HW_EVENT_LOG_LOGICAL       0x31
#define HXP_OPT_ROM_REGION_NIC_VPD_1_DUP              0x32
#define HXP_OPT_ROM_REGION_NIC_PXE_MONOLITHIC         0x33
#define HXP_OPT_ROM_REGION_NVRAM_EXP_1                0x34
#define HXP_OPT_ROM_REGION_NIC_PARAM_0_EXP            0x35
#define HXP_OPT_ROM_REGION_NIC_PARAM_1_EXP            0x36
#define HXP_OPT_ROM_REGION_NIC_PARAM_2_EXP            0x37
#define HXP_OPT_ROM_REGION_NVRAM_EXP_2                0x38
#define HXP_OPT_ROM_REGION_NIC_CONFIG_BKP             0x39
#define HXP_OPT_ROM_REGION_FC_CONFIG_BKP              0x3A
#define HXP_OPT_ROM_REGION_ISCSI_CONFIG_BKP           0x3B
#define HXP_OPT_ROM_REGION_KV_QOS_2                   0x3C
#define HXP_OPT_ROM_REGION_KV_QOS_3                   0x3D
#define HXP_OPT_ROM_REGION_SPAR_VPD                   0x3E
#define HXP_OPT_ROM_REGION_SPAR_VPD_BKP               0x3F
#define HXP_OPT_ROM_REGION_MPI_RISC_FW                0x40
#define HXP_OPT_ROM_REGION_MPI_CONFIG_PARAM           0x41
#define HXP_OPT_ROM_REGION_MPI_FW_USE                 0x42
#define HXP_OPT_ROM_REGION_MPI_FW_0_RSVD              0x43
#define HXP_OPT_ROM_REGION_MPI_FW_1_RSVD              0x44
#define HXP_OPT_ROM_REGION_EDC_PHY_FW                 0x45
#define HXP_OPT_ROM_REGION_NIC_PARAM_0                0x46
#define HXP_OPT_ROM_REGION_NIC_PARAM_1                0x47
#define HXP_OPT_ROM_REGION_MPI_FW_DUMP_0              0x48
#define HXP_OPT_ROM_REGION_MPI_FW_DUMP_1              0x49
#define HXP_OPT_ROM_REGION_NIC_FW                     0x4A
#define HXP_OPT_ROM_REGION_NIC_VPD_NVRAM_LOGICAL      0x4B
#define HXP_OPT_ROM_REGION_VPD_NVRAM_NPIV_LOGICAL     0x4C
#define HXP_OPT_ROM_REGION_FLASH_SERDES_LOGICAL       0x4D
#define HXP_OPT_ROM_REGION_HW_ERROR_BOOT_LOG_LOGICAL  0x4E
#define HXP_OPT_ROM_REGION_ISCSI_BOOT_CODE            0x4F
#define HXP_OPT_ROM_REGION_NIC_VPD_2                  0x50
#define HXP_OPT_ROM_REGION_NIC_VPD_3                  0x51
#define HXP_OPT_ROM_REGION_NIC_PARAM_2                0x52
#define HXP_OPT_ROM_REGION_NIC_PARAM_3                0x53
#define HXP_OPT_ROM_REGION_VPD_2                      0x54
#define HXP_OPT_ROM_REGION_VPD_3                      0x55
#define HXP_OPT_ROM_REGION_NVRAM_2                    0x56
#define HXP_OPT_ROM_REGION_NVRAM_3                    0x57
#define HXP_OPT_ROM_REGION_BKP_FCOE_NVRAM_EXP_1       0x58
#define HXP_OPT_ROM_REGION_BKP_NIC_NVRAM_EXP_1        0x59
#define HXP_OPT_ROM_REGION_BKP_FCOE_NVRAM_EXP_2       0x5A
#define HXP_OPT_ROM_REGION_BKP_FCOE_NVRAM_EXP_0       0x5B
#define HXP_OPT_ROM_REGION_BKP_NIC_NVRAM_EXP_2        0x5C
#define HXP_OPT_ROM_REGION_BKP_NIC_NVRAM_EXP_0        0x5D
#define HXP_OPT_ROM_REGION_ISCSI_DRIVER_PARAM_0       0x60
#define HXP_OPT_ROM_REGION_ISCSI_FW_CNTRL_BLOCK_0     0x61
#define HXP_OPT_ROM_REGION_ISCSI_DEVICE_DATABASE_0    0x62
#define HXP_OPT_ROM_REGION_ISCSI_CHAP_TABLE_0         0x63
#define HXP_OPT_ROM_REGION_ISCSI_CHAP_TABLE_0_RSVD    0x64
#define HXP_OPT_ROM_REGION_ISCSI_PARAM_0              0x65
#define HXP_OPT_ROM_REGION_TRUNKING_PEP_FW            0x66
#define HXP_OPT_ROM_REGION_ALT_TRUNKING_PEP_FW        0x67
#define HXP_OPT_ROM_REGION_ISCSI_DRIVER_PARAM_1       0x68
#define HXP_OPT_ROM_REGION_ISCSI_FW_CNTRL_BLOCK_1     0x69
#define HXP_OPT_ROM_REGION_ISCSI_DEVICE_DATABASE_1    0x6A
#define HXP_OPT_ROM_REGION_ISCSI_CHAP_TABLE_1         0x6B
#define HXP_OPT_ROM_REGION_ISCSI_CHAP_TABLE_1_RSVD    0x6C
#define HXP_OPT_ROM_REGION_ISCSI_PARAM_1              0x6D
#define HXP_OPT_ROM_REGION_ISCSI_DRIVER_USE           0x6E
#define HXP_OPT_ROM_REGION_ISCSI_FACTORY_DEFAULT      0x6F
#define HXP_OPT_ROM_REGION_CRBINIT                    0x70
#define HXP_OPT_ROM_REGION_BOARD_CONFIG               0x71
#define HXP_OPT_ROM_REGION_BOOTLOADER                 0x72
#define HXP_OPT_ROM_REGION_PEGTUNE                    0x73
#define HXP_OPT_ROM_REGION_FW_IMAGE                   0x74
#define HXP_OPT_ROM_REGION_FW_IMAGE_BKP               0x75
#define HXP_OPT_ROM_REGION_LLDP_DCBX_PARAM_0          0x76
#define HXP_OPT_ROM_REGION_DRIVER_USE                 0x77
#define HXP_OPT_ROM_REGION_BOOT_CODE_0                0x78
#define HXP_OPT_ROM_REGION_BOOT_CODE_1                0x79
#define HXP_OPT_ROM_REGION_BOOT_CODE_2                0x7A
#define HXP_OPT_ROM_REGION_BOOT_CODE_3                0x7B
#define HXP_OPT_ROM_REGION_BOOT_CODE_4                0x7C
#define HXP_OPT_ROM_REGION_BOOT_CODE_5                0x7D
#define HXP_OPT_ROM_REGION_BOOT_CODE_6                0x7E
#define HXP_OPT_ROM_REGION_BOOT_CODE_7                0x7F
#define HXP_OPT_ROM_REGION_USER                       0x80
#define HXP_OPT_ROM_REGION_VPD                        0x81
#define HXP_OPT_ROM_REGION_LOW_POWER_FW               0x83
#define HXP_OPT_ROM_REGION_APP_USE                    0x84
#define HXP_OPT_ROM_REGION_LLDP_DCBX_PARAM_1          0x85
#define HXP_OPT_ROM_REGION_ISCSI_DDB                  0x86
#define HXP_OPT_ROM_REGION_KV_QOS_0                   0x87
#define HXP_OPT_ROM_REGION_KV_QOS_1                   0x88
#define HXP_OPT_ROM_REGION_OEM_USAGE_AREA             0x8C
#define HXP_OPT_ROM_REGION_NIC_PARAM_BKP              0x8E
#define HXP_OPT_ROM_REGION_DEFAULT_NPAR_CONFIG        0x91
#define HXP_OPT_ROM_REGION_NPAR_CAPABILITY            0x92
#define HXP_OPT_ROM_REGION_ACTIVE_NPAR_CONFIG         0x93
#define HXP_OPT_ROM_REGION_ISCSI_PARAM_BKP            0x94
#define HXP_OPT_ROM_REGION_IMAGE_STATUS_0             0x95
#define HXP_OPT_ROM_REGION_IMAGE_STATUS_1             0x96
#define HXP_OPT_ROM_REGION_CNA_FW                     0x97
#define HXP_OPT_ROM_REGION_CNA_FW_BKP                 0x98
#define HXP_OPT_ROM_REGION_FRU_THERMAL                0xA0
#define HXP_OPT_ROM_REGION_FCOE_BOOTCODE              0xA2
#define HXP_OPT_ROM_REGION_MINIDUMP_TEMPLATE          0xA3
#define HXP_OPT_ROM_REGION_FCOE_FW                    0xA4
#define HXP_OPT_ROM_REGION_FW_JUMP_TABLE              0xA5
#define HXP_OPT_ROM_REGION_FEATURE_CONFIG             0xA6
#define HXP_OPT_ROM_REGION_LLDP_DCBX_PARAM_3          0xA7
#define HXP_OPT_ROM_REGION_LLDP_DCBX_PARAM_4          0xA8
#define HXP_OPT_ROM_REGION_FCOE_VPD_0                 0xA9
#define HXP_OPT_ROM_REGION_FCOE_NVRAM_0               0xAA
#define HXP_OPT_ROM_REGION_FCOE_VPD_1                 0xAB
#define HXP_OPT_ROM_REGION_FCOE_NVRAM_1               0xAC
#define HXP_OPT_ROM_REGION_FCOE_VPD_0_BKP             0xAD
#define HXP_OPT_ROM_REGION_FCOE_NVRAM_0_BKP           0xAE
#define HXP_OPT_ROM_REGION_FCOE_VPD_1_BKP             0xAF
#define HXP_OPT_ROM_REGION_FCOE_NVRAM_1_BKP           0xB0
#define HXP_OPT_ROM_REGION_RESET_INITIALIZATION       0xB1
#define HXP_OPT_ROM_REGION_FCOE_THRU_NIC_VPD_0        0xB2
#define HXP_OPT_ROM_REGION_FCOE_THRU_NIC_NVRAM_0      0xB3
#define HXP_OPT_ROM_REGION_FCOE_THRU_NIC_VPD_1        0xB4
#define HXP_OPT_ROM_REGION_FCOE_THRU_NIC_NVRAM_1      0xB5
#define HXP_OPT_ROM_REGION_ISCSI_VPD_0                0xB6
#define HXP_OPT_ROM_REGION_ISCSI_NVRAM_0              0xB7
#define HXP_OPT_ROM_REGION_ISCSI_VPD_1                0xB8
#define HXP_OPT_ROM_REGION_ISCSI_NVRAM_1              0xB9
#define HXP_OPT_ROM_REGION_FC_BOARD_CONFIG            0xBA
#define HXP_OPT_ROM_REGION_FC_BOARD_CONFIG_BKP        0xBB
#define HXP_OPT_ROM_REGION_CNA_NVRAM                  0xBC
#define HXP_OPT_ROM_REGION_FC_BOARD_CONFIG_EXP        0xBD
#define HXP_OPT_ROM_REGION_CRBINIT_EXP                0xBE
#define HXP_OPT_ROM_REGION_FCOE_NVRAM_BKP_EXP         0xBF
#define HXP_OPT_ROM_REGION_NVRAM_BKP_EXP              0xC0
#define HXP_OPT_ROM_REGION_FCOE_NPIV_CONFIG_0         0xC2
#define HXP_OPT_ROM_REGION_FCOE_NPIV_CONFIG_1         0xC3
#define HXP_OPT_ROM_REGION_FCOE_FW_BKP                0xC4
#define HXP_OPT_ROM_REGION_WINDOWS_BOOTCODE_DEBUG_USE 0xC5
#define HXP_OPT_ROM_REGION_COMMON_FCOE_VPD            0xC6
#define HXP_OPT_ROM_REGION_COMMON_ISCSI_VPD           0xC7
#define HXP_OPT_ROM_REGION_NIC_BOOTCODE_EXP           0xC8
#define HXP_OPT_ROM_REGION_FCOE_BOOTCODE_EXP          0xC9
#define HXP_OPT_ROM_REGION_MAIN_JUMP_TABLE            0xCE
#define HXP_OPT_ROM_REGION_PEP_BOARD_CONFIG           0xCF
#define HXP_OPT_ROM_REGION_FW_PRELOAD_TABLE           0xD0
#define HXP_OPT_ROM_REGION_PEP_FW                     0xD1
#define HXP_OPT_ROM_REGION_PEP_SOFTROM_FW             0xD2
#define HXP_OPT_ROM_REGION_MPI_FW                     0xD3
#define HXP_OPT_ROM_REGION_FC_VPD_2                   0xD4
#define HXP_OPT_ROM_REGION_FC_NVRAM_2                 0xD5
#define HXP_OPT_ROM_REGION_FC_VPD_3                   0xD6
#define HXP_OPT_ROM_REGION_FC_NVRAM_3                 0xD7
#define HXP_OPT_ROM_REGION_FC_VPD_2_BKP               0xD8
#define HXP_OPT_ROM_REGION_FC_NVRAM_2_BKP             0xD9
#define HXP_OPT_ROM_REGION_FC_VPD_3_BKP               0xDA
#define HXP_OPT_ROM_REGION_FC_NVRAM_3_BKP             0xDB
#define HXP_OPT_ROM_REGION_ALT_BOOTLOADER             0xE6
#define HXP_OPT_ROM_REGION_ISCSI_IFCB_BKP             0xE7
#define HXP_OPT_ROM_REGION_ALT_RESET_INIT             0xE8
#define HXP_OPT_ROM_REGION_ALT_MINIDUMP_TEMPLATE      0xE9
#define HXP_OPT_ROM_REGION_ALT_NIC_BOOTCODE           0xEA
#define HXP_OPT_ROM_REGION_ALT_FCOE_BOOTCODE          0xEB
#define HXP_OPT_ROM_REGION_ALT_ISCSI_BOOTCODE         0xEC
#define HXP_OPT_ROM_REGION_10GBT_PHY_FW               0xED
#define HXP_OPT_ROM_REGION_ALT_10GBT_PHY_FW           0xEF
#define HXP_OPT_ROM_REGION_ALT_MPI_FW                 0xF0
#define HXP_OPT_ROM_REGION_ALT_PEP_FW                 0xF1
#define HXP_OPT_ROM_REGION_ALL                        0xFF
#define HXP_OPT_ROM_REGION_INVALID                    0xFFFFFFFFu

/* Flash sizes of the adapter families. */
#define HXP_OPT_ROM_SIZE_ALDER 0x100000
#define HXP_OPT_ROM_SIZE_BIRCH 0x200000
#define HXP_OPT_ROM_SIZE_ELM1 0x400000
#define HXP_OPT_ROM_SIZE_FIR 0x800000
#define HXP_OPT_ROM_SIZE_CEDAR 0x1000000
#define HXP_OPT_ROM_SIZE_GINKGO 0x1000000
#define HXP_OPT_ROM_SIZE_HAZEL1 0x1000000
#define HXP_OPT_ROM_SIZE_DOGWOOD 0x1000000

/* PCI expansion ROM images (boot code). */
#define HXP_PCI_ROM_HEADER_SIGNATURE 0xAA55
#define HXP_PCI_DATA_STRUCT_SIGNATURE 0x52494350 /* "PCIR" */
#define HXP_PDS_ID_LAST_IMAGE 0x80

typedef struct _HXP_OPT_ROM_REGION {
    HX_UINT32 Region; /* region code */
    HX_UINT32 Size;   /* bytes */
} HXP_OPT_ROM_REGION, *PHXP_OPT_ROM_REGION;

/* Region is a variable-length list.  The caller provides room for
 * NoOfRegions entries after the two counters (for example a buffer of
 * offsetof(HXP_OPT_ROM_LAYOUT, Region) + n * sizeof(HXP_OPT_ROM_REGION)
 * bytes) and reads the entries through a pointer to the first one:
 *     const HXP_OPT_ROM_REGION *r = pLayout->Region;
 *     for (i = 0; i < pLayout->NoOfRegions; ++i) ... r[i] ...
 * not as pLayout->Region[i], which indexes past the one declared element. */
typedef struct _HXP_OPT_ROM_LAYOUT {
    HX_UINT32 Size;        /* bytes of the region table: 16 per region */
    HX_UINT32 NoOfRegions; /* in: Region slots provided; out: regions */
    HXP_OPT_ROM_REGION Region[1]; /* NoOfRegions entries */
} HXP_OPT_ROM_LAYOUT, *PHXP_OPT_ROM_LAYOUT;

/* Firmware versions of a converged adapter (HXGetCnaPortData). */
typedef struct _REGIONVERSION {
    HX_UINT16 Region;
    HX_UINT16 SubRegion;     /* boot code: the image's code type */
    HX_UINT16 Location;      /* 0 in flash, 1 running */
    HX_UINT16 VersionLength; /* bytes used in Version */
    HX_UINT8 Version[8];
    HX_UINT8 Reserved[8];
} REGIONVERSION, *PREGIONVERSION;

typedef struct _ADAPTERREGIONVERSION {
    HX_UINT32 Length; /* entries */
    HX_UINT32 Reserved;
    REGIONVERSION RegionVersion[1]; /* Length entries */
} ADAPTERREGIONVERSION, *PADAPTERREGIONVERSION;

/* The port's flash regions and their sizes.  HbaDevPortNum is not used.
 * With fewer Region slots than regions, NoOfRegions is set to the number
 * needed and HXPGT_BUFFER_TOO_SMALL returned. */
HX_UINT32 HXGetOptionRomLayout(int Device, HX_UINT16 HbaDevPortNum,
                               PHXP_OPT_ROM_LAYOUT pLayout);
/* Reads region Region whole into pBuffer (at least the region's size). */
HX_UINT32 HXGetOptionRomEx(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                           HX_UINT32 BufferSize, HX_UINT32 Region);

/* --- Option ROM update ------------------------------------------------ */
/* Writes BufferSize bytes of pBuffer at the start of region Region (a
 * smaller buffer leaves the rest of the region as it is).  A null pBuffer
 * or a BufferSize of 0: HXPGT_INVALID_PARAMETER before anything is read.
 *
 * HXUpdateOptionRomEx is the careful write for the Fibre Channel adapters
 * (FIR1, FIR2 and HAZEL1 are refused): for FW, the boot code regions and
 * ALL it reads the region first, carries the running BIOS's SVID value and
 * settings span into the new x86 images of pBuffer (pBuffer is changed in
 * place), doubles the BIRCH boot area, writes, and rewrites the VPD and on
 * a MEZZ_A the FRU version records.  A write that fails there is undone
 * (the previous contents written back) and returns the write's status.
 * The twelve plain data regions are written as they come; any other
 * region: HXPGT_INVALID_PARAMETER.
 *
 * HXUpdateOptionRomEx2 is the plain write for every adapter: it reads
 * nothing first, so a write that fails half-way leaves the region part
 * new, part old (the caller still holds its image and may write again).
 *
 * DisableReset non-zero: the caller restarts the adapter itself; after a
 * firmware or boot code write the driver is only told that the flash
 * versions changed.  Otherwise the component that runs the region is
 * restarted (the careful call: ELM1 only; the plain call: FIR, CEDAR1,
 * DOGWOOD, ELM1, GINKGO1, HAZEL1). */
HX_UINT32 HXUpdateOptionRomEx(int Device, HX_UINT16 DisableReset, HX_PUINT8 pBuffer,
                              HX_UINT32 BufferSize, HX_UINT32 Region);
HX_UINT32 HXUpdateOptionRomEx2(int Device, HX_UINT16 DisableReset, HX_PUINT8 pBuffer,
                               HX_UINT32 BufferSize, HX_UINT32 Region);
/* --- end of option ROM update ----------------------------------------- */

/* ------------------------------------------------------------------ */
/* VPD and NVRAM                                                        */
/* ------------------------------------------------------------------ */

/* VPD sizes: 1 KiB on FIR1, FIR2, GINKGO1 and HAZEL1, else 512 bytes. */
#define HXP_VPD_SIZE 512
#define HXP_VPD_SIZE_1K 1024

/* The port's VPD (the PCI VPD structure): the smaller of the adapter's VPD
 * size and *pBufferSize bytes are written to pBuffer; *pBufferSize is not
 * changed.  HbaDevPortNum is not used.  A driver that answers busy is asked
 * again, up to 11 times 20 seconds apart. */
HX_UINT32 HXGetVpd(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                   HX_PUINT32 pBufferSize);
/* Writes *pBufferSize bytes (at most HXP_VPD_SIZE) as the port's VPD, as
 * given (tags and checksum are not checked).  Physical ports of adapters
 * whose driver keeps the VPD only (ALDER, ASPEN, ACACIA, BIRCH); others:
 * HXPGT_COMMAND_NOT_SUPPORTED. */
HX_UINT32 HXUpdateVpd(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                      HX_PUINT32 pBufferSize);

/* NVRAM image size the API works with (the 512-byte ALDER layout). */
#define HXPGT_NVRAM_SIZE 512
/* Mode argument of the NVRAM calls (accepted, not used). */
#define HXPGT_NVRAM_ACCESS_MODE_HARDWARE 1
#define HXPGT_NVRAM_ACCESS_MODE_DRIVER 2
#define HXPGT_NVRAM_ACCESS_MODE_ALL 3

/* Reads BufferSize bytes (at most HXPGT_NVRAM_SIZE; more are cut to it)
 * of the port's NVRAM into pBuffer.  HbaDevPortNum and Mode are not used. */
HX_UINT32 HXGetNVRam(int Device, HX_UINT32 HbaDevPortNum, HX_UINT32 Mode, HX_PUINT8 pBuffer,
                     HX_UINT32 BufferSize);
/* Writes pBuffer as the port's NVRAM (physical ports only).
 * Adapters whose driver keeps the NVRAM (ALDER, ASPEN, ACACIA, BIRCH): the
 * first HXPGT_NVRAM_SIZE bytes at most go to the driver.
 * Adapters whose NVRAM is a flash region: BufferSize must be the region's
 * size (HXPGT_BUFFER_TOO_SMALL below it, HXPGT_OPT_ROM_SIZE_TOO_BIG above
 * it, HXPGT_INVALID_PARAMETER below 4 bytes); the last 32-bit word of
 * pBuffer is first set to the checksum that makes the little-endian words
 * sum to 0 (the caller's buffer is changed, also when the call then
 * fails), and after the write the port's firmware is restarted unless
 * DisableReset is non-zero.  Mode is not used. */
HX_UINT32 HXUpdateNVRam(int Device, HX_UINT16 DisableReset, HX_UINT32 Mode, HX_PUINT8 pBuffer,
                        HX_UINT32 BufferSize);

/* NVRAM parameters, in the layout of the 512-byte ALDER NVRAM. */
typedef enum _EnumNVRAMVar {
    NVRAMVarId = 0,
    NVRAMVarVersion = 1,
    NVRAMVarRiscVersion = 2,
    NVRAMVarRiscEnableHardLoopID = 3,
    NVRAMVarEnableFairness = 4,
    NVRAMVarEnableFullDuplex = 5,
    NVRAMVarEnableFastPosting = 6,
    NVRAMVarEnableTargetMode = 7,
    NVRAMVarDisableInitiatorMode = 8,
    NVRAMVarEnableADISC = 9,
    NVRAMVarTargetInquiryData = 10,
    NVRAMVarEnablePDBCNotify = 11,
    NVRAMVarNonParticipatingLIP = 12,
    NVRAMVarDescendingSearchLoopID = 13,
    NVRAMVarAcquireLoopIDInLIPA = 14,
    NVRAMVarStopPortQOnFullStatus = 15,
    NVRAMVarFullLoginAfterLIP = 16,
    NVRAMVarNodeNameOption = 17,
    NVRAMVarExtIFWCBEnableBit = 18,
    NVRAMVarFramePayloadSize = 19,
    NVRAMVarMaxIocbAllocation = 20,
    NVRAMVarExecutionThrottle = 21,
    NVRAMVarRetryCount = 22,
    NVRAMVarRetryDelay = 23,
    NVRAMVarPortName0 = 24,
    NVRAMVarPortName1 = 25,
    NVRAMVarPortName2 = 26,
    NVRAMVarPortName3 = 27,
    NVRAMVarPortName4 = 28,
    NVRAMVarPortName5 = 29,
    NVRAMVarPortName6 = 30,
    NVRAMVarPortName7 = 31,
    NVRAMVarAdapterHardLoopID = 32,
    NVRAMVarInquiryData = 33,
    NVRAMVarLoginTimeout = 34,
    NVRAMVarNodeName0 = 35,
    NVRAMVarNodeName1 = 36,
    NVRAMVarNodeName2 = 37,
    NVRAMVarNodeName3 = 38,
    NVRAMVarNodeName4 = 39,
    NVRAMVarNodeName5 = 40,
    NVRAMVarNodeName6 = 41,
    NVRAMVarNodeName7 = 42,
    NVRAMVarTimerOperationMode = 43,
    NVRAMVarInitConfigMode = 44,
    NVRAMVarEnableNonPartOnLIHAFailure = 45,
    NVRAMVarEnableClass2 = 46,
    NVRAMVarEnableAck0 = 47,
    NVRAMVarEnableFCTape = 48,
    NVRAMVarEnableFCConfirm = 49,
    NVRAMVarEnableCRN = 50,
    NVRAMVarNoLogoOnLinkDown = 51,
    NVRAMVarResponseAccumulationTimer = 52,
    NVRAMVarInterruptDelayTimer = 53,
    NVRAMVarEnableReadXfrRdy = 54,
    NVRAMVarFcpRspPayload = 55,
    NVRAMVarRecvOutOfOrderDataBit = 56,
    NVRAMVarDataRate = 57,
    NVRAMVarDisableBIOS = 58,
    NVRAMVarDisableLUNs = 59,
    NVRAMVarEnableSelectableBoot = 60,
    NVRAMVarDisableRISCCodeLoad = 61,
    NVRAMVarSetCacheLineSize1 = 62,
    NVRAMVarPCIParityDisable = 63,
    NVRAMVarEnableExtendedLogging = 64,
    NVRAMVarEnable64BitsAddressing = 65,
    NVRAMVarEnableLIPReset = 66,
    NVRAMVarEnableLIPFullLogin = 67,
    NVRAMVarEnableTargetReset = 68,
    NVRAMVarEnableDatabaseStorage = 69,
    NVRAMVarEnableCacheFlushRead = 70,
    NVRAMVarEnableDatabaseLoad = 71,
    NVRAMVarBootNodeName0 = 72,
    NVRAMVarBootNodeName1 = 73,
    NVRAMVarBootNodeName2 = 74,
    NVRAMVarBootNodeName3 = 75,
    NVRAMVarBootNodeName4 = 76,
    NVRAMVarBootNodeName5 = 77,
    NVRAMVarBootNodeName6 = 78,
    NVRAMVarBootNodeName7 = 79,
    NVRAMVarBootLUNNumber = 80,
    NVRAMVarResetDelay = 81,
    NVRAMVarPortDownRetryCount = 82,
    NVRAMVarMaximumLUNsPerTarget = 83,
    NVRAMVarFcodeBootPortName0 = 84,
    NVRAMVarFcodeBootPortName1 = 85,
    NVRAMVarFcodeBootPortName2 = 86,
    NVRAMVarFcodeBootPortName3 = 87,
    NVRAMVarFcodeBootPortName4 = 88,
    NVRAMVarFcodeBootPortName5 = 89,
    NVRAMVarFcodeBootPortName6 = 90,
    NVRAMVarFcodeBootPortName7 = 91,
    NVRAMVarSelectiveLogin = 92,
    NVRAMVarEnableAltBootDevice = 93,
    NVRAMVarEnableBootOrderList = 94,
    NVRAMVarEnableSelectiveLUN = 95,
    NVRAMVarForceWorldLogin = 96,
    NVRAMVarLinkDownTimeout = 97,
    NVRAMVarAlt1BootPortName0 = 98,
    NVRAMVarAlt1BootPortName1 = 99,
    NVRAMVarAlt1BootPortName2 = 100,
    NVRAMVarAlt1BootPortName3 = 101,
    NVRAMVarAlt1BootPortName4 = 102,
    NVRAMVarAlt1BootPortName5 = 103,
    NVRAMVarAlt1BootPortName6 = 104,
    NVRAMVarAlt1BootPortName7 = 105,
    NVRAMVarAlt1BootLUNNumber = 106,
    NVRAMVarAlt2BootPortName0 = 107,
    NVRAMVarAlt2BootPortName1 = 108,
    NVRAMVarAlt2BootPortName2 = 109,
    NVRAMVarAlt2BootPortName3 = 110,
    NVRAMVarAlt2BootPortName4 = 111,
    NVRAMVarAlt2BootPortName5 = 112,
    NVRAMVarAlt2BootPortName6 = 113,
    NVRAMVarAlt2BootPortName7 = 114,
    NVRAMVarAlt2BootLUNNumber = 115,
    NVRAMVarAlt3BootPortName0 = 116,
    NVRAMVarAlt3BootPortName1 = 117,
    NVRAMVarAlt3BootPortName2 = 118,
    NVRAMVarAlt3BootPortName3 = 119,
    NVRAMVarAlt3BootPortName4 = 120,
    NVRAMVarAlt3BootPortName5 = 121,
    NVRAMVarAlt3BootPortName6 = 122,
    NVRAMVarAlt3BootPortName7 = 123,
    NVRAMVarAlt3BootLUNNumber = 124,
    NVRAMVarSubSystemVendorID0 = 125,
    NVRAMVarSubSystemDeviceID0 = 126,
    NVRAMVarSubSystemVendorID1 = 127,
    NVRAMVarSubSystemDeviceID1 = 128,
    NVRAMVarCheckSum = 129,
    NVRAMVarEnableFabricAssigWWPN = 130,
    NVRAMVarEnableFabricAssgBootLun = 131,
    NVRAMVarEnd = 132,
} EnumNVRAMVar;

/* One parameter of a caller-held NVRAM image (as HXGetNVRam returns it),
 * which must hold at least HXPGT_NVRAM_SIZE (0x200) bytes; neither call
 * touches the adapter.  HXGetVariableValue returns the value itself: 0 for
 * a parameter the layout does not have or a number beyond
 * NVRAMVarEnableFabricAssgBootLun, and HXPGT_DEV_NOT_FOUND for an unknown
 * device.  HXSetVariableValue leaves the checksum word as it is (write the
 * image back with HXUpdateNVRam); NVRAMVarEnableADISC and
 * NVRAMVarEnableFabricAssigWWPN share one bit. */
HX_UINT32 HXGetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber);
HX_UINT32 HXSetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber,
                             HX_UINT32 dwSetValue);

/* ---- Converged adapters, Corra management, virtual ports and the entry
 * points this library keeps only for compatibility. */

/* FCoE identity of a converged port (HXGetCnaPortData, READ_CNA_GET_ID_DATA:
 * the buffer must be exactly this record's size).  FabricParam is set to
 * HXPGT_MAC_ADDR_MODE_FPMA when the fabric provided the MAC address and left
 * as the caller had it otherwise; the rest of the record is not written. */
typedef struct _CNAPORTPROPERTY {
    HX_UINT16 VLanId;
    HX_UINT8 VNPortMACAddress[6];
    HX_UINT16 FabricParam;
    HX_UINT16 Reserved0;
    HX_UINT32 Reserved[29];
} CNAPORTPROPERTY, *PCNAPORTPROPERTY;

#define HXPGT_MAC_ADDR_MODE_FPMA 0x8000u

/* HXGetCnaPortData operations. */
#define READ_CNA_GET_ID_DATA 0x01u
#define READ_CNA_DCBX_PARAM 0x02u
#define READ_ADAPTER_VERSIONS 0x03u /* an ADAPTERREGIONVERSION list */

#define HXP_MIN_DCBX_BUF 64u          /* smallest DCBX buffer accepted */
#define DCBX_PARAM_BUFFER_SIZE 0x1000u /* the whole DCBX block */
#define HXP_XGMAC_DATA_SIZE 4096u      /* the XGMAC statistics block */

/* Data of a converged port (GROVE-series adapters only; refused with
 * HXPGT_INVALID_REQUEST when the driver has no converged interface).
 * *pCnaPortDataSize: in, the buffer's size; out, the bytes returned or, with
 * HXPGT_BUFFER_TOO_SMALL, the size needed.  CnaDevPortNum is not used. */
HX_UINT32 HXGetCnaPortData(int Device, HX_UINT16 CnaDevPortNum, HX_UINT32 Operation,
                           HX_UINT8 *pCnaPortData, HX_UINT32 *pCnaPortDataSize);

/* Corra management. */
#define CORRA_RESET_FLAG_ENABLE_DIAG_FW 0x0001u
#define CORRA_UPDATE_FW_FLAG_DIAG_FW 0x0008u

#define CORRA_OP_READ_MEM 0u
#define CORRA_OP_WRITE_MEM 1u
#define CORRA_OP_CHANGE_CONFIG 2u
#define CORRA_OP_GET_INFO 3u

#define CONFIG_PARAM_ID_RESERVED 1u
#define CONFIG_PARAM_ID_UIF 2u
#define CONFIG_PARAM_ID_FCOE_COS 3u
#define CONFIG_PARAM_ID_PAUSE_TYPE 4u
#define CONFIG_PARAM_ID_TIMEOUTS 5u

#define INFO_DATA_TYPE_CONFIG_LOG_DATA 1u
#define INFO_DATA_TYPE_LOG_DATA 2u
#define INFO_DATA_TYPE_PORT_STATISTICS 3u
#define INFO_DATA_TYPE_LIF_STATISTICS 4u
#define INFO_DATA_TYPE_ASIC_STATISTICS 5u
#define INFO_DATA_TYPE_CONFIG_PARAMETERS 6u
#define INFO_DATA_TYPE_PANIC_LOG 7u

/* HXCorraMgt operations; only INT_SC_CORRA_MANAGE_INFO is served. */
#define INT_SC_CORRA_RESET 1u
#define INT_SC_CORRA_GET_FW_VERSION 2u
#define INT_SC_CORRA_UPDATE_FW 3u
#define INT_SC_CORRA_MANAGE_INFO 4u

typedef struct _CORRA_RESET {
    HX_UINT16 Flags;
    HX_UINT16 Reserved;
} CORRA_RESET, *PCORRA_RESET;

typedef struct _CORRA_GET_FW_VERSION {
    HX_UINT32 FwVersion;
} CORRA_GET_FW_VERSION, *PCORRA_GET_FW_VERSION;

typedef struct _CORRA_UPDATE_FW {
    HX_UINT16 Flags;
    HX_UINT16 Reserved;
    HX_UINT32 TotalByteCount;
    HX_UINT8 *pFwDataBytes;
} CORRA_UPDATE_FW, *PCORRA_UPDATE_FW;

typedef struct _CORRA_ACCESS_PARAMETERS {
    union {
        struct {
            HX_UINT32 StartingAddr;
            HX_UINT32 Reserved2;
            HX_UINT32 Reserved3;
        } CorraMemory;
        struct {
            HX_UINT32 ConfigParamID;
            HX_UINT32 ConfigParamData0;
            HX_UINT32 ConfigParamData1;
        } CorraConfig;
        struct {
            HX_UINT32 InfoDataType;
            HX_UINT32 InfoContext;
            HX_UINT32 Reserved;
        } CorraInfo;
    } ap;
} CORRA_ACCESS_PARAMETERS, *PCORRA_ACCESS_PARAMETERS;

typedef struct _CORRA_MANAGE_INFO {
    HX_UINT16 Operation;
    HX_UINT16 Reserved;
    CORRA_ACCESS_PARAMETERS Parameters;
    HX_UINT32 TotalByteCount; /* size of the data buffer */
    HX_UINT8 *pDataBytes;
} CORRA_MANAGE_INFO, *PCORRA_MANAGE_INFO;

typedef struct _HX_CORRA_MGT {
    union {
        CORRA_RESET CorraReset;
        CORRA_GET_FW_VERSION CorraGetFwVer;
        CORRA_UPDATE_FW CorraUpdateFw;
        CORRA_MANAGE_INFO CorraManageInfo;
    } sp;
} HX_CORRA_MGT, *PHX_CORRA_MGT;

/* Reads sp.CorraManageInfo.TotalByteCount and pDataBytes only, whatever
 * the operation.  INT_SC_CORRA_MANAGE_INFO copies the XGMAC statistics
 * block (at least HXP_XGMAC_DATA_SIZE bytes of room, else
 * HXPGT_BUFFER_TOO_SMALL); every other operation is HXPGT_INVALID_PARAMETER. */
HX_UINT32 HXCorraMgt(int Device, HX_UINT16 Operation, PHX_CORRA_MGT pParameters);

/* Virtual-port records of the interface; no function of this library fills
 * them. */
#define MAX_VPORT_COUNT 126

typedef struct _VPORT_INFO {
    HX_UINT32 free;
    HX_UINT32 used;
    HX_UINT32 id;
    HX_UINT32 state;
    HX_UINT32 bound;
    HX_UINT8 wwnn[8];
    HX_UINT8 wwpn[8];
} VPORT_INFO, *PVPORT_INFO;

typedef struct _VSAN_INFO {
    HX_UINT32 free;
    HX_UINT32 used;
    HX_UINT32 handle;
    HX_UINT32 id;
    HX_UINT32 vp_count;
    HX_UINT32 reserved;
    HX_UINT32 vp_id[MAX_VPORT_COUNT];
} VSAN_INFO, *PVSAN_INFO;

typedef enum _VPORT_OPTIONS {
    VPO_LOGIN_RETRY_ENABLE = 0,
    VPO_INITIATOR_DISABLE = 1,
    VPO_TARGET_ENABLE = 2,
    VPO_VPORT_DISABLE = 3,
} VPORT_OPTIONS;

/* Virtual ports are created and removed by the host's own tools, not
 * through this library: these return HXPGT_COMMAND_NOT_SUPPORTED and touch
 * nothing. */
HX_UINT32 HXCreateVport(int Device, HX_PUINT8 vp_wwnn, HX_PUINT8 vp_wwpn, HX_UINT32 options,
                        HX_UINT32 *vport_handle);
HX_UINT32 HXDeleteVport(int Device, HX_UINT32 vp_id);
HX_UINT32 HXVportGetinfo(int Device, HX_UINT32 vp_id, VPORT_INFO *vport_info);

/* Records named by the compatibility entry points below. */
typedef struct _MANAGEMENTADDRESS {
    HX_UINT8 IPVersion[2];
    HX_UINT8 UDPPort[2];
    HX_UINT8 IPAddress[16];
    HX_UINT32 Reserved[32];
} MANAGEMENTADDRESS, *PMANAGEMENTADDRESS;

#define HXPGT_RNID_REQUEST_TYPE_FABRIC 0u
#define HXPGT_RNID_REQUEST_TYPE_NODEWWN 1u
#define HXPGT_RNID_REQUEST_TYPE_PORTWWN 2u

typedef struct _FABRICADDRESS {
    HX_UINT16 RequestType;
    union {
        HX_UINT8 NodeWWN[8];
        HX_UINT8 PortWWN[8];
    } FabricAddressUsing;
} FABRICADDRESS, *PFABRICADDRESS;

/* NVRAM option records of the compatibility entry points: no function of
 * this library fills them.  The layout follows the adapter's NVRAM: option
 * words, the boot target's names and the retry and timer settings. */
typedef struct _DRIVERNVRAMPARAMS {
    HX_UINT16 Version;
    HX_UINT16 DriverOptions;
    HX_UINT16 ExecutionThrottle;
    HX_UINT16 LoginRetryCount;
    HX_UINT16 LinkDownTimeout;
    HX_UINT16 PortDownRetryCount;
    HX_UINT16 InterruptDelayTimer;
    HX_UINT16 LunsPerTarget;
    HX_UINT8 BootNodeName[8];
    HX_UINT8 BootPortName[8];
    HX_UINT16 BootLun;
    HX_UINT16 Reserved0;
    HX_UINT32 Reserved[16];
} DRIVERNVRAMPARAMS, *PDRIVERNVRAMPARAMS;

typedef struct _FIRMWARENVRAMPARAMS {
    HX_UINT16 Version;
    HX_UINT16 FirmwareOptions1;
    HX_UINT16 FirmwareOptions2;
    HX_UINT16 FirmwareOptions3;
    HX_UINT16 FrameSize;
    HX_UINT16 HardLoopId;
    HX_UINT16 RetryCount;
    HX_UINT16 RetryDelay;
    HX_UINT8 NodeName[8];
    HX_UINT8 PortName[8];
    HX_UINT16 DataRate;
    HX_UINT16 Reserved0;
    HX_UINT32 Reserved[16];
} FIRMWARENVRAMPARAMS, *PFIRMWARENVRAMPARAMS;

/* Records of the SCSI and discovery calls, named here by reference only;
 * their members are declared with those calls. */
typedef struct _TARGETINFORMATION TARGETINFORMATION, *PTARGETINFORMATION;
typedef struct _DEVICEINFOENTRY DEVICEINFOENTRY, *PDEVICEINFOENTRY;

/* Entry points kept for callers built against the full interface: each
 * returns HXPGT_COMMAND_NOT_SUPPORTED and does nothing else (no handle is
 * looked up, no argument read, nothing logged). */
HX_UINT32 HXGetHbaDevicePortLunMask(int Device, HX_UINT16 HbaDevPortNum,
                                    PTARGETINFORMATION pTargetInfo, HX_UINT32 Size,
                                    HX_UINT8 *pBuffer, HX_UINT32 Action);
HX_UINT32 HXUpdateHbaDevicePortLunMask(int Device, HX_UINT16 HbaDevPortNum,
                                       PTARGETINFORMATION pTargetInfo, HX_UINT32 Size,
                                       HX_UINT8 *pBuffer, HX_UINT32 Action);
HX_UINT32 HXGetPositionalMap(int Device, HX_UINT16 HbaDevPortNum, HX_PINT8 pPositionalMap,
                             HX_UINT32 MapSize);
HX_UINT32 HXSetMgmtAddress(int Device, PMANAGEMENTADDRESS pMgmtAddr);
HX_UINT32 HXGetMgmtAddress(int Device, void *pRespBuffer, HX_UINT32 RespBufferSize);
HX_UINT32 HXGetDriverParameters(int Device, HX_UINT16 HbaDevPortNum, PDRIVERNVRAMPARAMS pBuffer);
HX_UINT32 HXGetFirmWare(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 Size, HX_PINT8 pBuffer);
HX_UINT32 HXGetFirmWareParameter(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 Size,
                                 HX_UINT8 *pBuffer);
HX_UINT32 HXGetFlash(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 Size, HX_UINT8 *pBuffer);
HX_UINT32 HXResetStatistics(int Device, HX_UINT16 HbaDevPortNum);
HX_UINT32 HXMapScsiTargetToVolumes(HX_UINT16 HbaDevPortNum, PTARGETINFORMATION pTargetInfo,
                                   HX_PINT8 pVolumes, HX_UINT32 VolumeSize);
HX_UINT32 HXEnableDebugTrace(int *pDevice, HX_PINT8 pFileName, HX_UINT32 TraceFlags);
HX_UINT32 HXGetFirmwareCode(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                            HX_UINT32 BufferSize);
HX_UINT32 HXMapVolumeToScsiTarget(HX_PINT8 pVolume, HX_PUINT16 pHbaDevPortNum,
                                  PTARGETINFORMATION pTargetInfo);
HX_UINT32 HXGetFirmwareParameters(int Device, HX_UINT16 HbaDevPortNum,
                                  PFIRMWARENVRAMPARAMS pFirmwareNVRam);
HX_UINT32 HXSendElsRnid(int Device, PFABRICADDRESS pFabricAddress, HX_UINT16 NIDFormat,
                        HX_PVOID pRspBuffer, HX_UINT32 RspBufferSize);
HX_UINT32 HXSwapTargetDevice(int Device, PDEVICEINFOENTRY pExistDeviceEntryInfo,
                             PDEVICEINFOENTRY pNewDeviceEntryInfo);
HX_UINT32 HXGetOptionRomOffset(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                               HX_UINT32 BufferSize, HX_UINT32 Offset);
HX_UINT32 HXUpdateOptionRomOffset(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                                  HX_UINT32 BufferSize, HX_UINT32 Offset);
HX_UINT32 HXSetLunUdevName(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 TargetId,
                           HX_UINT16 LunId, HX_UINT8 *pUdevName);
HX_UINT32 HXDeleteLunUdevName(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 TargetId,
                              HX_UINT16 LunId, HX_UINT8 *pUdevName);
HX_UINT32 HXGetLunUdevName(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 TargetId,
                           HX_UINT16 LunId, HX_UINT8 *pUdevName);
HX_UINT32 HXGetOptionRom(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                         HX_UINT32 BufferSize);
HX_UINT32 HXUpdateOptionRom(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                            HX_UINT32 BufferSize);
HX_UINT32 vta_get_os_device_name_by_handle(int Device, HX_UINT16 tgtid, HX_UINT16 lunid,
                                           HX_INT8 *devname);
HX_UINT32 HXDiagIO(int Device, HX_UINT8 *pdata, HX_UINT32 Size, HX_UINT8 *presp,
                   HX_UINT32 Resp_size, HX_UINT32 Threads, HX_UINT32 Iterations,
                   HX_UINT8 DataCheckFlag);
HX_UINT32 HXVportCreate(int device, const HX_UINT8 *wwnn, const HX_UINT8 *wwpn,
                        VPORT_OPTIONS options, HX_UINT32 *vp_id);
HX_UINT32 HXVportDelete(int device, HX_UINT32 vp_id);
HX_UINT32 HXVportModify(int device, HX_UINT32 vp_id, VPORT_OPTIONS options);
HX_UINT32 HXVsanCreate(int device, HX_UINT32 *vf_id);
HX_UINT32 HXVsanDelete(int device, HX_UINT32 vf_id);
HX_UINT32 HXVsanBind(int device, HX_UINT32 vf_id, HX_UINT32 vp_id);
HX_UINT32 HXVsanUnbind(int device, HX_UINT32 vf_id, HX_UINT32 vp_id);
HX_UINT32 HXVsanGetinfo(int device, HX_UINT32 instance, VSAN_INFO *info);

/* ------------------------------------------------------------------ */
/* Destination address                                                  */
/* ------------------------------------------------------------------ */
/* An address on the fabric as the caller gives it: AddressType says which
 * member of AddressUsing holds it (a node name, a port name, a 24-bit port
 * id or a SCSI bus and target), and LunNumber a logical unit behind it.
 * The record is taken by HXSendElsEcho, HXGetStatisticsFC and
 * HXGetPortStatisticsFC, HXGetTargetIDMALinkSpeed and
 * HXSetTargetIDMALinkSpeed (a remote port), and by HXSendScsiPassThruFC,
 * HXSendScsiInquiryCmdFC, HXSendScsiReadCapacityCmdFC and
 * HXSendScsiReportLunsCmdFC (a remote port and LunNumber, the LUN
 * addressed).  Every one of them accepts only HXPGT_ADDRESSTYPE_PORT (the
 * remote port's name in PortWWN) and refuses any other type without a
 * request (HXPGT_INVALID_PARAMETER).  Only the SCSI calls read
 * LunNumber. */
#ifdef __cplusplus
extern "C" {
#endif
#define HXPGT_ADDRESSTYPE_NODE 1
#define HXPGT_ADDRESSTYPE_PORT 2
#define HXPGT_ADDRESSTYPE_PORTID 3
#define HXPGT_ADDRESSTYPE_SCSITARGET 4

typedef struct _DESTINATIONADDRESS {
    HX_UINT16 AddressType; /* HXPGT_ADDRESSTYPE_... */
    union {
        HX_UINT8 NodeWWN[8];
        HX_UINT8 PortWWN[8];
        HX_UINT8 PortID[3];
        struct {
            HX_UINT16 BusNumber;
            HX_UINT16 TargetID;
        } ScsiTarget;
    } AddressUsing;
    HX_UINT16 LunNumber;
} DESTINATIONADDRESS, *PDESTINATIONADDRESS;
#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------ */
/* Fabric passthrough and asynchronous events                           */
/* ------------------------------------------------------------------ */

/* One asynchronous event. */
#define AEVENT_CODE_LIP_OCCURRED 1
#define AEVENT_CODE_LINK_UP 2
#define AEVENT_CODE_LINK_DOWN 3
#define AEVENT_CODE_LIP_RESET_OCCURRED 4
#define AEVENT_CODE_SCR_UPDATE 5 /* an RSCN */
#define AEVENT_CODE_DEVICE_UPDATE 6
#define AEVENT_CODE_FIRMWARE_RESTART_DONE 7
#define AEVENT_CODE_DPORT_DIAGNOSIS 8

typedef struct _ASYNCEVENT {
    HX_UINT32 EventCode;   /* AEVENT_CODE_...; see HXGetAen */
    HX_UINT32 Reserved[3]; /* never written */
} ASYNCEVENT, *PASYNCEVENT;

/* Sends a CT (FC-GS) request of ReqBufferSize bytes (at most 65535) and
 * copies the response, at most RespBufferSize bytes, into pRespBuffer; the
 * response length is not returned.  A port that is down or not on a fabric
 * is refused without a request.  A driver report of over- or underrun is a
 * success (the response is copied as for any other).  A null buffer with a
 * non-zero size, or a size beyond 65535, is HXPGT_INVALID_PARAMETER. */
HX_UINT32 HXSendCTPassThru(int Device, void *pReqBuffer, HX_UINT32 ReqBufferSize,
                           void *pRespBuffer, HX_UINT32 RespBufferSize);
/* Sends an ELS ECHO with ReqDataSize bytes of data to the remote port whose
 * port name pTargetAddr gives (AddressType HXPGT_ADDRESSTYPE_PORT) and
 * copies the echoed data into pRespData.  *pRespDataSize must equal
 * ReqDataSize; a data size that does not fit the request's 16-bit length
 * (ReqDataSize + 36 over 65535), a null pTargetAddr or pRespDataSize, or a
 * null buffer with a non-zero size is HXPGT_INVALID_PARAMETER before
 * anything is sent.  A reject is HXPGT_ELS_REJECT with *pRespDataSize
 * cut to at most 8 and bytes 0, 5, 6, 7 of the LS_RJT (reply code, reason,
 * explanation, vendor unique) at the same places of pRespData; a reply
 * that is neither accept nor reject is HXPGT_UNKNOWN.  HbaDevPortNum is not
 * used. */
HX_UINT32 HXSendElsEcho(int Device, HX_UINT16 HbaDevPortNum, PDESTINATIONADDRESS pTargetAddr,
                        HX_UINT8 *pReqData, HX_UINT32 ReqDataSize, HX_UINT8 *pRespData,
                        HX_UINT32 *pRespDataSize);
/* Asks the driver to queue the port's events; this process's event thread
 * then fetches them about every 15 seconds into the rings of every process
 * using the library. */
HX_UINT32 HXEnableAen(int Device);
/* Stops fetching the port's events for this process (the driver is not
 * told); HXGetAen refuses until HXEnableAen. */
HX_UINT32 HXDisableAen(int Device);
/* Takes up to 64 of the port's events out of this process's ring, oldest
 * first; when more were taken than AEventBufSize / 16 entries hold, the
 * oldest are dropped and the newest fill pAEvents in order.  *pAEventCount
 * receives the number returned.  An event of a driver code without a
 * vendor code (such as an ELS event) is counted and leaves that entry's
 * EventCode as the caller had it.  HXPGT_INVALID_REQUEST while events are
 * not enabled; HXPGT_PERSISTENT_STORAGE_ERROR when this process runs
 * without the shared database that holds the rings (no event is taken);
 * HXPGT_INVALID_PARAMETER for a null pAEventCount, or a null pAEvents with
 * a non-zero size, before anything is taken. */
HX_UINT32 HXGetAen(int Device, PASYNCEVENT pAEvents, HX_UINT32 AEventBufSize,
                   HX_PUINT32 pAEventCount);

/* One asynchronous event with what the driver said of it. */
typedef struct _ASYNCEVENTDETAIL {
    HX_UINT32 EventCode;   /* AEVENT_CODE_..., or 0 for a driver code without one */
    HX_UINT32 DriverCode;  /* the driver's code (RSCN 0x8015, ELS 0x8200, ...) */
    HX_UINT32 RSCNAddress; /* RSCN: the affected 24-bit address */
    HX_UINT8 AddrFormat;   /* RSCN: the address format */
    HX_UINT8 Reserved[3];
} ASYNCEVENTDETAIL, *PASYNCEVENTDETAIL;

/* HXGetAen with the driver's code and the RSCN address and format of each
 * event (AEventBufSize bytes: 16 per entry); the same rules, codes and
 * refusals.  Every entry returned is written whole. */
HX_UINT32 HXGetAenDetail(int Device, PASYNCEVENTDETAIL pAEvents, HX_UINT32 AEventBufSize,
                         HX_PUINT32 pAEventCount);

/* ------------------------------------------------------------------ */
/* SCSI passthrough, discovered ports and targets, the port database,  */
/* per-target link speed (iDMA)                                         */
/* ------------------------------------------------------------------ */

/* The ...FC calls name a remote port and LUN by a DESTINATIONADDRESS
 * (above). */

/* A SCSI target and LUN by the driver's address.  The SCSI calls use
 * TargetID and LUN; BusNumber is ignored (bus 0 is always sent). */
typedef struct _TARGETINFORMATION {
    HX_UINT16 BusNumber;
    HX_UINT16 TargetID;
    HX_UINT16 LUN;
    HX_UINT32 Reserved[32];
} TARGETINFORMATION, *PTARGETINFORMATION;

/* SCSI passthrough.  Every call returns 0 when the command completed with
 * GOOD status (data overrun and underrun included: the data received is in
 * the response buffer, cut to 256 KiB), otherwise an HXPGT_ code: a SCSI
 * status other than GOOD is its HXPGT_SCSISTAT_ code (CHECK CONDITION
 * with the sense data in pSenseBuf).  The number of bytes received is not
 * returned; the command's own data says it (a length field).
 *
 * One data direction per command: pReqBuf (data out) or pRespBuf (data
 * in), never both (HXPGT_INVALID_PARAMETER).  HXSendScsiPassThru needs one
 * of them; HXSendScsiPassThruFC also sends commands without data.  A CDB
 * longer than 16 bytes, a null pTargetInfo, pDestAddr or pCdbBuf, and a
 * destination not given by port name (AddressType HXPGT_ADDRESSTYPE_PORT)
 * are HXPGT_INVALID_PARAMETER before anything is sent.  A null pSenseBuf
 * counts as no sense buffer, whatever SenseBufSize says. */
HX_UINT32 HXSendScsiPassThru(int Device, PTARGETINFORMATION pTargetInfo, HX_UINT8 *pCdbBuf,
                             HX_UINT32 ValidCdbLen, void *pReqBuf, HX_UINT32 ReqBufSize,
                             void *pRespBuf, HX_UINT32 RespBufSize, HX_UINT8 *pSenseBuf,
                             HX_UINT32 SenseBufSize);
HX_UINT32 HXSendScsiPassThruFC(int Device, PDESTINATIONADDRESS pDestAddr, HX_UINT8 *pCdbBuf,
                               HX_UINT32 ValidCdbLen, void *pReqBuf, HX_UINT32 ReqBufSize,
                               void *pRespBuf, HX_UINT32 RespBufSize, HX_UINT8 *pSenseBuf,
                               HX_UINT32 SenseBufSize);

/* Standard INQUIRY data (allocation length RespSize, at most 255). */
HX_UINT32 HXSendScsiInquiryCmd(int Device, PTARGETINFORMATION pTargetInfo, void *pResp,
                               HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize);
HX_UINT32 HXSendScsiInquiryCmdFC(int Device, PDESTINATIONADDRESS pDestAddr, void *pResp,
                                 HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize);
/* READ CAPACITY(10): the target's 8 bytes (last logical block address and
 * block length, big-endian). */
HX_UINT32 HXSendScsiReadCapacityCmd(int Device, PTARGETINFORMATION pTargetInfo, void *pResp,
                                    HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize);
HX_UINT32 HXSendScsiReadCapacityCmdFC(int Device, PDESTINATIONADDRESS pDestAddr, void *pResp,
                                      HX_UINT32 RespSize, void *pSense, HX_UINT32 SenseSize);
/* REPORT LUNS (allocation length RespBufSize).  A target that refuses the
 * command (fixed-format sense, ILLEGAL REQUEST) has its LUNs 0 to 255
 * probed one by one, and the list is built from those that answer:
 * HXPGT_API_BUILT_DATA.  The probes go through the caller's own address
 * record, whose LUN (LunNumber) field is left at the last LUN tried.  A
 * built list never goes past RespBufSize: its length field gives the whole
 * list's length and entries that do not fit are left out, as a target's
 * own answer is cut. */
HX_UINT32 HXSendScsiReportLunsCmd(int Device, PTARGETINFORMATION pTargetInfo, void *pRespBuf,
                                  HX_UINT32 RespBufSize, void *pSense, HX_UINT32 SenseSize);
HX_UINT32 HXSendScsiReportLunsCmdFC(int Device, PDESTINATIONADDRESS pDestAddr, void *pRespBuf,
                                    HX_UINT32 RespBufSize, void *pSense, HX_UINT32 SenseSize);

/* HXGetDiscPortProperty and HXGetDiscTargetProperty: GetType. */
#define HXPGT_GETTYPE_DISKTARGET 0

/* One discovered port or target.  PortID: domain, area, AL_PA (a loop
 * device the driver reports without an address gets the AL_PA of its loop
 * id).  PortType: HXPGT_PORTTYPE_INITIATOR or _TARGET for a port (left as
 * the caller had it for any other kind of device), the driver's device type
 * bits for a target.  PortState: the driver's state (for a target its
 * offline and in-configuration bits).  Local, ReservedByte and Reserved are
 * never written. */
typedef struct _DISCPORTPROPERTY {
    HX_UINT8 NodeWWN[8];
    HX_UINT8 PortWWN[8];
    HX_UINT8 PortID[3];
    HX_UINT16 BusNumber;
    HX_UINT16 TargetID;
    HX_UINT8 PortType;
    HX_UINT8 PortState;
    HX_UINT8 Local;
    HX_UINT8 ReservedByte[1];
    HX_UINT16 LoopID;
    HX_UINT32 Reserved[31];
} DISCPORTPROPERTY, *PDISCPORTPROPERTY;

typedef struct _DISCTARGETPROPERTY {
    HX_UINT8 NodeWWN[8];
    HX_UINT8 PortWWN[8];
    HX_UINT8 PortID[3];
    HX_UINT16 BusNumber;
    HX_UINT16 TargetID;
    HX_UINT8 PortType;
    HX_UINT8 PortState;
    HX_UINT8 Local;
    HX_UINT8 ReservedByte[1];
    HX_UINT16 LoopID;
    HX_UINT32 Reserved[31];
} DISCTARGETPROPERTY, *PDISCTARGETPROPERTY;

/* The discovered port or target with index DiscPortNum / DiscTargetNum
 * (0, 1, ...; an index the driver does not know is its error, an index
 * above 0xFFFF HXPGT_DEV_NOT_FOUND).  A target that is offline and not in
 * the configuration is HXPGT_DEV_NOT_FOUND with nothing written.
 * HbaDevPortNum and GetType are not used; a null record is
 * HXPGT_INVALID_PARAMETER. */
HX_UINT32 HXGetDiscPortProperty(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 DiscPortNum,
                                HX_UINT32 GetType, PDISCPORTPROPERTY pDiscPortProperty);
HX_UINT32 HXGetDiscTargetProperty(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 DiscTargetNum,
                                  HX_UINT32 GetType, PDISCTARGETPROPERTY pDiscTargetProperty);

/* HXGetPortDatabase: TypeMode (accepted; the list is always every device). */
#define HXPGT_DEVDATABASE_TYPEMODE_KNOWN 0x1
#define HXPGT_DEVDATABASE_TYPEMODE_VISIBLE 0x2
#define HXPGT_DEVDATABASE_TYPEMODE_HIDDEN 0x4
#define HXPGT_DEVDATABASE_TYPEMODE_FABRIC 0x8
#define HXPGT_DEVDATABASE_TYPEMODE_LOOP 0x10
#define HXPGT_DEVDATABASE_TYPEMODE_TRUE_NN 0x1000

/* One device of the port database.  Of TargetAddress only BusNumber,
 * TargetID and LUN are written. */
typedef struct _DEVICEINFOENTRY {
    HX_UINT8 NodeWWN[8];
    HX_UINT8 PortWWN[8];
    HX_UINT8 PortID[3];
    HX_UINT8 ControlFlags; /* 0x08: fabric device */
    TARGETINFORMATION TargetAddress;
    HX_UINT32 DeviceFlags;
    HX_UINT16 LoopID;
    HX_UINT16 BaseLunNumber;
    HX_UINT32 Reserved[32];
} DEVICEINFOENTRY, *PDEVICEINFOENTRY;

/* EntryList is a variable-length list: a DEVICEINFO of DeviceInfoSize
 * bytes has room for 1 + (DeviceInfoSize - 300) / 292 entries (300 bytes
 * hold one).  Read the entries through a pointer to the first one. */
typedef struct _DEVICEINFO {
    HX_UINT32 TotalDevices;         /* devices in the database */
    HX_UINT32 ReturnListEntryCount; /* entries written */
    DEVICEINFOENTRY EntryList[1];
} DEVICEINFO, *PDEVICEINFO;

/* Every device of the port's database, in the driver's order.  A list with
 * less room than TotalDevices gets the entries that fit and
 * HXPGT_BUFFER_TOO_SMALL.  A DeviceInfoSize below 300 is
 * HXPGT_BUFFER_TOO_SMALL: with at least 8 bytes TotalDevices is written
 * (and ReturnListEntryCount 0) to size a second call, below 8 nothing is
 * written or asked.  Nothing past DeviceInfoSize is written. */
HX_UINT32 HXGetPortDatabase(int Device, HX_UINT16 TypeMode, PDEVICEINFO pDeviceInfo,
                            HX_UINT32 DeviceInfoSize);

/* The link speed the firmware uses towards one remote port (iDMA), given
 * by port name (HXPGT_ADDRESSTYPE_PORT), as a port speed code
 * (HXPGT_PORTSPEED_...: 0x10 is 10 Gbit/s, 0x16 16 Gbit/s).  FIR and HAZEL1
 * adapters have none (HXPGT_COMMAND_NOT_SUPPORTED).  The get leaves
 * *pIDMALinkSpeed as it was when the driver answers a value that is no
 * speed code.  The set takes the low 16 bits of Mode (its meaning is the
 * driver's) and refuses a speed that is no code before anything is sent.
 * HbaDevPortNum is not used. */
HX_UINT32 HXGetTargetIDMALinkSpeed(int Device, HX_UINT16 HbaDevPortNum,
                                   DESTINATIONADDRESS *pTargetAddr, HX_UINT32 *pIDMALinkSpeed);
HX_UINT32 HXSetTargetIDMALinkSpeed(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 Mode,
                                   DESTINATIONADDRESS *pTargetAddr, HX_UINT32 iDMALinkSpeed);

#ifdef __cplusplus
}
#endif


#ifdef __cplusplus
#include <cstddef>
#define HX_ASSERT(c, m) static_assert(c, m)
#else
#include <stddef.h>
#define HX_ASSERT(c, m) _Static_assert(c, m)
#endif
HX_ASSERT(sizeof(DESTINATIONADDRESS) == 12, "DESTINATIONADDRESS size");
HX_ASSERT(offsetof(DESTINATIONADDRESS, AddressUsing) == 2, "DESTINATIONADDRESS.AddressUsing");
HX_ASSERT(offsetof(DESTINATIONADDRESS, LunNumber) == 10, "DESTINATIONADDRESS.LunNumber");
HX_ASSERT(sizeof(DEVICENODEPROPERTY) == 388, "DEVICENODEPROPERTY size");
HX_ASSERT(offsetof(DEVICENODEPROPERTY, NumberOfPorts) == 248, "NumberOfPorts");
HX_ASSERT(offsetof(DEVICENODEPROPERTY, BIValid) == 260, "BIValid");
HX_ASSERT(offsetof(DEVICENODEPROPERTY, Reserved) == 292, "node Reserved");
HX_ASSERT(sizeof(DEVICEPORTPROPERTY) == 148, "DEVICEPORTPROPERTY size");
HX_ASSERT(offsetof(DEVICEPORTPROPERTY, DiscPortCount) == 14, "DiscPortCount");
HX_ASSERT(offsetof(DEVICEPORTPROPERTY, PortSpeed) == 52, "PortSpeed");
HX_ASSERT(offsetof(DEVICEPORTPROPERTY, LinkState1) == 56, "LinkState1");
HX_ASSERT(sizeof(CHIPPROPERTY) == 80, "CHIPPROPERTY size");
HX_ASSERT(offsetof(CHIPPROPERTY, IoAddress) == 12, "IoAddress");
HX_ASSERT(offsetof(CHIPPROPERTY, DomainNr) == 48, "DomainNr");
HX_ASSERT(offsetof(CHIPPROPERTY, PortNumber) == 54, "PortNumber");
HX_ASSERT(sizeof(DRIVERPROPERTY) == 104, "DRIVERPROPERTY size");
HX_ASSERT(offsetof(DRIVERPROPERTY, MaximumTransferLen) == 40, "MaximumTransferLen");
HX_ASSERT(sizeof(FIRMWAREPROPERTY) == 104, "FIRMWAREPROPERTY size");
HX_ASSERT(offsetof(FIRMWAREPROPERTY, Reserved) == 36, "fw Reserved");
HX_ASSERT(sizeof(ASYNCEVENT) == 16, "ASYNCEVENT size");
HX_ASSERT(sizeof(ASYNCEVENTDETAIL) == 16, "ASYNCEVENTDETAIL size");
/* The SCSI and discovery records, the same with 32-bit and 64-bit
 * layouts (no field is wider than 4 bytes). */
HX_ASSERT(sizeof(TARGETINFORMATION) == 136, "TARGETINFORMATION size");
HX_ASSERT(offsetof(TARGETINFORMATION, LUN) == 4, "TARGETINFORMATION.LUN");
HX_ASSERT(offsetof(TARGETINFORMATION, Reserved) == 8, "TARGETINFORMATION.Reserved");
HX_ASSERT(sizeof(DISCPORTPROPERTY) == 156, "DISCPORTPROPERTY size");
HX_ASSERT(offsetof(DISCPORTPROPERTY, PortID) == 16, "DISCPORTPROPERTY.PortID");
HX_ASSERT(offsetof(DISCPORTPROPERTY, BusNumber) == 20, "DISCPORTPROPERTY.BusNumber");
HX_ASSERT(offsetof(DISCPORTPROPERTY, TargetID) == 22, "DISCPORTPROPERTY.TargetID");
HX_ASSERT(offsetof(DISCPORTPROPERTY, PortType) == 24, "DISCPORTPROPERTY.PortType");
HX_ASSERT(offsetof(DISCPORTPROPERTY, Local) == 26, "DISCPORTPROPERTY.Local");
HX_ASSERT(offsetof(DISCPORTPROPERTY, LoopID) == 28, "DISCPORTPROPERTY.LoopID");
HX_ASSERT(offsetof(DISCPORTPROPERTY, Reserved) == 32, "DISCPORTPROPERTY.Reserved");
HX_ASSERT(sizeof(DISCTARGETPROPERTY) == 156, "DISCTARGETPROPERTY size");
HX_ASSERT(offsetof(DISCTARGETPROPERTY, BusNumber) == 20, "DISCTARGETPROPERTY.BusNumber");
HX_ASSERT(offsetof(DISCTARGETPROPERTY, PortType) == 24, "DISCTARGETPROPERTY.PortType");
HX_ASSERT(offsetof(DISCTARGETPROPERTY, LoopID) == 28, "DISCTARGETPROPERTY.LoopID");
HX_ASSERT(offsetof(DISCTARGETPROPERTY, Reserved) == 32, "DISCTARGETPROPERTY.Reserved");
HX_ASSERT(sizeof(DEVICEINFOENTRY) == 292, "DEVICEINFOENTRY size");
HX_ASSERT(offsetof(DEVICEINFOENTRY, ControlFlags) == 19, "DEVICEINFOENTRY.ControlFlags");
HX_ASSERT(offsetof(DEVICEINFOENTRY, TargetAddress) == 20, "DEVICEINFOENTRY.TargetAddress");
HX_ASSERT(offsetof(DEVICEINFOENTRY, DeviceFlags) == 156, "DEVICEINFOENTRY.DeviceFlags");
HX_ASSERT(offsetof(DEVICEINFOENTRY, LoopID) == 160, "DEVICEINFOENTRY.LoopID");
HX_ASSERT(offsetof(DEVICEINFOENTRY, BaseLunNumber) == 162, "DEVICEINFOENTRY.BaseLunNumber");
HX_ASSERT(offsetof(DEVICEINFOENTRY, Reserved) == 164, "DEVICEINFOENTRY.Reserved");
HX_ASSERT(sizeof(DEVICEINFO) == 300, "DEVICEINFO with one entry");
HX_ASSERT(offsetof(DEVICEINFO, ReturnListEntryCount) == 4, "DEVICEINFO.ReturnListEntryCount");
HX_ASSERT(offsetof(DEVICEINFO, EntryList) == 8, "DEVICEINFO.EntryList");

/* Converged adapters, Corra management, virtual ports. */
HX_ASSERT(sizeof(CNAPORTPROPERTY) == 128, "CNAPORTPROPERTY size");
HX_ASSERT(offsetof(CNAPORTPROPERTY, VNPortMACAddress) == 2, "VNPortMACAddress");
HX_ASSERT(offsetof(CNAPORTPROPERTY, FabricParam) == 8, "FabricParam");
HX_ASSERT(offsetof(CNAPORTPROPERTY, Reserved) == 12, "cna Reserved");
HX_ASSERT(sizeof(CORRA_ACCESS_PARAMETERS) == 12, "CORRA_ACCESS_PARAMETERS size");
HX_ASSERT(offsetof(CORRA_MANAGE_INFO, TotalByteCount) == 16, "CorraManageInfo TotalByteCount");
/* Layout differs: the largest member holds a pointer (24 bytes on i386, 32 on x86_64). */
HX_ASSERT(sizeof(HX_CORRA_MGT) == (sizeof(void *) == 4 ? 24 : 32), "HX_CORRA_MGT size");
HX_ASSERT(sizeof(VPORT_INFO) == 36, "VPORT_INFO size");
HX_ASSERT(sizeof(VSAN_INFO) == 24 + 4 * MAX_VPORT_COUNT, "VSAN_INFO size");
HX_ASSERT(sizeof(MANAGEMENTADDRESS) == 148, "MANAGEMENTADDRESS size");
HX_ASSERT(sizeof(FABRICADDRESS) == 10, "FABRICADDRESS size");
HX_ASSERT(sizeof(DRIVERNVRAMPARAMS) == 100, "DRIVERNVRAMPARAMS size");
HX_ASSERT(sizeof(FIRMWARENVRAMPARAMS) == 100, "FIRMWARENVRAMPARAMS size");


/* ------------------------------------------------------------------ */
/* Hardware diagnostics, statistics, loopback, trace, dump and QoS     */
/* ------------------------------------------------------------------ */
#ifdef __cplusplus
extern "C" {
#endif

/* The optical module's two SFF-8472 pages: serial ID (I2C 0xA0) and
 * diagnostics (0xA2). */
typedef struct _HX_SFP_DATA {
    HX_UINT8 SFPDataA0[256];
    HX_UINT8 SFPDataA2[256];
} HX_SFP_DATA, *PHX_SFP_DATA;

/* Board temperature: IntTemp degrees Celsius plus FracTemp hundredths.
 * Only IntTemp and FracTemp are written. */
typedef struct _BOARD_TEMP {
    HX_UINT16 IntTemp;
    HX_UINT16 FracTemp;
    HX_UINT32 Reserved[15];
} BOARD_TEMP, *PBOARD_TEMP;

/* Beacon modes (passed to the driver as they are). */
#define HXPGT_BEACON_ON 0x01ED0017u
#define HXPGT_BEACON_OFF 0x01ED00FFu
#define HXPGT_BEACON_QUERY 0x01ED0000u

/* SFP pages and module data.  Read and write move the low 16 bits of
 * BufferSize bytes of device DevAddr from offset DataAddr. A null buffer
 * or size pointer is HXPGT_INVALID_PARAMETER.  HXGetSFPData needs
 * BufferSize >= 512 and copies both pages only when both were read. */
HX_UINT32 HXGetSFPData(int Device, HX_UINT16 HbaDevPortNum, PHX_SFP_DATA pBuffer,
                       HX_UINT32 BufferSize);
HX_UINT32 HXReadSFPData(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 DevAddr, HX_PUINT8 pBuffer,
                        HX_UINT32 BufferSize, HX_UINT16 DataAddr, HX_UINT16 Options,
                        HX_PUINT16 pExitParam);
HX_UINT32 HXWriteSFPData(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 DevAddr,
                         HX_PUINT8 pBuffer, HX_UINT32 BufferSize, HX_UINT16 DataAddr,
                         HX_UINT16 Options, HX_PUINT16 pExitParam);
/* size must be at least 64; BIRCH, CEDAR, DOGWOOD, FIR, GINKGO1 and HAZEL1
 * only. */
HX_UINT32 HXGetBoardTemp(int Device, HX_UINT16 HbaDevPortNum, PBOARD_TEMP ptemp, HX_UINT16 size);
HX_UINT32 HXGetBeaconControl(int Device, HX_UINT32 *pUpdateMode);
/* Physical ports only. */
HX_UINT32 HXUpdateBeaconControl(int Device, HX_UINT32 UpdateMode);
/* CEDAR1 and DOGWOOD only. */
HX_UINT32 HXGetFCSerDesRegister(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 SerDesRegAddr,
                                HX_PUINT16 pData);
HX_UINT32 HXSetFCSerDesRegister(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 SerDesRegAddr,
                                HX_UINT16 Data);
/* HAZEL1 only. */
HX_UINT32 HXGetFCSerDesRegisterEx(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 SerDesRegAddr,
                                  HX_PUINT32 pData);
HX_UINT32 HXSetFCSerDesRegisterEx(int Device, HX_UINT16 HbaDevPortNum, HX_UINT32 SerDesRegAddr,
                                  HX_UINT32 Data);
/* BIRCH only; copies min(pserdes_size, 4096) bytes. */
HX_UINT32 HXReadSerdesParams(int Device, HX_UINT8 *pserdes, HX_UINT32 pserdes_size);

/* Port counters.  InterruptCount and Reserved are never written. */
typedef struct _STATISTICS {
    HX_UINT32 ControllerErrorCount;
    HX_UINT32 DeviceErrorCount;
    HX_UINT32 IOCount;
    HX_UINT32 MegabyteCount;
    HX_UINT32 LipResetCount;
    HX_UINT32 InterruptCount;
    HX_UINT32 LinkFailureCount;
    HX_UINT32 LossOfSyncCount;
    HX_UINT32 LossOfSignalCount;
    HX_UINT32 PrimitiveSeqProtocolErrorCount;
    HX_UINT32 InvalidTransmissionWordCount;
    HX_UINT32 InvalidCRCCount;
    HX_UINT32 Reserved[32];
} STATISTICS, *PSTATISTICS;

/* Loopback test options (passed to the firmware as they are). */
#define HXPGT_LB_OPTION_INT_10BIT_PAL 0x00
#define HXPGT_LB_OPTION_INT_1BIT_SER 0x01
#define HXPGT_LB_OPTION_EXT_TEST 0x02
#define HXPGT_LB_OPTION_TX_BUF_SOURCE 0x10
#define HXPGT_LB_OPTION_RX_BUF_TARGET 0x20
#define HXPGT_LB_OPTION_SUPPORT_64BITS 0x40
#define HXPGT_LB_OPTION_STOP_ON_ERROR 0x80
/* TestResult */
#define HXPGT_LB_RESULT_COMPLETE 1
#define HXPGT_LB_RESULT_PARAM_ERROR 2
#define HXPGT_LB_RESULT_LOOP_DOWN 3
#define HXPGT_LB_RESULT_ERROR 4
/* CommandSent */
#define HXPGT_LB_CMD_LOOPBACK 0
#define HXPGT_LB_CMD_ECHO 1
/* The most a loopback moves each way. */
#define HXPGT_LB_MAX_BUFFER_SIZE 65536u

typedef struct _LOOPBACKSTATUS {
    HX_UINT16 TestResult;
    HX_UINT16 CRCErrorCount;
    HX_UINT16 DisparityErrorCount;
    HX_UINT16 FrameLengthErrorCount;
    HX_UINT16 LastError1;
    HX_UINT16 LastError2;
    HX_UINT8 CommandSent;
    HX_UINT8 Reserved1;
    HX_UINT16 Reserved2;
    HX_UINT32 Reserved[31];
} LOOPBACKSTATUS, *PLOOPBACKSTATUS;

/* The smallest buffer HXGetTraceBuffer accepts. */
#define HXPGT_FCE_TRACE_BUFSIZE 0x30000u

HX_UINT32 HXGetStatistics(int Device, HX_UINT16 HbaDevPortNum, PSTATISTICS pStatistics);
/* A remote port, by port name (HXPGT_ADDRESSTYPE_PORT) only. */
HX_UINT32 HXGetStatisticsFC(int Device, HX_UINT16 HbaDevPortNum,
                            PDESTINATIONADDRESS pTargetAddr, PSTATISTICS pStatistics);
HX_UINT32 HXGetPortStatisticsFC(int Device, HX_UINT16 HbaDevPortNum,
                                PDESTINATIONADDRESS pTargetAddr, PSTATISTICS pStatistics);
/* Loopback or echo test by the firmware.  Sizes above
 * HXPGT_LB_MAX_BUFFER_SIZE are HXPGT_INVALID_PARAMETER.  When the driver
 * asks for it, the port's Fibre Channel firmware is restarted (for every
 * user of the port) and the test run again 20 seconds later, at most
 * twice per call. */
HX_UINT32 HXRunDiagLoopbackEx(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 TestOptions,
                              HX_PUINT8 pTxBuffer, HX_UINT32 TxBufferSize, HX_PUINT8 pRxBuffer,
                              HX_UINT32 RxBufferSize, HX_UINT32 NumberOfIteration,
                              PLOOPBACKSTATUS pLoopbackStatus);
HX_UINT32 HXRunDiagLoopback(int Device, HX_UINT16 HbaDevPortNum, HX_UINT16 TestOptions,
                            HX_PUINT8 pTxBuffer, HX_UINT16 TxBufferSize, HX_PUINT8 pRxBuffer,
                            HX_UINT16 RxBufferSize, HX_UINT16 NumberOfIteration,
                            PLOOPBACKSTATUS pLoopbackStatus);
/* *size at least HXPGT_FCE_TRACE_BUFSIZE; a longer trace gives
 * HXPGT_BUFFER_TOO_SMALL with *size = the length needed. */
HX_UINT32 HXGetTraceBuffer(int Device, HX_UINT8 *buffer, HX_UINT32 *size);
/* Physical FC ports only.  In: *BufferSize the room at pBuffer (0 with a
 * null pBuffer asks the size); out: the dump size, or the size needed with
 * HXPGT_BUFFER_TOO_SMALL. */
HX_UINT32 HXGetFwDump(int Device, HX_UINT16 HbaDevPortNum, HX_PUINT8 pBuffer,
                      HX_UINT32 *BufferSize);

/* QoS */
#define HXPGT_QOS_TYPE_PRIORITY 1
#define HXPGT_QOS_TYPE_BANDWIDTH 2
#define HXPGT_QOS_STATUS_NO_VPORT 0
#define HXPGT_QOS_STATUS_ACTIVE 1
#define HXPGT_QOS_STATUS_NO_CONFIG 2
#define HXPGT_QOS_VENDOR_KV 1
#define HXPGT_QOS_VENDOR_VT 2

typedef struct _HXP_QOS_ENTRY {
    HX_UINT8 Type;   /* HXPGT_QOS_TYPE_... */
    HX_UINT8 Val;    /* the priority or bandwidth value */
    HX_UINT8 Status; /* HXPGT_QOS_STATUS_... */
    HX_UINT8 Reserved;
    HX_UINT8 WWPN[8];
    HX_UINT8 Reserved1[20];
} HXP_QOS_ENTRY, *PHXP_QOS_ENTRY;

/* NumEntries entries follow: a buffer for n entries is 4 + 32 * n bytes. */
typedef struct _HXP_QOS_CONFIG {
    HX_UINT16 NumEntries;
    HX_UINT16 QoSVendor; /* HXPGT_QOS_VENDOR_... */
    HXP_QOS_ENTRY Entry[1];
} HXP_QOS_CONFIG, *PHXP_QOS_CONFIG;

/* CEDAR1, DOGWOOD and GINKGO1 physical ports.  HXSetQoS writes the
 * entries' Type, Val and WWPN into the port's QoS flash region (NumEntries
 * 0 clears it) and has the driver reload them.  HXGetQoS: NumEntries in is
 * the room of pQoS, out the entries returned or, with
 * HXPGT_BUFFER_TOO_SMALL, the number the driver holds. */
HX_UINT32 HXSetQoS(int Device, HXP_QOS_CONFIG *pQoS);
HX_UINT32 HXGetQoS(int Device, HXP_QOS_CONFIG *pQoS);

#ifdef __cplusplus
}
#endif
HX_ASSERT(sizeof(HX_SFP_DATA) == 512, "HX_SFP_DATA size");
HX_ASSERT(offsetof(HX_SFP_DATA, SFPDataA2) == 256, "SFPDataA2");
HX_ASSERT(sizeof(BOARD_TEMP) == 64, "BOARD_TEMP size");
HX_ASSERT(offsetof(BOARD_TEMP, Reserved) == 4, "BOARD_TEMP.Reserved");
HX_ASSERT(sizeof(STATISTICS) == 176, "STATISTICS size");
HX_ASSERT(offsetof(STATISTICS, InterruptCount) == 20, "STATISTICS.InterruptCount");
HX_ASSERT(offsetof(STATISTICS, Reserved) == 48, "STATISTICS.Reserved");
HX_ASSERT(sizeof(LOOPBACKSTATUS) == 140, "LOOPBACKSTATUS size");
HX_ASSERT(offsetof(LOOPBACKSTATUS, CommandSent) == 12, "LOOPBACKSTATUS.CommandSent");
HX_ASSERT(offsetof(LOOPBACKSTATUS, Reserved2) == 14, "LOOPBACKSTATUS.Reserved2");
HX_ASSERT(offsetof(LOOPBACKSTATUS, Reserved) == 16, "LOOPBACKSTATUS.Reserved");
HX_ASSERT(sizeof(HXP_QOS_ENTRY) == 32, "HXP_QOS_ENTRY size");
HX_ASSERT(offsetof(HXP_QOS_ENTRY, WWPN) == 4, "HXP_QOS_ENTRY.WWPN");
HX_ASSERT(offsetof(HXP_QOS_ENTRY, Reserved1) == 12, "HXP_QOS_ENTRY.Reserved1");
HX_ASSERT(offsetof(HXP_QOS_CONFIG, Entry) == 4, "HXP_QOS_CONFIG.Entry");
HX_ASSERT(sizeof(HXP_QOS_CONFIG) == 36, "HXP_QOS_CONFIG size");

/* ------------------------------------------------------------------ */
/* Layouts of the records not checked above, for both layouts the      */
/* library ships for: i386 (the host's 32-bit user space) and x86_64.  */
/* A record whose layout differs between the two says so beside its    */
/* check (each size is also pinned in tests/abi/records.inc).          */
/* ------------------------------------------------------------------ */
HX_ASSERT(sizeof(HXP_OPT_ROM_REGION) == 8, "HXP_OPT_ROM_REGION size");
HX_ASSERT(offsetof(HXP_OPT_ROM_REGION, Size) == 4, "HXP_OPT_ROM_REGION.Size");
HX_ASSERT(sizeof(HXP_OPT_ROM_LAYOUT) == 16, "HXP_OPT_ROM_LAYOUT with one region");
HX_ASSERT(offsetof(HXP_OPT_ROM_LAYOUT, NoOfRegions) == 4, "HXP_OPT_ROM_LAYOUT.NoOfRegions");
HX_ASSERT(offsetof(HXP_OPT_ROM_LAYOUT, Region) == 8, "HXP_OPT_ROM_LAYOUT.Region");
HX_ASSERT(sizeof(REGIONVERSION) == 24, "REGIONVERSION size");
HX_ASSERT(offsetof(REGIONVERSION, VersionLength) == 6, "REGIONVERSION.VersionLength");
HX_ASSERT(offsetof(REGIONVERSION, Version) == 8, "REGIONVERSION.Version");
HX_ASSERT(sizeof(ADAPTERREGIONVERSION) == 32, "ADAPTERREGIONVERSION with one entry");
HX_ASSERT(offsetof(ADAPTERREGIONVERSION, RegionVersion) == 8, "ADAPTERREGIONVERSION.RegionVersion");
HX_ASSERT(sizeof(CORRA_RESET) == 4, "CORRA_RESET size");
HX_ASSERT(sizeof(CORRA_GET_FW_VERSION) == 4, "CORRA_GET_FW_VERSION size");
/* Layout differs: a pointer ends it (12 bytes on i386, 16 on x86_64 with
 * the pointer 8-aligned). */
HX_ASSERT(offsetof(CORRA_UPDATE_FW, TotalByteCount) == 4, "CORRA_UPDATE_FW.TotalByteCount");
HX_ASSERT(offsetof(CORRA_UPDATE_FW, pFwDataBytes) == 8,
          "CORRA_UPDATE_FW.pFwDataBytes");
HX_ASSERT(sizeof(CORRA_UPDATE_FW) == (sizeof(void *) == 4 ? 12 : 16), "CORRA_UPDATE_FW size");
HX_ASSERT(offsetof(CORRA_MANAGE_INFO, Parameters) == 4, "CORRA_MANAGE_INFO.Parameters");
/* Layout differs: a pointer ends it (at 20 on i386, 8-aligned at 24 on
 * x86_64). */
HX_ASSERT(offsetof(CORRA_MANAGE_INFO, pDataBytes) == (sizeof(void *) == 4 ? 20 : 24),
          "CORRA_MANAGE_INFO.pDataBytes");
HX_ASSERT(sizeof(CORRA_MANAGE_INFO) == (sizeof(void *) == 4 ? 24 : 32), "CORRA_MANAGE_INFO size");
HX_ASSERT(sizeof(EnumNVRAMVar) == 4, "EnumNVRAMVar passed as a 4-byte value");
HX_ASSERT(sizeof(VPORT_OPTIONS) == 4, "VPORT_OPTIONS passed as a 4-byte value");

#endif
