/*
 * KVXFC management interface of the Vantrel Fibre Channel library.
 *
 * A management agent loads the library, calls KVXFC_RegisterLibrary to get
 * the table of 25 entry points and then works through that table only:
 * load the library, count the adapters, name and open them (handles,
 * names and HBA_STATUS codes are those of the SNIA HBA API, <hbaapi.h>),
 * read extended adapter and port attributes, configure port QoS and the
 * NPIV QoS of virtual ports, and send FCP commands.  Every port, physical
 * or virtual, is one adapter with one port; port indices are accepted and
 * not looked at.  The library also exports the data symbol Kesto_Version.
 *
 * Records use natural alignment; their sizes and offsets are checked at
 * the end of this header, on 32-bit and 64-bit builds alike.
 */
#ifndef KVXFCAPI_H
#define KVXFCAPI_H

#include <stdint.h>
#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of this interface beside the HBA_STATUS values (the SCSI command). */
#define KVX_HBA_STATUS_ERROR_UNDERRUN 0x1001
#define KVX_HBA_STATUS_ERROR_OVERRUN 0x1002

/* The interface version KVXFC_GetVersion returns. */
#define KVXFC_LIBVERSION 2

/* The library's version text: "KESTO LIB VERSION v2.03-beta" and NULs. */
#define KESTO_VERSION_SIZE 80
extern const char Kesto_Version[KESTO_VERSION_SIZE];

/* ------------------------------------------------------------------ */
/* Attributes                                                           */
/* ------------------------------------------------------------------ */

/* HBA_ADAPTERATTRIBUTES (the first 2,192 bytes, same fields and offsets)
 * and the PCI identity of the port's function. */
typedef struct KVXFC_AdapterAttributes {
    char Manufacturer[64];
    char SerialNumber[64];
    char Model[256];
    char ModelDescription[256];
    HBA_WWN NodeWWN;
    char NodeSymbolicName[256];
    char HardwareVersion[256];
    char DriverVersion[256];
    char OptionROMVersion[256];
    char FirmwareVersion[256];
    HBA_UINT32 VendorSpecificID; /* PCI device id << 16 | vendor id */
    HBA_UINT32 NumberOfPorts;    /* 1 */
    char DriverName[256];
    HBA_UINT32 SubsystemID;      /* sub-system id << 16 | sub-vendor id */
    HBA_UINT8 BusID;             /* PCI bus, low 8 bits */
    HBA_UINT8 DevFuncID;         /* device << 3 | function, low 8 bits */
    HBA_UINT8 DomainID;          /* PCI domain, low 8 bits */
    /* one byte of alignment, never written */
} KVXFC_ADAPTERATTRIBUTES, *PKVXFC_ADAPTERATTRIBUTES;

/* HBA_PORTATTRIBUTES: the same fields, order and offsets. */
typedef struct KVXFC_PortAttributes {
    HBA_WWN NodeWWN;
    HBA_WWN PortWWN;
    HBA_UINT32 PortFcId;
    HBA_PORTTYPE PortType;
    HBA_PORTSTATE PortState;
    HBA_COS PortSupportedClassofService;
    HBA_FC4TYPES PortSupportedFc4Types;
    HBA_FC4TYPES PortActiveFc4Types;
    char PortSymbolicName[256];
    char OSDeviceName[256];
    HBA_PORTSPEED PortSupportedSpeed;
    HBA_PORTSPEED PortSpeed;
    HBA_UINT32 PortMaxFrameSize;
    HBA_WWN FabricName;
    HBA_UINT32 NumberofDiscoveredPorts;
} KVXFC_PORTATTRIBUTES, *PKVXFC_PORTATTRIBUTES;

/* ------------------------------------------------------------------ */
/* Port QoS                                                             */
/* ------------------------------------------------------------------ */

#define KV_QOS_CFG_HEADER_SIZE 0x10
#define KV_QOS_CFG_ENTRY_SIZE 0x20
#define KV_QOS_CFG_SIZE 0x8000 /* the largest record, also the limit of a read */

/* KV_QOS_CONFIG.Attributes */
#define KV_QOS_ATTR_DISABLE 0x0
#define KV_QOS_ATTR_ENABLE 0x1
#define KV_QOS_ATTR_PERSIST 0x2 /* also kept in the adapter's flash */

