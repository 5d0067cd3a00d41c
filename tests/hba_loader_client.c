/* A client of Debian's SNIA HBA API loader (libHBAAPI), driven one command
 * per line on standard input, answering one line each on standard output,
 * for the loader suite (hba_loader_test.cpp).  It calls only the loader's
 * HBA_ functions; the loader reaches the vendor library through
 * /etc/hba.conf.  WWNs are 16 hex digits, buffers come back in hex.
 *
 *   load | free | count | refresh_config      "ok <status or count>"
 *   name <i>                                  "ok <status> <name>"
 *   libattr <i>                               "ok <version> <library path>"
 *   open <name>                               "ok <handle>"
 *   close <h>                                 "ok"
 *   attr <h>                                  "ok <status>|<field>|..." (13 fields)
 *   port <h> | disc <h> <i> | bywwn <h> <wwn> "ok <status> <port fields...>"
 *   stats <h>                                 "ok <status> <tx frames> <rx frames> <link failures>"
 *   fc4 <h> <wwn> <type>                      "ok <status> <input requests> <output requests>"
 *   inquiry <h> <wwn> <lun>                   "ok <status> <response hex> <sense hex>" (V1)
 *   readcap <h> <wwn> <lun> | luns <h> <wwn>  the same
 *   inquiry2 <h> <hba wwn> <wwn> <lun> | readcap2 ... | luns2 <h> <hba wwn> <wwn>
 *                                             "ok <status> <scsi status> <size> <hex> <sense size>"
 *   map <h> <room> | map2 <h> <wwn> <room>    "ok <status> <count> <fcid>,<lun hex>,<port wwn> ..."
 *   ct <h> | ct2 <h> <wwn>                    "ok <status> <size> <response hex>" (GID_FT)
 *   rnid <h> <wwn>                            "ok <status> <size> <hex>"
 *   getmgmt <h> | setmgmt <h> <ip base>       "ok <status> <unit type hex> <ip hex>"
 *                                             (setmgmt: IP address bytes base, base + 1, ...)
 *   rls <h> <hba wwn> <wwn>                   "ok <status> <size> <hex>"
 *   events <h> <room>                         "ok <status> <count> <code>:<info hex> ..."
 *   stubs <h> <wwn>                           "ok <status of each unserved call, in order>"
 *   noops <h>                                 "ok" (refresh information, reset statistics)
 *   quit
 *
 * Started as `hba_loader_client --conf FILE`, it first moves into a mount
 * namespace of its own, makes every mount in it private (so nothing it
 * mounts is seen outside) and binds FILE over /etc/hba.conf there; its
 * first line says "ready", or "skip <why>" when any of that is refused, in
 * which case it has changed nothing and exits.
 */
#define _GNU_SOURCE
#include <sched.h>
#include <sys/mount.h>
#include <errno.h>
#include <unistd.h>
#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Served by the loader, not declared in its header. */
HBA_STATUS HBA_SetBindingSupport(HBA_HANDLE handle, HBA_WWN hbaPortWWN, HBA_BIND_CAPABILITY flags);

static void hex(const void *p, size_t n)
{
    const unsigned char *b = p;
    if (n == 0)
        printf("-");
    for (size_t i = 0; i < n; ++i)
        printf("%02x", b[i]);
}

static int parse_wwn(const char *s, HBA_WWN *w)
{
    if (strlen(s) != 16)
        return 0;
    for (int i = 0; i < 8; ++i) {
        unsigned v;
        if (sscanf(s + 2 * i, "%2x", &v) != 1)
            return 0;
        w->wwn[i] = (HBA_UINT8)v;
    }
    return 1;
}

static void text(const char *s, size_t n) { printf("%.*s", (int)strnlen(s, n), s); }

static void port_fields(const HBA_PORTATTRIBUTES *p)
{
    printf(" ");
    hex(&p->NodeWWN, 8);
    printf(" ");
    hex(&p->PortWWN, 8);
    printf(" %06x %u %u %x %x %u ", (unsigned)p->PortFcId, (unsigned)p->PortType,
           (unsigned)p->PortState, (unsigned)p->PortSupportedSpeed, (unsigned)p->PortSpeed,
           (unsigned)p->PortMaxFrameSize);
    if (p->OSDeviceName[0])
        text(p->OSDeviceName, sizeof p->OSDeviceName);
    else
        printf("-");
    printf(" ");
    hex(&p->FabricName, 8);
    printf(" %u", (unsigned)p->NumberofDiscoveredPorts);
}

