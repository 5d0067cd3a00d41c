// The port lookups (by instance, handle, record, adapter name and the
// parent of a virtual port) on a 1024-port host, half of them NPIV virtual
// ports, against a reference walk of the port list written here: the first
// record in list order that the lookup's rule accepts.  Ports are opened in
// order, out of order, twice, with an instance that is not their own, and
// closed again, and every lookup is checked against the walk after each
// change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loaded_host.h"
#include "vt_ports.h"

namespace {

using nlohmann::json;

// `ports` instances: dual-port ALDER2 cards (no layout table to read at
// load) for the first half, virtual ports spread over them for the second.
json ports_host(unsigned ports)
{
    const unsigned phys = ports / 2;
    json adapters = json::array(), vps = json::array();
    unsigned host_no = 1;
    std::vector<unsigned> phys_hosts;
    for (unsigned c = 0; c < phys / 2; ++c) {
        json p = json::array();
        for (unsigned f = 0; f < 2; ++f) {
            phys_hosts.push_back(host_no);
            p.push_back({{"function", f}, {"host_no", host_no++}});
        }
        adapters.push_back({{"family", "ALDER2"},
                            {"pci", {{"domain", c / 200}, {"bus", 4 + c % 200}, {"device", 0}}},
                            {"ports", p}});
    }
    for (unsigned v = 0; v < ports - phys; ++v) {
        char wwn[2][32];
        for (int k = 0; k < 2; ++k)
            std::snprintf(wwn[k], sizeof wwn[k], "2%d:00:00:1b:7a:18:%02x:%02x", k, (v >> 8) & 0xFF,
                          v & 0xFF);
        // Parents taken in steps of three, so that a parent's virtual port
        // lies far from it in the list.
        vps.push_back({{"parent_host_no", phys_hosts[(v * 3) % phys_hosts.size()]},
                       {"host_no", host_no++},
                       {"wwnn", wwn[0]},
                       {"wwpn", wwn[1]}});
    }
    return {{"adapters", adapters}, {"vports", vps}};
}

std::vector<vt_priv_db *> walk()
{
    std::vector<vt_priv_db *> v;
    for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p)) v.push_back(p);
    return v;
}

vt_priv_db *ref_by_instance(const std::vector<vt_priv_db *> &all, uint32_t i)
{
    return i < all.size() ? all[i] : nullptr;
}

vt_priv_db *ref_by_handle(const std::vector<vt_priv_db *> &all, uint32_t h)
{
    if (h == 0) return nullptr;
    for (vt_priv_db *p : all)
        if (p->apihandle == h) return p;
    return nullptr;
}

uint32_t ref_instance_of(const std::vector<vt_priv_db *> &all, const vt_priv_db *pdb)
{
    uint32_t i = 0;
    for (const vt_priv_db *p : all) {
        if (p == pdb) break;
        ++i;
    }
    return i;
}

vt_priv_db *ref_by_name(const std::vector<vt_priv_db *> &all, const std::string &name)
{
    char buf[256];
    int index = 0;
    for (vt_priv_db *p : all) {
        if (p->hw_info != nullptr) {
            std::snprintf(buf, sizeof buf, "vantrel-%.*s-%d", int(sizeof p->hw_info->model),
                          p->hw_info->model, index);
            if (name == buf) return p;
        }
        ++index;
    }
    return nullptr;
}

vt_priv_db *ref_phy(const std::vector<vt_priv_db *> &all, const vt_hba_chip &chip)
{
    for (vt_priv_db *p : all) {
        if (p->interface_type != EXT_DEF_FC_INTF_TYPE || p->hw_info == nullptr) continue;
        const vt_hw_info *hw = p->hw_info;
        if (hw->pci_domain_num == chip.pci_domain_num && hw->pci_bus_num == chip.pci_bus_num &&
            hw->pci_dev_num == ((chip.pci_dev_func >> 3) & 0x1F) &&
            hw->pci_func_num == (chip.pci_dev_func & 0x7))
            return p;
    }
    return nullptr;
}