/* KV_QOS_ENTRY.Flags */
#define KV_QOS_FLAG_ENTRY_VALID 0x1
#define KV_QOS_FLAG_TAG_VALID 0x2
#define KV_QOS_FLAG_SPID_VALID 0x4
#define KV_QOS_FLAG_DPID_VALID 0x8
#define KV_QOS_FLAG_LUNB_VALID 0x10
#define KV_QOS_FLAG_LUNE_VALID 0x20
#define KV_QOS_FLAG_SWWN_VALID 0x40
#define KV_QOS_FLAG_DWWN_VALID 0x80

typedef struct KV_QosEntry {
    HBA_UINT16 Flags; /* KV_QOS_FLAG_... */
    HBA_UINT8 Tag;
    HBA_UINT8 Reserved;
    HBA_UINT32 SrcPid;
    HBA_UINT32 DstPid;
    HBA_UINT16 LunBeg;
    HBA_UINT16 LunEnd;
    HBA_WWN SrcWWPN;
    HBA_WWN DstWWPN;
} KV_QOS_ENTRY, *PKV_QOS_ENTRY;

/* A 16-byte header followed by NumEntries entries: a record of n entries
 * is KV_QOS_CFG_HEADER_SIZE + n * KV_QOS_CFG_ENTRY_SIZE bytes (Entry has
 * room for one in sizeof). */
typedef struct KV_QosConfig {
    HBA_UINT8 Signature[4]; /* "KQOS" */
    HBA_UINT16 Version;     /* 1 */
    HBA_UINT16 Length;      /* bytes covered by the checksum, from offset 0 */
    HBA_UINT16 Checksum;    /* makes the sum of the first Length / 2 words 0 */
    HBA_UINT16 NumEntries;
    HBA_UINT16 SizeOfEntry; /* KV_QOS_CFG_ENTRY_SIZE */
    HBA_UINT8 Attributes;   /* KV_QOS_ATTR_... */
    HBA_UINT8 Reserved;
    KV_QOS_ENTRY Entry[1];
} KV_QOS_CONFIG, *PKV_QOS_CONFIG;

/* ------------------------------------------------------------------ */
/* NPIV QoS                                                             */
/* ------------------------------------------------------------------ */

/* ErrorCode values; they travel with the records to and from the driver. */
#define VT_NPIV_SUCCESS 0
#define VT_NPIV_UNKNOWN_ERROR 1
#define VT_NPIV_NOT_SUPPORTED_HOST 2
#define VT_NPIV_NOT_SUPPORTED_FABRIC 3
#define VT_NPIV_OUT_OF_RESOURCES 4
#define VT_NPIV_MAX_VPORT_COUNT 5
#define VT_NPIV_WWPN_IN_USE 6
#define VT_NPIV_WWPN_INVALID_FORMAT 7
#define VT_NPIV_LINK_DOWN 8
#define VT_NPIV_WWPN_NOT_FOUND 9

/* Capabilities (KV_NPIV_QOS_CAP.Cap) */
#define VT_NPIV_CAP_UNDEFINED 0
#define VT_NPIV_CAP_QUANT_BW_ONLY 1
#define VT_NPIV_CAP_QUAL_BW_ONLY 2
#define VT_NPIV_CAP_COMBO_BW_ONLY 4

/* Objectives (KV_NPIV_QOS_PARAM.SloType) */
#define VT_NPIV_QOS_TYPE_LATENCY 1
#define VT_NPIV_QOS_TYPE_BW 2
#define VT_NPIV_QOS_TYPE_THRUPUT 3
#define VT_NPIV_MAX_SLO_TYPES 3

/* KV_NPIV_QOS_PROP.CompType */
#define CNTLR_CLASS_FIBRE_CHANNEL 1

#define KV_NPIV_QOS_MAX_CAP 16
#define KV_NPIV_QOS_MAX_VPS 256 /* the longest virtual-port list */

/* Every NPIV record begins with Signature "KQVP" and Version 1. */
typedef struct KV_NpivQosProp {
    HBA_UINT8 Signature[4];
    HBA_UINT16 Version;
    HBA_UINT16 ErrorCode;
    HBA_UINT16 CompType; /* CNTLR_CLASS_FIBRE_CHANNEL */
    HBA_UINT16 VendorId; /* PCI ids of the adapter */
    HBA_UINT16 DeviceId;
    HBA_UINT16 Reserved[4];
} KV_NPIV_QOS_PROP, *PKV_NPIV_QOS_PROP;

