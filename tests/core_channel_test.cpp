// The management channel refuses a record whose size is not the one its
// callback id takes: such a call returns VMK_BAD_PARAM and nothing reaches
// the driver, which would otherwise move the catalogue's size in and out of
// a record that is not that size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "loaded_host.h"
#include "vt_channel.h"
#include "vtfcsim/host.h"
#include "vtnativefc_mgmt.h"

namespace {

// The channel open on the demo host, without a library load.
class ChannelInvoke : public vtfctest::LoadedHost {
protected:
    void SetUp() override
    {
        use(vtfcsim::Host::demo());
        ASSERT_EQ(vtfcapi_channel_open(), 0);
        ASSERT_EQ(vt_cna_callbacks_supported, 1);
        host->clear_requests();
    }
};

struct Catalogue {
    vt_sig sig;
    uint64_t first;
    uint64_t count;
    const char *name;
};

const Catalogue kCatalogues[] = {
    {vt_sig::fc, VT_GET_HBA_CNT, VT_NUM_CALLBACKS, "vtnativefc"},
    {vt_sig::cna, VT_QUERY_CNA_PORT, VT_NUM_CNA_CALLBACKS, "vtnativefc_cna"},
};

TEST_F(ChannelInvoke, EveryCallbackRefusesARecordOfAnotherSizeAndSendsNothing)
{
    constexpr uint8_t kFill = 0xA5;
    for (const Catalogue &cat : kCatalogues) {
        for (uint64_t id = cat.first; id < cat.first + cat.count; ++id) {
            const uint32_t size = vtfcapi_callback_size(cat.sig, id);
            ASSERT_GT(size, 0u) << cat.name << " id " << id;
            for (const uint32_t wrong : {size - 1, size + 1, 0u}) {
                SCOPED_TRACE(::testing::Message() << cat.name << " id " << id << " record of "
                                                  << wrong << " bytes, the callback takes "
                                                  << size);
                std::vector<uint8_t> rec(size + 1, kFill);
                EXPECT_EQ(vtfcapi_invoke(cat.sig, id, rec.data(), wrong), VMK_BAD_PARAM);
                EXPECT_EQ(rec, std::vector<uint8_t>(size + 1, kFill)) << "record written";
            }
        }
    }
    expect_requests({}); // nothing reached the driver
}

TEST_F(ChannelInvoke, TypedRecordIsCheckedByItsTypeAgainstTheId)
{
    // Another callback's record, one of each signature.
    vt_hba_port_cb port{};
    EXPECT_EQ(vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_NODE, &port), VMK_BAD_PARAM);
    vt_hba_node_cb node{};
    EXPECT_EQ(vtfcapi_invoke(vt_sig::cna, VT_QUERY_CNA_PORT, &node), VMK_BAD_PARAM);
    expect_requests({});

    // The right record goes through, once.
    vt_hba_cnt_cb cnt{};
    EXPECT_EQ(vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_CNT, &cnt), VMK_OK);
    EXPECT_EQ(cnt.status, static_cast<uint32_t>(EXT_STATUS_OK));
    EXPECT_GT(cnt.hba_cnt, 0u);
    expect_requests({{"VT_GET_HBA_CNT"}});
}

} // namespace
