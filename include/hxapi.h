/*
 * Vantrel HXP management API.
 *
 * Callers count the adapter ports, open one by instance number to get a
 * device handle, pass it to every other HX function and close it at the
 * end.  Every function returns 0 (HXPGT_NONE) or an HXPGT_ error code.
 * Public records use natural alignment.
 */
#ifndef HXAPI_H
#define HXAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t HX_UINT8;
typedef int8_t HX_INT8;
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

#endif