typedef struct KV_NpivQosCap {
    HBA_UINT8 Signature[4];
    HBA_UINT16 Version;
    HBA_UINT16 ErrorCode;
    HBA_UINT16 NumOfVps;
    HBA_UINT16 NumOfQosVps;
    HBA_UINT16 NumOfCap;
    HBA_UINT16 Cap[KV_NPIV_QOS_MAX_CAP]; /* VT_NPIV_CAP_... */
    HBA_UINT16 Reserved[4];
} KV_NPIV_QOS_CAP, *PKV_NPIV_QOS_CAP;

/* A virtual port's service-level objective; WWPN and WWNN name the
 * virtual port, the handle its physical port. */
typedef struct KV_NpivQosParam {
    HBA_UINT8 Signature[4];
    HBA_UINT16 Version;
    HBA_UINT16 ErrorCode;
    HBA_WWN WWPN;
    HBA_WWN WWNN;
    HBA_UINT16 SloType; /* VT_NPIV_QOS_TYPE_... */
    HBA_UINT16 SloValue;
    HBA_UINT16 Reserved[4];
} KV_NPIV_QOS_PARAM, *PKV_NPIV_QOS_PARAM;

typedef struct KV_NpivQosPerf {
    HBA_UINT8 Signature[4];
    HBA_UINT16 Version;
    HBA_UINT16 ErrorCode;
    HBA_WWN WWPN;
    HBA_WWN WWNN;
    uint64_t InputMegaBytes; /* unsigned (HBA_UINT64 is signed) */
    uint64_t OutputMegaBytes;
    HBA_UINT16 Reserved[4];
} KV_NPIV_QOS_PERF, *PKV_NPIV_QOS_PERF;

typedef struct KV_NpivQosVp {
    HBA_WWN WWPN;
    HBA_WWN WWNN;
    HBA_UINT16 Reserved[8];
} KV_NPIV_QOS_VP, *PKV_NPIV_QOS_VP;

/* An 8-byte header followed by NumOfEntries entries (8 + 32 * n bytes; at
 * most KV_NPIV_QOS_MAX_VPS entries are filled; Vp has room for one in
 * sizeof). */
typedef struct KV_NpivQosList {
    HBA_UINT8 Signature[4];
    HBA_UINT16 Version;
    HBA_UINT16 NumOfEntries; /* in: the room; out: as the driver answers */
    KV_NPIV_QOS_VP Vp[1];
} KV_NPIV_QOS_LIST, *PKV_NPIV_QOS_LIST;

/* ------------------------------------------------------------------ */
/* FCP command                                                          */
/* ------------------------------------------------------------------ */

/* FCP_CNTL byte 3 (direction bits) */
#define KV_FCP_CNTL_WRITE_DATA 0x01
#define KV_FCP_CNTL_READ_DATA 0x02

/* FCP_RSP rspStatus byte 2 (flags) */
#define KV_FCP_RESID_UNDER 0x08
#define KV_FCP_RESID_OVER 0x04
#define KV_FCP_SNS_LEN_VALID 0x02

#define KV_FCP_SNS_INFO_SIZE 128

typedef struct FCP_Cmd {
    HBA_UINT32 FcpLunHigh; /* upper 16 bits (host order): the LUN */
    HBA_UINT32 FcpLunLow;  /* not used */
    HBA_UINT8 FcpCntl[4];  /* byte 3: KV_FCP_CNTL_... */
    HBA_UINT8 FcpCdb[16];  /* always sent as 16 bytes */
    HBA_UINT32 fcpDl;      /* expected data length */
} FCP_CMD, *PFCP_CMD;

typedef struct FCP_Rsp {
    HBA_UINT32 rspReserved[2];
    HBA_UINT8 rspStatus[4]; /* byte 2: KV_FCP_... flags; byte 3: SCSI status */
    HBA_UINT32 rspResid;    /* residual on under- or overrun */
    HBA_UINT32 rspSenseLen; /* sense bytes in snsInfo */
    HBA_UINT32 rspResponseLen;
    HBA_UINT8 rspInfo[8];
    HBA_UINT8 snsInfo[KV_FCP_SNS_INFO_SIZE];
} FCP_RSP, *PFCP_RSP;

