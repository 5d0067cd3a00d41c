/* vtfc-hbalist: lists the adapters of every library registered with the
 * SNIA HBA API loader (/etc/hba.conf), through the loader alone: per
 * adapter its library, name, attributes, its port, the port's discovered
 * ports and its FCP target mapping.  A call a library does not serve is
 * shown as such and the listing goes on.
 *
 * Exit status: 0 listed (also when there is no adapter), 1 the loader
 * could not be loaded, 2 a wrong command line. */
#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Uses the status itself as the index into the table, so the names must stay in the order of the
   API's numeric codes, from 0 for OK to 30 for ERROR_TARGET_BUSY. A name inserted or dropped in
   the middle would mislabel each code after it. */
static const char *status_text(HBA_STATUS s)
{
    static const char *const names[] = {
        "OK", "ERROR", "ERROR_NOT_SUPPORTED", "ERROR_INVALID_HANDLE", "ERROR_ARG",
        "ERROR_ILLEGAL_WWN", "ERROR_ILLEGAL_INDEX", "ERROR_MORE_DATA", "ERROR_STALE_DATA",
        "SCSI_CHECK_CONDITION", "ERROR_BUSY", "ERROR_TRY_AGAIN", "ERROR_UNAVAILABLE",
        "ERROR_ELS_REJECT", "ERROR_INVALID_LUN", "ERROR_INCOMPATIBLE", "ERROR_AMBIGUOUS_WWN",
        "ERROR_LOCAL_BUS", "ERROR_LOCAL_TARGET", "ERROR_LOCAL_LUN", "ERROR_LOCAL_SCSIID_BOUND",
        "ERROR_TARGET_FCID", "ERROR_TARGET_NODE_WWN", "ERROR_TARGET_PORT_WWN",
        "ERROR_TARGET_LUN", "ERROR_TARGET_LUID", "ERROR_NO_SUCH_BINDING", "ERROR_NOT_A_TARGET",
        "ERROR_UNSUPPORTED_FC4", "ERROR_INCAPABLE", "ERROR_TARGET_BUSY"};
    /* HBA_STATUS is unsigned, so this one test bounds the index: 7 gives "ERROR_MORE_DATA", while
       31 and above fall through to the text below. */
    if (s < sizeof names / sizeof names[0])
        return names[s];
    return "unknown status";
}

/* Prints the label, then the eight bytes in stored order as two hex digits each; the colon goes
   before each byte but the first, so none trails. */
static void print_wwn(const char *label, const HBA_WWN *w)
{
    printf("%s", label);
    for (int i = 0; i < 8; ++i)
        printf("%s%02x", i ? ":" : "", w->wwn[i]);
    printf("\n");
}

/* A text field of `n` bytes, shown up to its NUL or its end. */
static void print_text(const char *label, const char *s, size_t n)
{
    /* The precision keeps printf inside the field: a text that fills all `n` bytes has no NUL to
       stop at. */
    printf("%s%.*s\n", label, (int)strnlen(s, n), s);
}

/* The number is printed beside the name so that a code outside the table can still be identified. */
static void print_failed(const char *indent, const char *what, HBA_STATUS s)
{
    printf("%s%s: %s (%u)\n", indent, what, status_text(s), (unsigned)s);
}

/* Serves both the adapter's own port and the ports discovered behind it; only the indent differs,
   four spaces for the first and six for the second. */
static void print_port(const char *indent, const HBA_PORTATTRIBUTES *p)
{
    char label[64];
    /* The helpers take a finished prefix, so indent and caption are joined here and the buffer is
       reused for each such field. */
    snprintf(label, sizeof label, "%sNodeWWN:          ", indent);
    print_wwn(label, &p->NodeWWN);
    snprintf(label, sizeof label, "%sPortWWN:          ", indent);
    print_wwn(label, &p->PortWWN);
    printf("%sPortFcId:         0x%06x\n", indent, (unsigned)p->PortFcId);
    printf("%sPortType:         %u\n", indent, (unsigned)p->PortType);
    printf("%sPortState:        %u\n", indent, (unsigned)p->PortState);
    printf("%sPortSpeed:        0x%x\n", indent, (unsigned)p->PortSpeed);
    printf("%sSupportedSpeed:   0x%x\n", indent, (unsigned)p->PortSupportedSpeed);
    printf("%sMaxFrameSize:     %u\n", indent, (unsigned)p->PortMaxFrameSize);
    snprintf(label, sizeof label, "%sOSDeviceName:     ", indent);
    print_text(label, p->OSDeviceName, sizeof p->OSDeviceName);
    snprintf(label, sizeof label, "%sFabricName:       ", indent);
    print_wwn(label, &p->FabricName);
    printf("%sDiscoveredPorts:  %u\n", indent, (unsigned)p->NumberofDiscoveredPorts);
}

