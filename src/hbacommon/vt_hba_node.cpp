// The adapter attributes of the HBA API from a node record, and the VPD
// fields they carry.

#include "vt_hba_node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_regions.h"
#include "vt_vpd.h"

namespace {

/* Copies the text `src` of at most `n` bytes into `dst` as it is: up to
 * and including its NUL, or `n` bytes when it has none.  Bytes of `dst`
 * after the copy are not written.  True when a NUL was copied. */
bool copy_text(char *dst, const char *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i] != '\0'; ++i)
        dst[i] = src[i];
    if (i == n)
        return false;
    dst[i] = '\0';
    return true;
}

/* True when the `n` bytes at `s` hold a NUL. */
bool has_nul(const char *s, size_t n) { return std::memchr(s, '\0', n) != nullptr; }

/* The port's own VPD, as it is read for every other purpose in the
 * library: its flash region on the families that keep it in flash (the
 * region of the port's PCI function), else through the driver.  The image
 * and the number of bytes read, or null (the reason logged). */
struct vpd_image {
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
};

vpd_image read_vpd(const char *fn, vt_priv_db *pdb)
{
    const uint32_t h = pdb->apihandle;
    vpd_image img;
    uint64_t st = 0;
    if (vtfcapi_is_flash_vpd(pdb)) {
        const uint32_t region = vtfcapi_vpd_region(pdb);
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
            vt_err(fn, "(%u): No such Region=%u", h, region);
            return {};
        }
        uint8_t *buf = static_cast<uint8_t *>(std::calloc(1, size));
        if (buf == nullptr) {
            vt_err(fn, "(%u): mem alloc failed before read flash.", h);
            return {};
        }
        st = vt_retry_busy([&] { return vtfcapi_read_flash(pdb, buf, size, start); });
        img = {buf, size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size)};
    } else {
        uint8_t *buf = static_cast<uint8_t *>(std::calloc(1, VT_VPD_SIZE));
        if (buf == nullptr) {
            vt_err(fn, "(%u): mem alloc failed before get vpd.", h);
            return {};
        }
        uint32_t got = VT_VPD_SIZE;
        st = vt_retry_busy([&] {
            got = VT_VPD_SIZE;
            return vtfcapi_get_vpd(pdb, buf, &got);
        });
        // The walk stays inside what the driver delivered.
        img = {buf, got < VT_VPD_SIZE ? got : VT_VPD_SIZE};
    }
    if (st != 0) {
        vt_err(fn, "(%u): vmkMgmt failed. stat=%u", h, st);
        std::free(img.bytes);
        return {};
    }
    return img;
}

} // namespace

void vtfccapi_copy_hbanode_attributes(vt_priv_db *pdb, vt_hba_node *node,
                                      HBA_ADAPTERATTRIBUTES *attrs)
{
    const char *fn = __func__;
    // The node's texts are 128-byte fields that need not end with a NUL:
    // none is read past its field.
    constexpr int kText = static_cast<int>(sizeof(node->model));

    // As the driver has it: 64 bytes with no NUL when the text is longer.
    copy_text(attrs->Manufacturer, node->manufacturer, sizeof(attrs->Manufacturer));
    // The serial number is limited to 31 characters and its NUL.
    const char *serial = pdb->hw_info != nullptr ? pdb->hw_info->serial_num : "";
    constexpr size_t kSerialRoom = 32;
    char cut[kSerialRoom];
    std::snprintf(cut, sizeof cut, "%.31s", serial);
    std::memcpy(attrs->SerialNumber, cut, std::strlen(cut) + 1);
    // The model's 128 bytes; a NUL after them when they have none, so that
    // the field ends inside itself.
    if (!copy_text(attrs->Model, node->model, sizeof(node->model)))
        attrs->Model[sizeof(node->model)] = '\0';
    std::snprintf(attrs->ModelDescription, sizeof(attrs->ModelDescription), "Vantrel %.*s",
                  kText, node->model);
    std::memcpy(attrs->NodeWWN.wwn, pdb->wwnn, sizeof(attrs->NodeWWN.wwn));
    std::snprintf(attrs->NodeSymbolicName, sizeof(attrs->NodeSymbolicName), "%.*s HBA Driver",
                  kText, node->model);
    std::memset(attrs->HardwareVersion, 0, sizeof(attrs->HardwareVersion));

    vpd_image vpd = read_vpd(fn, pdb);
    if (vpd.bytes != nullptr) {
        const bool ec = IS_ELM1(pdb) || IS_FIR1(pdb) || IS_FIR2(pdb) || IS_GINKGO1(pdb) ||
                        IS_HAZEL1(pdb) || IS_CEDAR1(pdb) || IS_DOGWOOD1(pdb) ||
                        IS_DOGWOOD2(pdb) || IS_DOGWOOD3(pdb);
        // At most 255 bytes: the last byte of the cleared field stays NUL.
        vtfcapi_get_field_from_vpd_n(vpd.bytes, vpd.size, ec ? "EC" : "MN", 2,
                                     attrs->HardwareVersion, 255);
        if (IS_CEDAR1(pdb) || IS_DOGWOOD1(pdb) || IS_DOGWOOD2(pdb) || IS_DOGWOOD3(pdb) ||
            IS_GINKGO1(pdb)) {
            const char id_tag[1] = {static_cast<char>(VPD_TAG_ID_STRING)};
            vtfcapi_get_field_from_vpd_n(vpd.bytes, vpd.size, id_tag, 1,
                                         attrs->ModelDescription, 255);
            // The look-up leaves an identifier of 255 characters or more
            // unterminated: the field's last byte ends it.
            if (!has_nul(attrs->ModelDescription, 255))
                attrs->ModelDescription[255] = '\0';
        }
        std::free(vpd.bytes);
    }

    std::snprintf(attrs->DriverVersion, sizeof(attrs->DriverVersion), "v.%.*s", kText,
                  node->driver_version);
    std::snprintf(attrs->OptionROMVersion, sizeof(attrs->OptionROMVersion), "v.%.*s", kText,
                  node->running_bootcode_version);
    std::snprintf(attrs->FirmwareVersion, sizeof(attrs->FirmwareVersion), "v.%.*s", kText,
                  node->running_fw_version);
    attrs->VendorSpecificID = 0;
    attrs->NumberOfPorts = 1;
    std::snprintf(attrs->DriverName, 16, "%s", "vtnativefc");
}