/* ------------------------------------------------------------------ */
/* Entry points                                                         */
/* ------------------------------------------------------------------ */

typedef HBA_UINT32 (*KVXFCGetVersionFunc)(void);
typedef HBA_STATUS (*KVXFCLoadLibraryFunc)(void);
typedef HBA_STATUS (*KVXFCFreeLibraryFunc)(void);
typedef HBA_UINT32 (*KVXFCGetNumberOfAdaptersFunc)(void);
typedef HBA_STATUS (*KVXFCGetAdapterNameFunc)(HBA_UINT32 adapterindex, char *adaptername);
typedef HBA_HANDLE (*KVXFCOpenAdapterFunc)(char *adaptername);
typedef void (*KVXFCCloseAdapterFunc)(HBA_HANDLE Device);
typedef HBA_STATUS (*KVXFCGetAdapterAttributesFunc)(HBA_HANDLE Device,
                                                    KVXFC_ADAPTERATTRIBUTES *hbaattributes);
typedef HBA_STATUS (*KVXFCGetAdapterPortAttributesFunc)(HBA_HANDLE Device, HBA_UINT32 portindex,
                                                        KVXFC_PORTATTRIBUTES *portattributes);
typedef HBA_STATUS (*KVXFCGetDiscoveredPortAttributesFunc)(HBA_HANDLE Device,
                                                           HBA_UINT32 portindex,
                                                           HBA_UINT32 discoveredportindex,
                                                           KVXFC_PORTATTRIBUTES *portattributes);
typedef HBA_STATUS (*KVXFCGetAdapterAttributesFunc2)(HBA_HANDLE Device,
                                                     KVXFC_ADAPTERATTRIBUTES *hbaattributes);
typedef HBA_STATUS (*KVXFCSendScsiCommandFunc)(HBA_HANDLE Device, HBA_WWN wwpn,
                                               FCP_CMD *fcp_request, char *data_buf,
                                               HBA_UINT32 *data_buf_len, FCP_RSP *fcp_response);
typedef HBA_STATUS (*KVXFCQosEnableFunc)(HBA_HANDLE Device);
typedef HBA_STATUS (*KVXFCQosDisableFunc)(HBA_HANDLE Device);
typedef HBA_STATUS (*KVXFCQosGetConfigFunc)(HBA_HANDLE Device, HBA_UINT32 qos_config_size,
                                            KV_QOS_CONFIG *qos_config);
typedef HBA_STATUS (*KVXFCQosSetConfigFunc)(HBA_HANDLE Device, HBA_UINT32 qos_config_size,
                                            KV_QOS_CONFIG *qos_config);
typedef HBA_STATUS (*KVXFCNpivQosCompRegisterFunc)(HBA_HANDLE Device,
                                                   KV_NPIV_QOS_PROP *npiv_qos_prop);
typedef HBA_STATUS (*KVXFCNpivQosGetCapFunc)(HBA_HANDLE Device, KV_NPIV_QOS_CAP *npiv_qos_cap);
typedef HBA_STATUS (*KVXFCNpivSetQosFunc)(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param);
typedef HBA_STATUS (*KVXFCNpivGetQosFunc)(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param);
typedef HBA_STATUS (*KVXFCNpivEnableQosFunc)(HBA_HANDLE Device);
typedef HBA_STATUS (*KVXFCNpivDisableQosFunc)(HBA_HANDLE Device);
typedef HBA_STATUS (*KVXFCNpivQosGetPerfFunc)(HBA_HANDLE Device, KV_NPIV_QOS_PERF *npiv_qos_perf);
typedef HBA_STATUS (*KVXFCNpivQosTuneSloFunc)(HBA_HANDLE Device,
                                              KV_NPIV_QOS_PARAM *npiv_qos_param);
typedef HBA_STATUS (*KVXFCNpivQosGetListFunc)(HBA_HANDLE Device, KV_NPIV_QOS_LIST *npiv_qos_list);