/* Asks twice, first for the count and then for the entries, because the caller must supply the
   storage. `port` is the name of the local port whose mapping is wanted. */
static void print_mapping(HBA_HANDLE h, HBA_WWN port)
{
    /* First with room for none, to learn the count. */
    HBA_FCPTARGETMAPPINGV2 probe;
    memset(&probe, 0, sizeof probe);
    probe.NumberOfEntries = 0;
    HBA_STATUS s = HBA_GetFcpTargetMappingV2(h, port, &probe);
    /* ERROR_MORE_DATA is the expected answer when entries exist, since the probe offered no room;
       the count is then taken from the probe. */
    if (s != HBA_STATUS_OK && s != HBA_STATUS_ERROR_MORE_DATA) {
        print_failed("    ", "FCP target mapping", s);
        return;
    }
    HBA_UINT32 n = probe.NumberOfEntries;
    printf("    FCP target mapping: %u entries\n", (unsigned)n);
    /* Returning here also protects the size calculation below, where n - 1 would wrap around for
       zero. */
    if (n == 0)
        return;
    /* Limits the allocation to 1,048,576 entries whatever count the library reports. */
    if (n > 256 * 4096)
        n = 256 * 4096; /* no more can exist */
    /* The structure already contains one entry, so only n - 1 are added: for 3 entries, the
       structure plus two more. */
    const size_t size = sizeof(HBA_FCPTARGETMAPPINGV2) + (size_t)(n - 1) * sizeof(HBA_FCPSCSIENTRYV2);
    HBA_FCPTARGETMAPPINGV2 *m = calloc(1, size);
    if (m == NULL) {
        printf("    (no memory for %u entries)\n", (unsigned)n);
        return;
    }
    /* On input this field tells the library how many entries the buffer holds; calloc left it at
       0. */
    m->NumberOfEntries = n;
    s = HBA_GetFcpTargetMappingV2(h, port, m);
    /* ERROR_MORE_DATA counts as a failure this time, so a mapping that outgrew the buffer between
       the two calls is reported and not listed in part. */
    if (s != HBA_STATUS_OK) {
        print_failed("    ", "FCP target mapping", s);
        free(m);
        return;
    }
    /* The library has rewritten the count. Fewer entries than before shortens the listing, and a
       larger count must not carry the loop past the n allocated. */
    const HBA_UINT32 shown = m->NumberOfEntries < n ? m->NumberOfEntries : n;
    for (HBA_UINT32 i = 0; i < shown; ++i) {
        const HBA_FCPSCSIENTRYV2 *e = &m->entry[i];
        printf("      %.*s bus %u target %u lun %u -> fcid 0x%06x lun 0x%016llx port ",
               (int)strnlen(e->ScsiId.OSDeviceName, sizeof e->ScsiId.OSDeviceName),
               e->ScsiId.OSDeviceName, (unsigned)e->ScsiId.ScsiBusNumber,
               (unsigned)e->ScsiId.ScsiTargetNumber, (unsigned)e->ScsiId.ScsiOSLun,
               (unsigned)e->FcpId.FcId, (unsigned long long)e->FcpId.FcpLun);
        for (int b = 0; b < 8; ++b)
            printf("%s%02x", b ? ":" : "", e->FcpId.PortWWN.wwn[b]);
        printf("\n");
    }
    free(m);
}

/* Works from the index to the name and from the name to a handle, which the attribute, port and
   mapping calls need. Failure to get a name or a handle ends this adapter only; later failures are
   printed and the rest is still tried. */
