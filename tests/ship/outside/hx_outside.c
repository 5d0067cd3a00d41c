/* A program written outside the tree, built against the installed package
 * only (its headers and library), as a tool writer would: it prints the
 * library's version, the package version it was built against and the port
 * name of every adapter port.  Exit status 0 when every call succeeded. */
#include <hxapi.h>

#include <stdio.h>

#ifndef PACKAGE_VERSION
#error "built without the package version (PACKAGE_VERSION)"
#endif

int main(void)
{
    char text[32] = {0};
    HX_UINT32 number = HXGetVersion(text, sizeof text);
    printf("version %s 0x%08x\n", text, (unsigned)number);
    printf("package %s\n", PACKAGE_VERSION);

    HX_UINT32 count = HXGetNumberOfAdapters();
    printf("adapters %u\n", (unsigned)count);
    int failed = 0;
    for (HX_UINT32 i = 0; i < count; ++i) {
        int device = 0;
        HX_UINT32 rc = HXOpenDevice(i, &device);
        if (rc != HXPGT_NONE) {
            fprintf(stderr, "HXOpenDevice(%u): %s\n", (unsigned)i, HXGetErrorString(rc));
            failed = 1;
            continue;
        }
        DEVICEPORTPROPERTY port;
        rc = HXGetHbaDevicePortProperty(device, 0, &port);
        if (rc == HXPGT_NONE) {
            printf("port %u %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x\n", (unsigned)i, port.WWN[0],
                   port.WWN[1], port.WWN[2], port.WWN[3], port.WWN[4], port.WWN[5], port.WWN[6],
                   port.WWN[7]);
        } else {
            fprintf(stderr, "HXGetHbaDevicePortProperty(%u): %s\n", (unsigned)i,
                    HXGetErrorString(rc));
            failed = 1;
        }
        if (HXCloseDevice(device) != HXPGT_NONE)
            failed = 1;
    }
    return failed;
}