typedef struct KVXFC_EntryPoints {
    KVXFCGetVersionFunc GetVersionHandler;
    KVXFCLoadLibraryFunc LoadLibraryHandler;
    KVXFCFreeLibraryFunc FreeLibraryHandler;
    KVXFCGetNumberOfAdaptersFunc GetNumberOfAdaptersHandler;
    KVXFCGetAdapterNameFunc GetAdapterNameHandler;
    KVXFCOpenAdapterFunc OpenAdapterHandler;
    KVXFCCloseAdapterFunc CloseAdapterHandler;
    KVXFCGetAdapterAttributesFunc GetAdapterAttributesHandler;
    KVXFCGetAdapterPortAttributesFunc GetAdapterPortAttributesHandler;
    KVXFCGetDiscoveredPortAttributesFunc GetDiscoveredPortAttributesHandler;
    KVXFCGetAdapterAttributesFunc2 GetAdapterAttributes2Handler;
    KVXFCSendScsiCommandFunc SendScsiCommandHandler;
    KVXFCQosEnableFunc QosEnableHandler;
    KVXFCQosDisableFunc QosDisableHandler;
    KVXFCQosGetConfigFunc QosGetConfigHandler;
    KVXFCQosSetConfigFunc QosSetConfigHandler;
    KVXFCNpivQosCompRegisterFunc NpivQosCompRegisterHandler;
    KVXFCNpivQosGetCapFunc NpivQosGetCapHandler;
    KVXFCNpivSetQosFunc NpivSetQosHandler;
    KVXFCNpivGetQosFunc NpivGetQosHandler;
    KVXFCNpivEnableQosFunc NpivEnableQosHandler;
    KVXFCNpivDisableQosFunc NpivDisableQosHandler;
    KVXFCNpivQosGetPerfFunc NpivQosGetPerfHandler;
    KVXFCNpivQosTuneSloFunc NpivQosTuneSloHandler;
    KVXFCNpivQosGetListFunc NpivQosGetListHandler;
} KVXFC_EntryPoints, *PKVXFC_ENTRYPOINTS;

/* Fills all 25 slots; loads nothing, logs nothing; HBA_STATUS_OK (a null
 * table: HBA_STATUS_ERROR_ARG). */
HBA_STATUS KVXFC_RegisterLibrary(PKVXFC_ENTRYPOINTS entrypoints);

/* The table's functions, also exported by name. */
HBA_UINT32 KVXFC_GetVersion(void);
HBA_STATUS KVXFC_LoadLibrary(void);
HBA_STATUS KVXFC_FreeLibrary(void);
HBA_UINT32 KVXFC_GetNumberOfAdapters(void);
/* adaptername needs room for 8 + 127 + 1 + 10 characters and a NUL. */
HBA_STATUS KVXFC_GetAdapterName(HBA_UINT32 adapterindex, char *adaptername);
HBA_HANDLE KVXFC_OpenAdapter(char *adaptername);
void KVXFC_CloseAdapter(HBA_HANDLE Device);
HBA_STATUS KVXFC_GetAdapterAttributes(HBA_HANDLE Device, KVXFC_ADAPTERATTRIBUTES *hbaattributes);
HBA_STATUS KVXFC_GetAdapterAttributes2(HBA_HANDLE Device, KVXFC_ADAPTERATTRIBUTES *hbaattributes);
HBA_STATUS KVXFC_GetAdapterPortAttributes(HBA_HANDLE Device, HBA_UINT32 portindex,
                                          KVXFC_PORTATTRIBUTES *portattributes);
HBA_STATUS KVXFC_GetDiscoveredPortAttributes(HBA_HANDLE Device, HBA_UINT32 portindex,
                                             HBA_UINT32 discoveredportindex,
                                             KVXFC_PORTATTRIBUTES *portattributes);
/* *data_buf_len bytes of data_buf are sent (write) or received (read); it
 * is never updated.  A CHECK CONDITION is HBA_STATUS_OK with the status,
 * the sense-valid flag and the sense in *fcp_response; under- and overrun
 * give the KVX_ codes with the residual flag and rspResid. */
HBA_STATUS KVXFC_SendScsiCommand(HBA_HANDLE Device, HBA_WWN wwpn, FCP_CMD *fcp_request,
                                 char *data_buf, HBA_UINT32 *data_buf_len,
                                 FCP_RSP *fcp_response);
HBA_STATUS KVXFC_QosEnable(HBA_HANDLE Device);
HBA_STATUS KVXFC_QosDisable(HBA_HANDLE Device);
/* qos_config_size: the bytes of the caller's record (1 to KV_QOS_CFG_SIZE
 * for a read; at least the 16-byte header for both). */