/* The SCSI V1 calls: response and sense of fixed rooms. */
static void scsi_v1(const char *cmd, HBA_HANDLE h, HBA_WWN w, HBA_UINT64 lun)
{
    unsigned char rsp[512], sense[64];
    memset(rsp, 0, sizeof rsp);
    memset(sense, 0, sizeof sense);
    HBA_STATUS s;
    size_t shown = 36;
    if (strcmp(cmd, "inquiry") == 0) {
        s = HBA_SendScsiInquiry(h, w, lun, 0, 0, rsp, 96, sense, sizeof sense);
    } else if (strcmp(cmd, "readcap") == 0) {
        s = HBA_SendReadCapacity(h, w, lun, rsp, 8, sense, sizeof sense);
        shown = 8;
    } else {
        s = HBA_SendReportLUNs(h, w, rsp, 64, sense, sizeof sense);
        shown = 64;
    }
    printf("ok %u ", (unsigned)s);
    hex(rsp, shown);
    printf(" ");
    hex(sense, 18);
}

static void scsi_v2(const char *cmd, HBA_HANDLE h, HBA_WWN hba, HBA_WWN w, HBA_UINT64 lun)
{
    unsigned char rsp[512], sense[64];
    memset(rsp, 0, sizeof rsp);
    memset(sense, 0, sizeof sense);
    HBA_UINT32 rsp_size, sense_size = sizeof sense;
    HBA_UINT8 scsi = 0xEE;
    HBA_STATUS s;
    if (strcmp(cmd, "inquiry2") == 0) {
        rsp_size = 96;
        s = HBA_ScsiInquiryV2(h, hba, w, lun, 0, 0, rsp, &rsp_size, &scsi, sense, &sense_size);
    } else if (strcmp(cmd, "readcap2") == 0) {
        rsp_size = 8;
        s = HBA_ScsiReadCapacityV2(h, hba, w, lun, rsp, &rsp_size, &scsi, sense, &sense_size);
    } else {
        rsp_size = 64;
        s = HBA_ScsiReportLUNsV2(h, hba, w, rsp, &rsp_size, &scsi, sense, &sense_size);
    }
    printf("ok %u %u %u ", (unsigned)s, (unsigned)scsi, (unsigned)rsp_size);
    hex(rsp, rsp_size <= sizeof rsp ? rsp_size : sizeof rsp);
    printf(" %u", (unsigned)sense_size);
}

static void mapping(int v2, HBA_HANDLE h, HBA_WWN w, HBA_UINT32 room)
{
    const size_t entry = v2 ? sizeof(HBA_FCPSCSIENTRYV2) : sizeof(HBA_FCPSCSIENTRY);
    const size_t head = v2 ? offsetof(HBA_FCPTARGETMAPPINGV2, entry)
                           : offsetof(HBA_FCPTARGETMAPPING, entry);
    void *m = calloc(1, head + (room ? room : 1) * entry);
    if (m == NULL) {
        printf("err no memory");
        return;
    }
    HBA_STATUS s;
    HBA_UINT32 n;
    if (v2) {
        HBA_FCPTARGETMAPPINGV2 *p = m;
        p->NumberOfEntries = room;
        s = HBA_GetFcpTargetMappingV2(h, w, p);
        n = p->NumberOfEntries;
    } else {
        HBA_FCPTARGETMAPPING *p = m;
        p->NumberOfEntries = room;
        s = HBA_GetFcpTargetMapping(h, p);
        n = p->NumberOfEntries;
    }
    printf("ok %u %u", (unsigned)s, (unsigned)n);
    const HBA_UINT32 shown = n < room ? n : room;
    for (HBA_UINT32 i = 0; i < shown; ++i) {
        const HBA_FCPID *id = v2 ? &((HBA_FCPTARGETMAPPINGV2 *)m)->entry[i].FcpId
                                 : &((HBA_FCPTARGETMAPPING *)m)->entry[i].FcpId;
        printf(" %06x,%016llx,", (unsigned)id->FcId, (unsigned long long)id->FcpLun);
        hex(&id->PortWWN, 8);
    }
    free(m);
}