static void list_adapter(HBA_UINT32 index)
{
    char name[256];
    memset(name, 0, sizeof name);
    HBA_STATUS s = HBA_GetAdapterName(index, name);
    if (s != HBA_STATUS_OK) {
        printf("adapter %u\n", (unsigned)index);
        print_failed("  ", "name", s);
        return;
    }
    printf("adapter %u: %s\n", (unsigned)index, name);
    HBA_LIBRARYATTRIBUTES lib;
    memset(&lib, 0, sizeof lib);
    /* This call returns a version number, not an HBA_STATUS, so here zero means no answer. */
    if (HBA_GetVendorLibraryAttributes(index, &lib) != 0)
        print_text("  library:            ", lib.LibPath, sizeof lib.LibPath);
    HBA_HANDLE h = HBA_OpenAdapter(name);
    if (h == HBA_HANDLE_INVALID) {
        printf("  (cannot be opened)\n");
        return;
    }
    HBA_ADAPTERATTRIBUTES a;
    memset(&a, 0, sizeof a);
    s = HBA_GetAdapterAttributes(h, &a);
    if (s == HBA_STATUS_OK) {
        print_text("  Manufacturer:       ", a.Manufacturer, sizeof a.Manufacturer);
        print_text("  SerialNumber:       ", a.SerialNumber, sizeof a.SerialNumber);
        print_text("  Model:              ", a.Model, sizeof a.Model);
        print_text("  ModelDescription:   ", a.ModelDescription, sizeof a.ModelDescription);
        print_wwn("  NodeWWN:            ", &a.NodeWWN);
        print_text("  NodeSymbolicName:   ", a.NodeSymbolicName, sizeof a.NodeSymbolicName);
        print_text("  HardwareVersion:    ", a.HardwareVersion, sizeof a.HardwareVersion);
        print_text("  DriverVersion:      ", a.DriverVersion, sizeof a.DriverVersion);
        print_text("  OptionROMVersion:   ", a.OptionROMVersion, sizeof a.OptionROMVersion);
        print_text("  FirmwareVersion:    ", a.FirmwareVersion, sizeof a.FirmwareVersion);
        printf("  VendorSpecificID:   %u\n", (unsigned)a.VendorSpecificID);
        printf("  NumberOfPorts:      %u\n", (unsigned)a.NumberOfPorts);
        print_text("  DriverName:         ", a.DriverName, sizeof a.DriverName);
    } else {
        print_failed("  ", "attributes", s);
    }
    /* `s` still holds the result of the adapter attributes. If they failed, the port count is
       unknown and port 0 alone is tried. */
    const HBA_UINT32 ports = s == HBA_STATUS_OK ? a.NumberOfPorts : 1;
    for (HBA_UINT32 p = 0; p < ports; ++p) {
        HBA_PORTATTRIBUTES pa;
        memset(&pa, 0, sizeof pa);
        s = HBA_GetAdapterPortAttributes(h, p, &pa);
        printf("  port %u\n", (unsigned)p);
        if (s != HBA_STATUS_OK) {
            print_failed("    ", "attributes", s);
            /* Without the attributes there is neither a discovered port count nor a port name for
               the mapping, so both are skipped. */
            continue;
        }
        print_port("    ", &pa);
        for (HBA_UINT32 d = 0; d < pa.NumberofDiscoveredPorts; ++d) {
            HBA_PORTATTRIBUTES dp;
            memset(&dp, 0, sizeof dp);
            s = HBA_GetDiscoveredPortAttributes(h, p, d, &dp);
            printf("    discovered port %u\n", (unsigned)d);
            if (s != HBA_STATUS_OK)
                print_failed("      ", "attributes", s);
            else
                print_port("      ", &dp);
        }
        print_mapping(h, pa.PortWWN);
    }
    /* No path returns between the successful open and this point, so the handle is closed once
       however many queries failed. */
    HBA_CloseAdapter(h);
}

static void usage(FILE *f)
{
    fprintf(f,
            "Usage: vtfc-hbalist [--help]\n"
            "\n"
            "Lists the adapters of every library registered in /etc/hba.conf, through\n"
            "the SNIA HBA API loader: each adapter's library, name and attributes, its\n"
            "port, the port's discovered ports and its FCP target mapping.\n"
            "\n"
            "Exit status: 0 listed (also when no adapter is found), 1 the loader could\n"
            "not be loaded, 2 a wrong command line.\n");
}

int main(int argc, char **argv)
{
    /* The first argument decides the outcome, as both branches return: "--help" followed by
       anything else still exits 0. */
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        fprintf(stderr, "vtfc-hbalist: unknown argument: %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    /* Must come before the other HBA calls, which the loader passes on to the libraries it loads
       here. */
    HBA_STATUS s = HBA_LoadLibrary();
    if (s != HBA_STATUS_OK) {
        fprintf(stderr, "vtfc-hbalist: the HBA API loader failed to load: %s (%u)\n",
                status_text(s), (unsigned)s);
        return 1;
    }
    const HBA_UINT32 n = HBA_GetNumberOfAdapters();
    printf("%u adapters\n", (unsigned)n);
    /* Failures inside an adapter are only printed and do not change the exit status. */
    for (HBA_UINT32 i = 0; i < n; ++i)
        list_adapter(i);
    HBA_FreeLibrary();
    return 0;
}