HBA_STATUS KVXFC_QosGetConfig(HBA_HANDLE Device, HBA_UINT32 qos_config_size,
                              KV_QOS_CONFIG *qos_config);
HBA_STATUS KVXFC_QosSetConfig(HBA_HANDLE Device, HBA_UINT32 qos_config_size,
                              KV_QOS_CONFIG *qos_config);
HBA_STATUS KVXFC_NpivQosCompRegister(HBA_HANDLE Device, KV_NPIV_QOS_PROP *npiv_qos_prop);
HBA_STATUS KVXFC_NpivQosGetCap(HBA_HANDLE Device, KV_NPIV_QOS_CAP *npiv_qos_cap);
HBA_STATUS KVXFC_NpivSetQos(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param);
HBA_STATUS KVXFC_NpivGetQos(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param);
HBA_STATUS KVXFC_NpivEnableQos(HBA_HANDLE Device);
HBA_STATUS KVXFC_NpivDisableQos(HBA_HANDLE Device);
HBA_STATUS KVXFC_NpivQosGetPerf(HBA_HANDLE Device, KV_NPIV_QOS_PERF *npiv_qos_perf);
HBA_STATUS KVXFC_NpivQosTuneSlo(HBA_HANDLE Device, KV_NPIV_QOS_PARAM *npiv_qos_param);
HBA_STATUS KVXFC_NpivQosGetList(HBA_HANDLE Device, KV_NPIV_QOS_LIST *npiv_qos_list);

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------ */
/* Layout checks                                                        */
/* ------------------------------------------------------------------ */

#ifdef __cplusplus
#include <cstddef>
#define KVX_ASSERT(c, m) static_assert(c, m)
#else
#include <stddef.h>
#define KVX_ASSERT(c, m) _Static_assert(c, m)
#endif

#define KVX_SAME_OFFSET(a, b, f) \
    KVX_ASSERT(offsetof(a, f) == offsetof(b, f), #a "." #f " lies where " #b "." #f " does")

KVX_ASSERT(sizeof(KVXFC_ADAPTERATTRIBUTES) == 2200, "KVXFC_ADAPTERATTRIBUTES size");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, SerialNumber) == 64, "SerialNumber");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, Model) == 128, "Model");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, ModelDescription) == 384, "ModelDescription");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, NodeWWN) == 640, "NodeWWN");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, NodeSymbolicName) == 648, "NodeSymbolicName");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, HardwareVersion) == 904, "HardwareVersion");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, DriverVersion) == 1160, "DriverVersion");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, OptionROMVersion) == 1416, "OptionROMVersion");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, FirmwareVersion) == 1672, "FirmwareVersion");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, VendorSpecificID) == 1928, "VendorSpecificID");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, NumberOfPorts) == 1932, "NumberOfPorts");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, DriverName) == 1936, "DriverName");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, SubsystemID) == 2192, "SubsystemID");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, BusID) == 2196, "BusID");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, DevFuncID) == 2197, "DevFuncID");
KVX_ASSERT(offsetof(KVXFC_ADAPTERATTRIBUTES, DomainID) == 2198, "DomainID");
KVX_ASSERT(sizeof(HBA_ADAPTERATTRIBUTES) == 2192, "HBA_ADAPTERATTRIBUTES size");
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, SerialNumber);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, Model);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, ModelDescription);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, NodeWWN);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, NodeSymbolicName);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, HardwareVersion);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, DriverVersion);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, OptionROMVersion);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, FirmwareVersion);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, VendorSpecificID);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, NumberOfPorts);
KVX_SAME_OFFSET(KVXFC_ADAPTERATTRIBUTES, HBA_ADAPTERATTRIBUTES, DriverName);