/* GID_FT for SCSI-FCP to the directory's name server. */
static void ct(int v2, HBA_HANDLE h, HBA_WWN w)
{
    unsigned char req[20], rsp[1024];
    memset(req, 0, sizeof req);
    memset(rsp, 0, sizeof rsp);
    req[0] = 0x01; /* revision */
    req[4] = 0xFC; /* directory service */
    req[5] = 0x02; /* name server */
    req[8] = 0x01; /* GID_FT, big-endian 0x0171 */
    req[9] = 0x71;
    req[10] = (sizeof rsp - 16) / 4 >> 8;
    req[11] = (unsigned char)((sizeof rsp - 16) / 4);
    req[19] = 0x08; /* FC-4 type SCSI-FCP */
    HBA_UINT32 size = sizeof rsp;
    HBA_STATUS s = v2 ? HBA_SendCTPassThruV2(h, w, req, sizeof req, rsp, &size)
                      : HBA_SendCTPassThru(h, req, sizeof req, rsp, sizeof rsp);
    printf("ok %u %u ", (unsigned)s, (unsigned)size);
    hex(rsp, 32);
}

static void stubs(HBA_HANDLE h, HBA_WWN w)
{
    unsigned char buf[1024];
    memset(buf, 0x5A, sizeof buf);
    HBA_UINT32 size = 256;
    HBA_HANDLE other = 0;
    HBA_BIND_CAPABILITY caps = 0;
    HBA_CALLBACKHANDLE cb = NULL;
    HBA_FCPBINDING *b1 = (HBA_FCPBINDING *)buf;
    b1->NumberOfEntries = 0;
    HBA_FCPBINDING2 *b2 = (HBA_FCPBINDING2 *)buf;
    b2->NumberOfEntries = 0;
    HBA_PORTSTATISTICS st;
    memset(&st, 0, sizeof st);
    HBA_SCSIID id;
    memset(&id, 0, sizeof id);
    HBA_FC4STATISTICS fc4;
    memset(&fc4, 0, sizeof fc4);
    const HBA_STATUS r[] = {
        HBA_GetFcpPersistentBinding(h, b1),
        HBA_OpenAdapterByWWN(&other, w),
        HBA_GetBindingCapability(h, w, &caps),
        HBA_GetBindingSupport(h, w, &caps),
        HBA_SetBindingSupport(h, w, caps),
        HBA_SetPersistentBindingV2(h, w, b2),
        HBA_GetPersistentBindingV2(h, w, b2),
        HBA_RemovePersistentBinding(h, w, b2),
        HBA_RemoveAllPersistentBindings(h, w),
        HBA_SendRNIDV2(h, w, w, 0, 0xDF, buf, &size),
        HBA_SendRPL(h, w, w, 0, 0, buf, &size),
        HBA_SendRPS(h, w, w, 0, w, 0, buf, &size),
        HBA_SendSRL(h, w, w, 0, buf, &size),
        HBA_SendLIRR(h, w, w, 1, 0, buf, &size),
        HBA_GetFCPStatistics(h, &id, &fc4),
        HBA_RegisterForAdapterAddEvents(NULL, NULL, &cb),
        HBA_RegisterForAdapterEvents(NULL, NULL, h, &cb),
        HBA_RegisterForAdapterPortStatEvents(NULL, NULL, h, w, st, 0, &cb),
        HBA_RegisterForTargetEvents(NULL, NULL, h, w, w, &cb, 1),
        HBA_RegisterForLinkEvents(NULL, NULL, buf, 64, h, &cb),
    };
    printf("ok");
    for (size_t i = 0; i < sizeof r / sizeof r[0]; ++i)
        printf(" %u", (unsigned)r[i]);
    printf(" handle=%u size=%u", (unsigned)other, (unsigned)size);
}

/* The private /etc/hba.conf; 0 when in place. */
static int private_conf(const char *conf)
{
    if (unshare(CLONE_NEWNS) != 0) {
        printf("skip no mount namespace: %s\n", strerror(errno));
        return 1;
    }
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        printf("skip mounts cannot be made private: %s\n", strerror(errno));
        return 1;
    }
    if (mount(conf, "/etc/hba.conf", NULL, MS_BIND, NULL) != 0) {
        printf("skip cannot bind %s over /etc/hba.conf: %s\n", conf, strerror(errno));
        return 1;
    }
    printf("ready\n");
    return 0;
}

