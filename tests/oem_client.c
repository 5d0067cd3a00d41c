/*
 * kvxfc_client: what an OEM management agent does with the library.
 *
 *   kvxfc_client LIBRARY
 *
 * Opens LIBRARY with dlopen, finds KVXFC_RegisterLibrary and Kesto_Version
 * with dlsym and from then on calls only through the registered table:
 * load, enumerate, open by name, both adapter attribute calls, port and
 * discovered-port attributes, port QoS (a persistent set read back from
 * flash and from the driver, the switch), NPIV capability and registration
 * on a virtual port of a BIRCH adapter, an objective set, read, tuned and
 * read again, the counters and the list of virtual ports, INQUIRY, READ
 * CAPACITY and an unsupported opcode to the first discovered target,
 * close and free.  Each step prints one line "<step>: ..."; a step whose
 * outcome is not the expected one prints "FAIL: <step>: ..." and the exit
 * status is 1 (2 when the library cannot be used at all).
 */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvxfcapi.h"

/* Counted by check() and turned into the exit status at the end, so one failed step does not stop
   the later ones and a single run reports them together. */
static int failures;
/* Filled once by the registration in main; main and scsi() call the library through it, so nothing
   may use it before that step has passed. */
static KVXFC_EntryPoints t;

static void line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
}

/* Checks one step: prints "step: what" or "FAIL: step: what". */
static int check(int ok, const char *step, const char *fmt, ...)
{
    va_list ap;
    if (!ok) {
        /* Callers use the returned `ok` to leave main or skip an adapter where later steps depend
           on this one; elsewhere the result is ignored and the count alone records the failure. */
        ++failures;
        printf("FAIL: ");
    }
    printf("%s: ", step);
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    return ok;
}

/* Eight pairs of hex digits, seven colons and the NUL make 16 + 7 + 1 = 24 bytes, exactly the size
   of `out`. */
static void wwn_text(const HBA_WWN *w, char out[24])
{
    snprintf(out, 24, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w->wwn[0], w->wwn[1], w->wwn[2],
             w->wwn[3], w->wwn[4], w->wwn[5], w->wwn[6], w->wwn[7]);
}

