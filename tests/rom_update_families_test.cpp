// Each family's firmware region updated through the call it is offered
// (the careful one, or the plain one on FIR1, FIR2, GINKGO1's FCOE_FW and
// HAZEL1), with and without DisableReset: what the driver is asked to do
// afterwards (a firmware restart, or only the notice that the flash
// versions changed, to both ports), and what the card then reports: the
// running firmware version from the node record, the flash version read
// again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_image.h"
#include "host_descriptions.h"
#include "hxapi.h"
#include "loaded_host.h"
#include "sleep_seam.h"
#include "vt_regions.h"

using namespace vtfctest;
namespace fi = vtfcsim::flashimg;

namespace {

constexpr uint64_t kPort0 = 10, kPort1 = 11;

std::string text_of(const void *p, size_t n) {
    std::string s(static_cast<const char *>(p), n);
    return s.substr(0, s.find('\0'));
}

class FirmwareRegionUpdate : public LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
    }
};

TEST_F(FirmwareRegionUpdate, EveryFamilyThroughItsCallWithTheRightRestart) {
    enum Call { careful, plain };
    struct Case {
        const char *family;
        uint32_t region;
        Call call;
        size_t restarts; // ports restarted without DisableReset (this one first)
    } cases[] = {
        {"ALDER2", INT_OPT_ROM_REGION_FW, careful, 0},
        {"ASPEN2", INT_OPT_ROM_REGION_FW, careful, 0},
        {"ACACIA1", INT_OPT_ROM_REGION_FW, careful, 0},
        {"BIRCH1", INT_OPT_ROM_REGION_FW, careful, 0},
        {"BIRCH2", INT_OPT_ROM_REGION_FW, careful, 0},
        {"CEDAR1", INT_OPT_ROM_REGION_FW, careful, 0},
        {"DOGWOOD1", INT_OPT_ROM_REGION_FW, careful, 0},
        // the careful call restarts an ELM1 only; FW restarts every port
        {"ELM1", INT_OPT_ROM_REGION_FW, careful, 2},
        {"ALDER2", INT_OPT_ROM_REGION_FW, plain, 0},
        {"BIRCH2", INT_OPT_ROM_REGION_FW, plain, 0},
        {"CEDAR1", INT_OPT_ROM_REGION_FW, plain, 2},
        {"DOGWOOD2", INT_OPT_ROM_REGION_FW, plain, 2},
        {"GINKGO1", INT_OPT_ROM_REGION_FCOE_FW, plain, 2},
        // the FIR firmware image restarts this port only
        {"FIR1", INT_OPT_ROM_REGION_FW_IMAGE, plain, 1},
        {"FIR2", INT_OPT_ROM_REGION_FW_IMAGE, plain, 1},
        {"HAZEL1", INT_OPT_ROM_REGION_FW_IMAGE, plain, 1},
    };
    uint8_t minor = 10;
    for (const Case &c : cases) {
        for (HX_UINT16 disable_reset : {HX_UINT16(0), HX_UINT16(1)}) {
            SCOPED_TRACE(std::string(c.family) + (c.call == careful ? " careful" : " plain") +
                         (disable_reset ? ", reset disabled" : ""));
            ASSERT_EQ(load(host_of(card(c.family, 2))), 0u);
            int dev = 0;
            ASSERT_EQ(HXOpenDevice(0, &dev), 0u);
            DEVICENODEPROPERTY before{};
            ASSERT_EQ(HXGetHbaDeviceNodeProperty(dev, &before), 0u);
            host->clear_requests();

            const fi::FwVersion v{9, ++minor, 3};
            bytes img = c.region == INT_OPT_ROM_REGION_FW_IMAGE
                            ? fi::build_fir_image(fi::FIR_SIG_FIRMWARE, v, 0x60000, minor)
                            : fi::build_alder_fw(v, minor);
            const HX_UINT32 got =
                c.call == careful
                    ? HXUpdateOptionRomEx(dev, disable_reset, img.data(), HX_UINT32(img.size()),
                                          c.region)
                    : HXUpdateOptionRomEx2(dev, disable_reset, img.data(), HX_UINT32(img.size()),
                                           c.region);
            ASSERT_EQ(got, 0u) << std::hex << got;

            const auto resets = requests_of("VT_RESET_FW");
            DEVICENODEPROPERTY after{};
            ASSERT_EQ(HXGetHbaDeviceNodeProperty(dev, &after), 0u);
            const std::string running = text_of(after.FirmwareVersion, sizeof after.FirmwareVersion);
            char want[16];
            std::snprintf(want, sizeof want, "9.%02u.03", unsigned(minor));
            if (disable_reset) {
                ASSERT_EQ(resets.size(), 2u) << "the versions notice to both ports";
                EXPECT_EQ(resets[0].host_no, kPort0);
                EXPECT_EQ(resets[1].host_no, kPort1);
                for (const auto &r : resets) EXPECT_EQ(r.fields.value("restart", ""), "flash_versions");
                EXPECT_EQ(running, text_of(before.FirmwareVersion, sizeof before.FirmwareVersion))
                    << "nothing restarted: the old firmware runs";
            } else if (c.restarts) {
                ASSERT_EQ(resets.size(), c.restarts);
                EXPECT_EQ(resets[0].host_no, kPort0);
                if (c.restarts > 1) {
                    EXPECT_EQ(resets[1].host_no, kPort1);
                }
                for (const auto &r : resets) EXPECT_EQ(r.fields.value("restart", ""), "fc_fw");
                EXPECT_EQ(running, want) << "the new firmware runs";
            } else {
                EXPECT_TRUE(resets.empty()) << "left to the caller";
                EXPECT_EQ(running, text_of(before.FirmwareVersion, sizeof before.FirmwareVersion));
            }
            if (disable_reset || c.restarts) {
                // The driver has read the flash again: its version of the
                // firmware in flash is the new one.
                EXPECT_EQ(after.BIFwVersion[0], 9);
                EXPECT_EQ(after.BIFwVersion[1], minor);
                EXPECT_EQ(after.BIFwVersion[2], 3);
            }
            unload();
        }
    }
}

} // namespace