vt_hba_chip chip_at(uint16_t domain, uint16_t bus, uint16_t dev, uint16_t func)
{
    vt_hba_chip c{};
    c.pci_domain_num = domain;
    c.pci_bus_num = bus;
    c.pci_dev_func = uint16_t((dev << 3) | func);
    return c;
}

class LookupIndex : public vtfctest::LoadedHost {
protected:
    void SetUp() override
    {
        ASSERT_EQ(load(ports_host(1024)), 0u);
        all = walk();
        ASSERT_EQ(all.size(), 1024u);
    }

    // Every lookup against the walk, for every port and the values around.
    void check_all(const std::string &when)
    {
        SCOPED_TRACE(when);
        const uint32_t n = uint32_t(all.size());
        const uint32_t odd[] = {n, n + 1, n + 2, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(vtfcapi_get_pdb_from_user_instance(i), ref_by_instance(all, i)) << i;
        for (uint32_t i : odd)
            EXPECT_EQ(vtfcapi_get_pdb_from_user_instance(i), nullptr) << i;

        for (uint32_t h = 0; h <= n + 2; ++h)
            ASSERT_EQ(vtfcapi_get_pdb_from_user_handle(h), ref_by_handle(all, h)) << h;
        for (uint32_t h : odd)
            EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(h), ref_by_handle(all, h)) << h;

        for (const vt_priv_db *p : all) {
            uint32_t inst = 0xDEAD;
            ASSERT_EQ(vtfcapi_get_instance_from_pdb(p, &inst), 0u);
            ASSERT_EQ(inst, ref_instance_of(all, p));
        }
        vt_priv_db stranger{};
        for (const vt_priv_db *p : {static_cast<const vt_priv_db *>(&stranger),
                                    static_cast<const vt_priv_db *>(nullptr)}) {
            uint32_t inst = 0xDEAD;
            ASSERT_EQ(vtfcapi_get_instance_from_pdb(p, &inst), 0u);
            EXPECT_EQ(inst, ref_instance_of(all, p));
        }
    }

    std::vector<vt_priv_db *> all;
};

TEST_F(LookupIndex, InstanceHandleAndRecordAgreeWithTheWalk)
{
    check_all("after load");

    uint32_t h = 0;
    // In order, the first and the last, and some in between.
    for (uint32_t i : {0u, 1u, 2u, 511u, 512u, 513u, 1022u, 1023u, 700u, 37u})
        ASSERT_EQ(vtfcapi_open_adapter(all[i], i, &h), 0u);
    check_all("opened in and out of order");

    // Opened twice, and closed once: still open.
    ASSERT_EQ(vtfcapi_open_adapter(all[700], 700, &h), 0u);
    ASSERT_EQ(vtfcapi_close_adapter(all[700]), 0u);
    check_all("opened twice, closed once");

    // A record opened with an instance that is not its own: its handle is
    // that instance's + 1, and it comes before the record whose own handle
    // that is (the walk finds the first).
    ASSERT_EQ(vtfcapi_open_adapter(all[5], 900, &h), 0u);
    EXPECT_EQ(h, 901u);
    ASSERT_EQ(vtfcapi_open_adapter(all[900], 900, &h), 0u);
    check_all("two records with one handle");
    ASSERT_EQ(vtfcapi_close_adapter(all[5]), 0u);
    check_all("the one opened under another instance closed");
    // And one that comes after the record whose handle it takes.
    ASSERT_EQ(vtfcapi_open_adapter(all[1000], 3, &h), 0u);
    check_all("a later record with an earlier record's handle");
    // Reopened under its own instance: its handle changes to its own.
    ASSERT_EQ(vtfcapi_open_adapter(all[1000], 1000, &h), 0u);
    check_all("reopened under its own instance");

    for (uint32_t i : {0u, 1u, 2u, 511u, 512u, 513u, 1022u, 1023u, 700u, 37u, 900u})
        ASSERT_EQ(vtfcapi_close_adapter(all[i]), 0u);
    ASSERT_EQ(vtfcapi_close_adapter(all[700]), 0u);
    ASSERT_EQ(vtfcapi_close_adapter(all[1000]), 0u);
    ASSERT_EQ(vtfcapi_close_adapter(all[1000]), 0u);
    check_all("all closed");
    EXPECT_EQ(vtfcapi_get_open_adapter_count(), 0u);
}