static uint32_t be32(const uint8_t *p)
{
    /* The casts come before the shifts so that a first byte of 0x80 or more is not shifted into
       the sign bit of an int. Bytes 00 00 02 00 give 512. */
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* A port QoS record of one entry (destination port `dst`, tag 5), sealed:
 * its Length covers the whole record and the checksum makes it sum to 0. */
static void make_qos(uint8_t rec[48], const HBA_WWN *dst, uint8_t attributes)
{
    uint16_t sum = 0;
    memset(rec, 0, 48);
    memcpy(rec, "KQOS", 4);
    rec[4] = 1;
    /* The length of 48 is a 16-byte header plus one 32-byte entry. Growing the record means
       changing this, the entry count at byte 10 and the loop bound below together. */
    rec[6] = 48;
    rec[10] = 1;
    rec[12] = KV_QOS_CFG_ENTRY_SIZE;
    rec[14] = attributes;
    rec[16] = KV_QOS_FLAG_ENTRY_VALID | KV_QOS_FLAG_TAG_VALID | KV_QOS_FLAG_DWWN_VALID;
    rec[18] = 5;
    /* The entry starts at byte 16 and the port name 24 bytes into it, at 40, so its eight bytes
       end exactly at the record's end. */
    memcpy(rec + 16 + 24, dst->wwn, 8);
    /* Adds the record as 24 little-endian 16-bit words. The checksum bytes 8 and 9 are still zero
       here and so do not count; any change to the record after this point breaks the seal. */
    for (int i = 0; i < 24; ++i)
        sum = (uint16_t)(sum + (rec[2 * i] | (rec[2 * i + 1] << 8)));
    /* The negated sum brings the total back to 0 modulo 65536: a sum of 0x1234 gives 0xEDCC,
       stored as CC, ED. */
    sum = (uint16_t)(0u - sum);
    rec[8] = (uint8_t)sum;
    rec[9] = (uint8_t)(sum >> 8);
}

/* Serves the parameter, counter and list records alike, which begin with the same bytes. It sets
   nothing else, so call it after the memset, which would otherwise wipe it. */
static void npiv_header(void *rec)
{
    memcpy(rec, "KQVP", 4);
    ((uint8_t *)rec)[4] = 1;
    ((uint8_t *)rec)[5] = 0;
}

/* Sends one command through the table. `cdb_len` must fit FcpCdb, as the copy does not check it;
   the unused rest of the CDB stays zero. A null `data` goes with a `len` of 0 and leaves the read
   flag off. */
static HBA_STATUS scsi(HBA_HANDLE h, HBA_WWN target, const uint8_t *cdb, size_t cdb_len,
                       uint8_t *data, HBA_UINT32 len, FCP_RSP *rsp)
{
    FCP_CMD cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.FcpCntl[3] = data ? KV_FCP_CNTL_READ_DATA : 0;
    memcpy(cmd.FcpCdb, cdb, cdb_len);
    cmd.fcpDl = len;
    /* The handler takes the length by address, so it gets a copy; what it leaves there is not
       passed back to the caller. */
    HBA_UINT32 n = len;
    return t.SendScsiCommandHandler(h, target, &cmd, (char *)data, &n, rsp);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kvxfc_client LIBRARY\n");
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined functions here, so a missing dependency ends the
       run at once with a message instead of in the middle of a later step. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "kvxfc_client: %s\n", dlerror());
        return 2;
    }
    HBA_STATUS (*reg)(PKVXFC_ENTRYPOINTS) =
        (HBA_STATUS(*)(PKVXFC_ENTRYPOINTS))dlsym(lib, "KVXFC_RegisterLibrary");
    /* This symbol is data, not a function: dlsym gives the address of the text itself, so it is
       used without a further dereference. */
    const char *version = (const char *)dlsym(lib, "Kesto_Version");
    if (!reg || !version) {
        fprintf(stderr, "kvxfc_client: %s\n", dlerror());
        return 2;
    }
    line("version: %.80s", version);

    /* The table: every slot filled. */
    memset(&t, 0, sizeof t);
    HBA_STATUS st = reg(&t);
    /* Walks the table as a plain array of function pointers. The zeroed table makes an unfilled
       slot show up as NULL; the loop bound follows the header, but the expected 25 must be changed
       by hand when a slot is added. */
    int filled = 0;
    for (size_t i = 0; i < sizeof t / sizeof(void (*)(void)); ++i)
        filled += ((void (**)(void)) & t)[i] != NULL;
    if (!check(st == HBA_STATUS_OK && filled == 25, "register", "status %u, %d slots", st, filled))
        return 2;
    check(t.GetVersionHandler() == 2, "interface version", "%u", t.GetVersionHandler());
    st = t.LoadLibraryHandler();
    if (!check(st == HBA_STATUS_OK, "load", "status %u", st))
        return 2;

    /* Enumerate: names, and which port is which. */
    const HBA_UINT32 n = t.GetNumberOfAdaptersHandler();
    check(n >= 5, "adapters", "%u", n);
    /* Empty means not found yet; the first port that matches each role is kept. */
    char phys_name[256] = "", vport_name[256] = "";
    for (HBA_UINT32 i = 0; i < n; ++i) {
        char name[256];
        st = t.GetAdapterNameHandler(i, name);
        if (!check(st == HBA_STATUS_OK, "name", "%u %s", i, name))
            continue;
        HBA_HANDLE h = t.OpenAdapterHandler(name);
        if (!check(h != 0, "open", "%s handle %u", name, h))
            continue;
        KV_NPIV_QOS_CAP cap;
        memset(&cap, 0, sizeof cap);
        /* The capability query doubles as a probe: its success marks a virtual port of a BIRCH
           adapter. A refusal is an ordinary answer here and is not counted as a failure. */
        const int virtual_birch = t.NpivQosGetCapHandler(h, &cap) == HBA_STATUS_OK;
        /* 15 is the length of the prefix, so the port number after it does not matter. Virtual
           ports carry the same prefix, which is why the probe's answer is needed as well. */
        if (!phys_name[0] && strncmp(name, "vantrel-VT2562-", 15) == 0 && !virtual_birch)
            strcpy(phys_name, name);
        if (!vport_name[0] && virtual_birch)
            strcpy(vport_name, name);
        /* Closed again because the two chosen ports are reopened by name below and then stay open
           until the end. */
        t.CloseAdapterHandler(h);
    }
    if (!check(phys_name[0] && vport_name[0], "ports", "physical %s, virtual %s", phys_name,
               vport_name))
        return 1;

    const HBA_HANDLE ph = t.OpenAdapterHandler(phys_name);
    const HBA_HANDLE vh = t.OpenAdapterHandler(vport_name);
    check(ph != 0 && vh != 0 && ph != vh, "open by name", "%s %u, %s %u", phys_name, ph,
          vport_name, vh);

    /* Adapter attributes, both calls. */
    KVXFC_ADAPTERATTRIBUTES a1, a2;
    /* Both records start from zero so that padding neither call writes cannot make the memcmp
       below report a difference. */
    memset(&a1, 0, sizeof a1);
    memset(&a2, 0, sizeof a2);
    HBA_STATUS s1 = t.GetAdapterAttributesHandler(ph, &a1);
    HBA_STATUS s2 = t.GetAdapterAttributes2Handler(ph, &a2);
    check(s1 == HBA_STATUS_OK && s2 == HBA_STATUS_OK && memcmp(&a1, &a2, sizeof a1) == 0,
          "adapter attributes", "model %s serial %s driver %s ports %u, both calls %s", a1.Model,
          a1.SerialNumber, a1.DriverName, a1.NumberOfPorts,
          memcmp(&a1, &a2, sizeof a1) == 0 ? "identical" : "differ");
    /* VendorSpecificID carries two IDs: 0x12347A17 would be device 0x1234 of vendor 0x7A17. */
    check((a1.VendorSpecificID & 0xFFFF) == 0x7A17, "pci identity",
          "vendor 0x%04x device 0x%04x subsystem 0x%08x bus 0x%02x devfunc 0x%02x domain 0x%02x",
          a1.VendorSpecificID & 0xFFFF, a1.VendorSpecificID >> 16, a1.SubsystemID, a1.BusID,
          a1.DevFuncID, a1.DomainID);
    KVXFC_ADAPTERATTRIBUTES va;
    memset(&va, 0, sizeof va);
    /* Comparing with `a1` holds only if the virtual port found belongs to the physical port found.
       The NPIV steps below, which name the virtual port through the physical handle, need the same
       pairing. */
    st = t.GetAdapterAttributesHandler(vh, &va);
    check(st == HBA_STATUS_OK && va.SubsystemID == a1.SubsystemID && va.BusID == a1.BusID &&
              va.DevFuncID == a1.DevFuncID,
          "virtual port pci identity", "bus 0x%02x devfunc 0x%02x (its physical function's)",
          va.BusID, va.DevFuncID);

    /* Port and discovered-port attributes. */
    KVXFC_PORTATTRIBUTES pa, vpa, da;
    char w1[24], w2[24];
    st = t.GetAdapterPortAttributesHandler(ph, 0, &pa);
    wwn_text(&pa.PortWWN, w1);
    check(st == HBA_STATUS_OK && pa.NumberofDiscoveredPorts >= 1, "port attributes",
          "wwpn %s %s speed 0x%x discovered %u", w1, pa.OSDeviceName, pa.PortSpeed,
          pa.NumberofDiscoveredPorts);
    st = t.GetAdapterPortAttributesHandler(vh, 0, &vpa);
    wwn_text(&vpa.PortWWN, w2);
    check(st == HBA_STATUS_OK, "virtual port attributes", "wwpn %s", w2);
    st = t.GetDiscoveredPortAttributesHandler(ph, 0, 0, &da);
    wwn_text(&da.PortWWN, w1);
    check(st == HBA_STATUS_OK, "discovered port", "0 wwpn %s", w1);
    /* Kept by value, since the QoS record and the SCSI commands below both address this port. */
    const HBA_WWN target = da.PortWWN;

    /* Port QoS: persistent set, read back from flash and from the driver. */
    uint8_t rec[48], back[48];
    make_qos(rec, &target, KV_QOS_ATTR_ENABLE | KV_QOS_ATTR_PERSIST);
    st = t.QosSetConfigHandler(ph, sizeof rec, (KV_QOS_CONFIG *)rec);
    check(st == HBA_STATUS_OK, "qos set persistent", "status %u", st);
    memset(back, 0, sizeof back);
    memcpy(back, "KQOS", 4);
    /* Byte 14 holds the attributes, and in a read they choose the source: with the persist bit the
       record comes from flash, without it, as in the second read, from the driver. */
    back[14] = KV_QOS_ATTR_PERSIST;
    st = t.QosGetConfigHandler(ph, sizeof back, (KV_QOS_CONFIG *)back);
    check(st == HBA_STATUS_OK && memcmp(back, rec, sizeof rec) == 0, "qos read from flash",
          "status %u, %s", st, memcmp(back, rec, sizeof rec) == 0 ? "the record set" : "differs");
    /* Cleared so that the record just read from flash cannot pass for the driver's answer. */
    memset(back, 0, sizeof back);
    memcpy(back, "KQOS", 4);
    st = t.QosGetConfigHandler(ph, sizeof back, (KV_QOS_CONFIG *)back);
    check(st == HBA_STATUS_OK && memcmp(back, rec, sizeof rec) == 0, "qos read from driver",
          "status %u, %s", st, memcmp(back, rec, sizeof rec) == 0 ? "the record set" : "differs");
    s1 = t.QosEnableHandler(ph);
    s2 = t.QosDisableHandler(ph);
    check(s1 == HBA_STATUS_OK && s2 == HBA_STATUS_OK, "qos switch", "on %u, off %u", s1, s2);
    st = t.QosEnableHandler(vh);
    check(st == HBA_STATUS_ERROR_ARG, "qos on a virtual port", "status %u (refused)", st);

    /* NPIV QoS. */
    KV_NPIV_QOS_CAP cap;
    memset(&cap, 0, sizeof cap);
    st = t.NpivQosGetCapHandler(vh, &cap);
    check(st == HBA_STATUS_OK && cap.NumOfCap == 1 && cap.Cap[0] == VT_NPIV_CAP_QUANT_BW_ONLY,
          "npiv capability", "status %u, %u capability, 0x%x", st, cap.NumOfCap, cap.Cap[0]);
    KV_NPIV_QOS_PROP prop;
    memset(&prop, 0, sizeof prop);
    /* The IDs reported for the virtual port must match those the adapter attributes gave for the
       physical port. */
    st = t.NpivQosCompRegisterHandler(vh, &prop);
    check(st == HBA_STATUS_OK && prop.CompType == CNTLR_CLASS_FIBRE_CHANNEL &&
              prop.VendorId == (a1.VendorSpecificID & 0xFFFF) &&
              prop.DeviceId == (a1.VendorSpecificID >> 16),
          "npiv registration", "status %u, type %u vendor 0x%04x device 0x%04x", st,
          prop.CompType, prop.VendorId, prop.DeviceId);

    KV_NPIV_QOS_PARAM p;
    memset(&p, 0, sizeof p);
    npiv_header(&p);
    /* Capability and registration took the virtual port's handle; setting, reading and tuning go
       through the physical port's handle and pick the virtual port by these two names. */
    p.WWPN = vpa.PortWWN;
    p.WWNN = vpa.NodeWWN;
    p.SloType = VT_NPIV_QOS_TYPE_BW;
    p.SloValue = 40;
    st = t.NpivSetQosHandler(ph, &p);
    check(st == HBA_STATUS_OK, "npiv set", "bandwidth 40: status %u", st);
    KV_NPIV_QOS_PARAM g;
    /* Type and value start at 0, so the 40 checked below has to come from the library. */
    memset(&g, 0, sizeof g);
    npiv_header(&g);
    g.WWPN = vpa.PortWWN;
    g.WWNN = vpa.NodeWWN;
    st = t.NpivGetQosHandler(ph, &g);
    check(st == HBA_STATUS_OK && g.SloType == VT_NPIV_QOS_TYPE_BW && g.SloValue == 40,
          "npiv get", "type %u value %u", g.SloType, g.SloValue);
    p.SloValue = 75;
    st = t.NpivQosTuneSloHandler(ph, &p);
    /* Cleared so that a read that changes nothing cannot pass; the names from the first read stay
       in place and address the same port. */
    g.SloValue = 0;
    HBA_STATUS s3 = t.NpivGetQosHandler(ph, &g);
    check(st == HBA_STATUS_OK && s3 == HBA_STATUS_OK && g.SloValue == 75, "npiv tune",
          "value %u", g.SloValue);
    KV_NPIV_QOS_PERF perf;
    memset(&perf, 0, sizeof perf);
    npiv_header(&perf);
    perf.WWPN = vpa.PortWWN;
    perf.WWNN = vpa.NodeWWN;
    st = t.NpivQosGetPerfHandler(ph, &perf);
    /* The counters depend on the traffic so far, so they are printed and just the status is
       checked. */
    check(st == HBA_STATUS_OK, "npiv performance", "in %llu MB out %llu MB",
          (unsigned long long)perf.InputMegaBytes, (unsigned long long)perf.OutputMegaBytes);
    /* Room for an eight-byte header and four entries; a fifth would not fit, so this 4 and the
       NumOfEntries below must stay equal. */
    uint8_t listmem[8 + 4 * sizeof(KV_NPIV_QOS_VP)];
    KV_NPIV_QOS_LIST *list = (KV_NPIV_QOS_LIST *)(void *)listmem;
    memset(listmem, 0, sizeof listmem);
    npiv_header(list);
    /* On the way in this is the number of entries there is room for; after the call it is read as
       the number found. */
    list->NumOfEntries = 4;
    st = t.NpivQosGetListHandler(ph, list);
    wwn_text(&list->Vp[0].WWPN, w1);
    check(st == HBA_STATUS_OK && list->NumOfEntries >= 1 &&
              memcmp(list->Vp[0].WWPN.wwn, vpa.PortWWN.wwn, 8) == 0,
          "npiv list", "%u virtual port(s), first %s", list->NumOfEntries, w1);
    s1 = t.NpivEnableQosHandler(ph);
    s2 = t.NpivDisableQosHandler(ph);
    check(s1 == HBA_STATUS_OK && s2 == HBA_STATUS_OK, "npiv switch", "on %u, off %u", s1, s2);

    /* SCSI commands to the first discovered target. */
    FCP_RSP rsp;
    uint8_t inq[36];
    /* Byte 4 is the allocation length, 36, which just covers the standard data: vendor at 8,
       product at 16 and revision at 32. These texts have no NUL, hence the precisions in the
       format. */
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, sizeof inq, 0};
    memset(inq, 0, sizeof inq);
    st = scsi(ph, target, inquiry, sizeof inquiry, inq, sizeof inq, &rsp);
    check(st == HBA_STATUS_OK && rsp.rspStatus[3] == 0, "inquiry", "%.8s %.16s %.4s", inq + 8,
          inq + 16, inq + 32);
    uint8_t cap10[8];
    const uint8_t readcap[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memset(cap10, 0, sizeof cap10);
    st = scsi(ph, target, readcap, sizeof readcap, cap10, sizeof cap10, &rsp);
    /* The answer is two big-endian words, the last block's address and the block size. The buffer
       was zeroed, so a block size other than 0 shows that data arrived. */
    check(st == HBA_STATUS_OK && be32(cap10 + 4) != 0, "read capacity",
          "last block %u, block size %u", be32(cap10), be32(cap10 + 4));
    const uint8_t unknown[6] = {0xC7, 0, 0, 0, 0, 0};
    st = scsi(ph, target, unknown, sizeof unknown, NULL, 0, &rsp);
    /* The call itself succeeds, because the target did answer; its refusal is in the response:
       CHECK CONDITION (0x02) with sense key 5, ILLEGAL REQUEST, and code 0x20, invalid operation
       code. Sense data of 14 bytes or more guarantees that byte 12 is present. */
    check(st == HBA_STATUS_OK && rsp.rspStatus[3] == 0x02 &&
              rsp.rspStatus[2] == KV_FCP_SNS_LEN_VALID && rsp.rspSenseLen >= 14 &&
              (rsp.snsInfo[2] & 0x0F) == 0x05 && rsp.snsInfo[12] == 0x20,
          "unsupported opcode",
          "status 0x%02x flags 0x%02x sense %u bytes, key 0x%x asc 0x%02x", rsp.rspStatus[3],
          rsp.rspStatus[2], rsp.rspSenseLen, rsp.snsInfo[2] & 0x0F, rsp.snsInfo[12]);

    t.CloseAdapterHandler(vh);
    t.CloseAdapterHandler(ph);
    KVXFC_ADAPTERATTRIBUTES closed;
    st = t.GetAdapterAttributesHandler(ph, &closed);
    check(st == HBA_STATUS_ERROR_INVALID_HANDLE, "close", "handle %u now stale (%u)", ph, st);
    st = t.FreeLibraryHandler();
    check(st == HBA_STATUS_OK, "free", "status %u", st);
    /* The table's pointers lead into the library, so no call through `t` may follow; the failure
       count is the client's own and can still be read. */
    dlclose(lib);
    line("%s", failures ? "result: failed" : "result: ok");
    return failures ? 1 : 0;
}