int main(int argc, char **argv)
{
    char line[1024];
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc >= 3 && strcmp(argv[1], "--conf") == 0) {
        if (private_conf(argv[2]) != 0)
            return 0;
        /* --exec PROGRAM [ARGS...]: that program in this namespace. */
        if (argc >= 5 && strcmp(argv[3], "--exec") == 0) {
            execv(argv[4], argv + 4);
            printf("exec failed: %s\n", strerror(errno));
            return 127;
        }
    }
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "usage: hba_loader_client [--conf FILE [--exec PROGRAM ARGS...]]\n");
        return 2;
    }
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "", a[300] = "", b[300] = "", c[300] = "", d[300] = "";
        const int n = sscanf(line, "%31s %299s %299s %299s %299s", cmd, a, b, c, d);
        if (n < 1)
            continue;
        const HBA_HANDLE h = (HBA_HANDLE)strtoul(a, NULL, 0);
        HBA_WWN w1, w2;
        memset(&w1, 0, sizeof w1);
        memset(&w2, 0, sizeof w2);
        if (strcmp(cmd, "quit") == 0) {
            printf("ok\n");
            return 0;
        } else if (strcmp(cmd, "load") == 0) {
            printf("ok %u", (unsigned)HBA_LoadLibrary());
        } else if (strcmp(cmd, "free") == 0) {
            printf("ok %u", (unsigned)HBA_FreeLibrary());
        } else if (strcmp(cmd, "count") == 0) {
            printf("ok %u", (unsigned)HBA_GetNumberOfAdapters());
        } else if (strcmp(cmd, "refresh_config") == 0) {
            HBA_RefreshAdapterConfiguration();
            printf("ok 0");
        } else if (strcmp(cmd, "name") == 0) {
            char name[256] = "";
            HBA_STATUS s = HBA_GetAdapterName((HBA_UINT32)strtoul(a, NULL, 0), name);
            printf("ok %u %s", (unsigned)s, name[0] ? name : "-");
        } else if (strcmp(cmd, "libattr") == 0) {
            HBA_LIBRARYATTRIBUTES at;
            memset(&at, 0, sizeof at);
            HBA_UINT32 v = HBA_GetVendorLibraryAttributes((HBA_UINT32)strtoul(a, NULL, 0), &at);
            printf("ok %u ", (unsigned)v);
            if (at.LibPath[0])
                text(at.LibPath, sizeof at.LibPath);
            else
                printf("-");
        } else if (strcmp(cmd, "open") == 0) {
            printf("ok %u", (unsigned)HBA_OpenAdapter(a));
        } else if (strcmp(cmd, "close") == 0) {
            HBA_CloseAdapter(h);
            printf("ok");
        } else if (strcmp(cmd, "noops") == 0) {
            HBA_RefreshInformation(h);
            HBA_ResetStatistics(h, 0);
            printf("ok");
        } else if (strcmp(cmd, "attr") == 0) {
            HBA_ADAPTERATTRIBUTES at;
            memset(&at, 0, sizeof at);
            HBA_STATUS s = HBA_GetAdapterAttributes(h, &at);
            printf("ok %u|", (unsigned)s);
            text(at.Manufacturer, sizeof at.Manufacturer);
            printf("|");
            text(at.SerialNumber, sizeof at.SerialNumber);
            printf("|");
            text(at.Model, sizeof at.Model);
            printf("|");
            text(at.ModelDescription, sizeof at.ModelDescription);
            printf("|");
            hex(&at.NodeWWN, 8);
            printf("|");
            text(at.NodeSymbolicName, sizeof at.NodeSymbolicName);
            printf("|");
            text(at.HardwareVersion, sizeof at.HardwareVersion);
            printf("|");
            text(at.DriverVersion, sizeof at.DriverVersion);
            printf("|");
            text(at.OptionROMVersion, sizeof at.OptionROMVersion);
            printf("|");
            text(at.FirmwareVersion, sizeof at.FirmwareVersion);
            printf("|%u|%u|", (unsigned)at.VendorSpecificID, (unsigned)at.NumberOfPorts);
            text(at.DriverName, sizeof at.DriverName);
        } else if (strcmp(cmd, "port") == 0 || strcmp(cmd, "disc") == 0 ||
                   strcmp(cmd, "bywwn") == 0) {
            HBA_PORTATTRIBUTES p;
            memset(&p, 0, sizeof p);
            HBA_STATUS s;
            if (cmd[0] == 'p')
                s = HBA_GetAdapterPortAttributes(h, 0, &p);
            else if (cmd[0] == 'd')
                s = HBA_GetDiscoveredPortAttributes(h, 0, (HBA_UINT32)strtoul(b, NULL, 0), &p);
            else
                s = parse_wwn(b, &w1) ? HBA_GetPortAttributesByWWN(h, w1, &p) : HBA_STATUS_ERROR_ARG;
            printf("ok %u", (unsigned)s);
            port_fields(&p);
        } else if (strcmp(cmd, "stats") == 0) {
            HBA_PORTSTATISTICS st;
            memset(&st, 0, sizeof st);
            HBA_STATUS s = HBA_GetPortStatistics(h, 0, &st);
            printf("ok %u %lld %lld %lld", (unsigned)s, (long long)st.TxFrames,
                   (long long)st.RxFrames, (long long)st.LinkFailureCount);
        } else if (strcmp(cmd, "fc4") == 0) {
            HBA_FC4STATISTICS st;
            memset(&st, 0, sizeof st);
            parse_wwn(b, &w1);
            HBA_STATUS s = HBA_GetFC4Statistics(h, w1, (HBA_UINT8)strtoul(c, NULL, 0), &st);
            printf("ok %u %lld %lld", (unsigned)s, (long long)st.InputRequests,
                   (long long)st.OutputRequests);
        } else if (strcmp(cmd, "inquiry") == 0 || strcmp(cmd, "readcap") == 0 ||
                   strcmp(cmd, "luns") == 0) {
            parse_wwn(b, &w1);
            scsi_v1(cmd, h, w1, strtoull(c, NULL, 0));
        } else if (strcmp(cmd, "inquiry2") == 0 || strcmp(cmd, "readcap2") == 0 ||
                   strcmp(cmd, "luns2") == 0) {
            parse_wwn(b, &w1);
            parse_wwn(c, &w2);
            scsi_v2(cmd, h, w1, w2, strtoull(d, NULL, 0));
        } else if (strcmp(cmd, "map") == 0) {
            mapping(0, h, w1, (HBA_UINT32)strtoul(b, NULL, 0));
        } else if (strcmp(cmd, "map2") == 0) {
            parse_wwn(b, &w1);
            mapping(1, h, w1, (HBA_UINT32)strtoul(c, NULL, 0));
        } else if (strcmp(cmd, "ct") == 0 || strcmp(cmd, "ct2") == 0) {
            parse_wwn(b, &w1);
            ct(cmd[2] == '2', h, w1);
        } else if (strcmp(cmd, "rnid") == 0) {
            unsigned char rsp[256];
            memset(rsp, 0, sizeof rsp);
            HBA_UINT32 size = sizeof rsp;
            parse_wwn(b, &w1);
            HBA_STATUS s = HBA_SendRNID(h, w1, PORT_WWN, rsp, &size);
            printf("ok %u %u ", (unsigned)s, (unsigned)size);
            hex(rsp, size <= sizeof rsp ? size : sizeof rsp);
        } else if (strcmp(cmd, "getmgmt") == 0 || strcmp(cmd, "setmgmt") == 0) {
            HBA_MGMTINFO mi;
            memset(&mi, 0, sizeof mi);
            HBA_STATUS s = HBA_GetRNIDMgmtInfo(h, &mi);
            if (cmd[0] == 's' && s == HBA_STATUS_OK) {
                const unsigned base = (unsigned)strtoul(b, NULL, 0);
                for (int k = 0; k < 16; ++k)
                    mi.IPAddress[k] = (HBA_UINT8)(base + k);
                s = HBA_SetRNIDMgmtInfo(h, &mi);
                if (s == HBA_STATUS_OK) {
                    memset(&mi, 0, sizeof mi);
                    s = HBA_GetRNIDMgmtInfo(h, &mi);
                }
            }
            printf("ok %u %x ", (unsigned)s, (unsigned)mi.unittype);
            hex(mi.IPAddress, sizeof mi.IPAddress);
        } else if (strcmp(cmd, "rls") == 0) {
            unsigned char rsp[64];
            memset(rsp, 0, sizeof rsp);
            HBA_UINT32 size = sizeof rsp;
            parse_wwn(b, &w1);
            parse_wwn(c, &w2);
            HBA_STATUS s = HBA_SendRLS(h, w1, w2, rsp, &size);
            printf("ok %u %u ", (unsigned)s, (unsigned)size);
            hex(rsp, 28);
        } else if (strcmp(cmd, "events") == 0) {
            HBA_EVENTINFO ev[64];
            memset(ev, 0, sizeof ev);
            HBA_UINT32 room = (HBA_UINT32)strtoul(b, NULL, 0);
            if (room > 64)
                room = 64;
            HBA_STATUS s = HBA_GetEventBuffer(h, ev, &room);
            printf("ok %u %u", (unsigned)s, (unsigned)room);
            for (HBA_UINT32 i = 0; i < room && i < 64; ++i)
                printf(" %x:%x", (unsigned)ev[i].EventCode,
                       (unsigned)ev[i].Event.RSCN_EventInfo.PortFcId);
        } else if (strcmp(cmd, "stubs") == 0) {
            parse_wwn(b, &w1);
            stubs(h, w1);
        } else {
            printf("err unknown command %s", cmd);
        }
        printf("\n");
    }
    return 0;
}