TEST_F(LookupIndex, NamesAgreeWithTheWalk)
{
    std::vector<std::string> names;
    char buf[256];
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_NE(all[i]->hw_info, nullptr);
        const std::string model = all[i]->hw_info->model;
        std::snprintf(buf, sizeof buf, "vantrel-%s-%zu", model.c_str(), i);
        names.push_back(buf);
        // Near misses: another index, leading zeros, a sign, letter case,
        // nothing after the dash, the name cut short, trailing characters.
        names.push_back("vantrel-" + model + "-" + std::to_string(i + 1));
        names.push_back("vantrel-" + model + "-0" + std::to_string(i));
        names.push_back("vantrel-" + model + "-+" + std::to_string(i));
        names.push_back("Vantrel-" + model + "-" + std::to_string(i));
        names.push_back("vantrel-" + model + "-");
        names.push_back(std::string(buf).substr(0, std::strlen(buf) - 1));
        names.push_back(std::string(buf) + " ");
        names.push_back(std::string(buf) + "0");
    }
    for (const char *s : {"", "-", "vantrel--0", "vantrel-0", "0", "vantrel-VT2432-4294967296",
                          "vantrel-VT2432-2147483648", "vantrel-VT2432--1",
                          "vantrel-VT2432-99999999999999999999"})
        names.push_back(s);
    for (const std::string &n : names)
        ASSERT_EQ(vtfcapi_get_pdb_from_adaptername(n.c_str()), ref_by_name(all, n)) << n;
    EXPECT_EQ(vtfcapi_get_pdb_from_adaptername(nullptr), nullptr);
}

TEST_F(LookupIndex, ParentsAgreeWithTheWalk)
{
    size_t vports = 0;
    for (const vt_priv_db *p : all) {
        if (p->interface_type != EXT_DEF_VIRTUAL_FC_INTF_TYPE) continue;
        ++vports;
        const vt_hw_info *hw = p->hw_info;
        ASSERT_NE(hw, nullptr);
        const vt_hba_chip c = chip_at(hw->pci_domain_num, hw->pci_bus_num, hw->pci_dev_num,
                                      hw->pci_func_num);
        vt_priv_db *phy = vtfcapi_get_phy_pdb(c);
        ASSERT_EQ(phy, ref_phy(all, c));
        ASSERT_EQ(phy, p->parent);
    }
    EXPECT_EQ(vports, 512u);
    // Locations no port has, and ones that differ from a port's in one part.
    const vt_hw_info *hw = all[0]->hw_info;
    const vt_hba_chip odd[] = {
        chip_at(0, 0, 0, 0),
        chip_at(hw->pci_domain_num, hw->pci_bus_num, hw->pci_dev_num, 7),
        chip_at(hw->pci_domain_num, hw->pci_bus_num, uint16_t(hw->pci_dev_num + 1), 0),
        chip_at(uint16_t(hw->pci_domain_num + 9), hw->pci_bus_num, hw->pci_dev_num, 0),
        chip_at(hw->pci_domain_num, 255, hw->pci_dev_num, 0),
        chip_at(1, 4 + 55, 0, 1), // the 256th card: domain 1, bus 59, function 1
        chip_at(1, 4 + 56, 0, 0), // one card past the last
    };
    for (const vt_hba_chip &c : odd) EXPECT_EQ(vtfcapi_get_phy_pdb(c), ref_phy(all, c));
    // Bits of pci_dev_func above the device number are not part of it.
    vt_hba_chip high = chip_at(hw->pci_domain_num, hw->pci_bus_num, hw->pci_dev_num, 1);
    high.pci_dev_func |= 0xFF00;
    EXPECT_EQ(vtfcapi_get_phy_pdb(high), ref_phy(all, high));
    EXPECT_NE(ref_phy(all, high), nullptr);
}

} // namespace