KVX_ASSERT(sizeof(KVXFC_PORTATTRIBUTES) == 632, "KVXFC_PORTATTRIBUTES size");
KVX_ASSERT(sizeof(HBA_PORTATTRIBUTES) == 632, "HBA_PORTATTRIBUTES size");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortWWN) == 8, "PortWWN");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortFcId) == 16, "PortFcId");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortType) == 20, "PortType");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortState) == 24, "PortState");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortSupportedClassofService) == 28, "CoS");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortSupportedFc4Types) == 32, "PortSupportedFc4Types");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortActiveFc4Types) == 64, "PortActiveFc4Types");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortSymbolicName) == 96, "PortSymbolicName");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, OSDeviceName) == 352, "OSDeviceName");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortSupportedSpeed) == 608, "PortSupportedSpeed");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortSpeed) == 612, "PortSpeed");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, PortMaxFrameSize) == 616, "PortMaxFrameSize");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, FabricName) == 620, "FabricName");
KVX_ASSERT(offsetof(KVXFC_PORTATTRIBUTES, NumberofDiscoveredPorts) == 628, "discovered count");
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortWWN);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortFcId);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortType);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortState);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortSupportedClassofService);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortSupportedFc4Types);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortActiveFc4Types);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortSymbolicName);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, OSDeviceName);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortSupportedSpeed);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortSpeed);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, PortMaxFrameSize);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, FabricName);
KVX_SAME_OFFSET(KVXFC_PORTATTRIBUTES, HBA_PORTATTRIBUTES, NumberofDiscoveredPorts);

KVX_ASSERT(sizeof(KV_QOS_ENTRY) == KV_QOS_CFG_ENTRY_SIZE, "KV_QOS_ENTRY size");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, Tag) == 2, "KV_QOS_ENTRY.Tag");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, SrcPid) == 4, "KV_QOS_ENTRY.SrcPid");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, DstPid) == 8, "KV_QOS_ENTRY.DstPid");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, LunBeg) == 12, "KV_QOS_ENTRY.LunBeg");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, LunEnd) == 14, "KV_QOS_ENTRY.LunEnd");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, SrcWWPN) == 16, "KV_QOS_ENTRY.SrcWWPN");
KVX_ASSERT(offsetof(KV_QOS_ENTRY, DstWWPN) == 24, "KV_QOS_ENTRY.DstWWPN");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, Version) == 4, "KV_QOS_CONFIG.Version");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, Length) == 6, "KV_QOS_CONFIG.Length");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, Checksum) == 8, "KV_QOS_CONFIG.Checksum");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, NumEntries) == 10, "KV_QOS_CONFIG.NumEntries");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, SizeOfEntry) == 12, "KV_QOS_CONFIG.SizeOfEntry");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, Attributes) == 14, "KV_QOS_CONFIG.Attributes");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, Reserved) == 15, "KV_QOS_CONFIG.Reserved");
KVX_ASSERT(offsetof(KV_QOS_CONFIG, Entry) == KV_QOS_CFG_HEADER_SIZE, "KV_QOS_CONFIG.Entry");

KVX_ASSERT(sizeof(KV_NPIV_QOS_PROP) == 22, "KV_NPIV_QOS_PROP size");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PROP, ErrorCode) == 6, "KV_NPIV_QOS_PROP.ErrorCode");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PROP, CompType) == 8, "KV_NPIV_QOS_PROP.CompType");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PROP, VendorId) == 10, "KV_NPIV_QOS_PROP.VendorId");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PROP, DeviceId) == 12, "KV_NPIV_QOS_PROP.DeviceId");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PROP, Reserved) == 14, "KV_NPIV_QOS_PROP.Reserved");
KVX_ASSERT(sizeof(KV_NPIV_QOS_CAP) == 54, "KV_NPIV_QOS_CAP size");
KVX_ASSERT(offsetof(KV_NPIV_QOS_CAP, NumOfVps) == 8, "KV_NPIV_QOS_CAP.NumOfVps");
KVX_ASSERT(offsetof(KV_NPIV_QOS_CAP, NumOfQosVps) == 10, "KV_NPIV_QOS_CAP.NumOfQosVps");
KVX_ASSERT(offsetof(KV_NPIV_QOS_CAP, NumOfCap) == 12, "KV_NPIV_QOS_CAP.NumOfCap");
KVX_ASSERT(offsetof(KV_NPIV_QOS_CAP, Cap) == 14, "KV_NPIV_QOS_CAP.Cap");
KVX_ASSERT(offsetof(KV_NPIV_QOS_CAP, Reserved) == 46, "KV_NPIV_QOS_CAP.Reserved");
KVX_ASSERT(sizeof(KV_NPIV_QOS_PARAM) == 36, "KV_NPIV_QOS_PARAM size");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PARAM, ErrorCode) == 6, "KV_NPIV_QOS_PARAM.ErrorCode");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PARAM, WWPN) == 8, "KV_NPIV_QOS_PARAM.WWPN");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PARAM, WWNN) == 16, "KV_NPIV_QOS_PARAM.WWNN");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PARAM, SloType) == 24, "KV_NPIV_QOS_PARAM.SloType");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PARAM, SloValue) == 26, "KV_NPIV_QOS_PARAM.SloValue");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PARAM, Reserved) == 28, "KV_NPIV_QOS_PARAM.Reserved");
KVX_ASSERT(sizeof(KV_NPIV_QOS_PERF) == 48, "KV_NPIV_QOS_PERF size");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PERF, WWPN) == 8, "KV_NPIV_QOS_PERF.WWPN");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PERF, WWNN) == 16, "KV_NPIV_QOS_PERF.WWNN");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PERF, InputMegaBytes) == 24, "KV_NPIV_QOS_PERF.InputMegaBytes");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PERF, OutputMegaBytes) == 32, "KV_NPIV_QOS_PERF.OutputMegaBytes");
KVX_ASSERT(offsetof(KV_NPIV_QOS_PERF, Reserved) == 40, "KV_NPIV_QOS_PERF.Reserved");
KVX_ASSERT(sizeof(KV_NPIV_QOS_VP) == 32, "KV_NPIV_QOS_VP size");
KVX_ASSERT(offsetof(KV_NPIV_QOS_VP, WWNN) == 8, "KV_NPIV_QOS_VP.WWNN");
KVX_ASSERT(offsetof(KV_NPIV_QOS_VP, Reserved) == 16, "KV_NPIV_QOS_VP.Reserved");
KVX_ASSERT(offsetof(KV_NPIV_QOS_LIST, Version) == 4, "KV_NPIV_QOS_LIST.Version");
KVX_ASSERT(offsetof(KV_NPIV_QOS_LIST, NumOfEntries) == 6, "KV_NPIV_QOS_LIST.NumOfEntries");
KVX_ASSERT(offsetof(KV_NPIV_QOS_LIST, Vp) == 8, "KV_NPIV_QOS_LIST.Vp");
KVX_ASSERT(sizeof(KV_NPIV_QOS_LIST) == 8 + sizeof(KV_NPIV_QOS_VP), "KV_NPIV_QOS_LIST one entry");

KVX_ASSERT(sizeof(FCP_CMD) == 32, "FCP_CMD size");
KVX_ASSERT(offsetof(FCP_CMD, FcpLunLow) == 4, "FCP_CMD.FcpLunLow");
KVX_ASSERT(offsetof(FCP_CMD, FcpCntl) == 8, "FCP_CMD.FcpCntl");
KVX_ASSERT(offsetof(FCP_CMD, FcpCdb) == 12, "FCP_CMD.FcpCdb");
KVX_ASSERT(offsetof(FCP_CMD, fcpDl) == 28, "FCP_CMD.fcpDl");
KVX_ASSERT(sizeof(FCP_RSP) == 160, "FCP_RSP size");
KVX_ASSERT(offsetof(FCP_RSP, rspStatus) == 8, "FCP_RSP.rspStatus");
KVX_ASSERT(offsetof(FCP_RSP, rspResid) == 12, "FCP_RSP.rspResid");
KVX_ASSERT(offsetof(FCP_RSP, rspSenseLen) == 16, "FCP_RSP.rspSenseLen");
KVX_ASSERT(offsetof(FCP_RSP, rspResponseLen) == 20, "FCP_RSP.rspResponseLen");
KVX_ASSERT(offsetof(FCP_RSP, rspInfo) == 24, "FCP_RSP.rspInfo");
KVX_ASSERT(offsetof(FCP_RSP, snsInfo) == 32, "FCP_RSP.snsInfo");

/* Layout differs: function pointers, 100 bytes on i386 and 200 on x86_64. */
KVX_ASSERT(sizeof(KVXFC_EntryPoints) == 25 * sizeof(void (*)(void)), "25 slots");
KVX_ASSERT(offsetof(KVXFC_EntryPoints, GetAdapterAttributes2Handler) ==
               10 * sizeof(void (*)(void)), "the attributes-2 slot is the eleventh");
KVX_ASSERT(offsetof(KVXFC_EntryPoints, NpivQosGetListHandler) == 24 * sizeof(void (*)(void)),
           "the list slot is the last");

#undef KVX_SAME_OFFSET

#endif
