// What libvthxp.so offers an OEM agent that loads it: the version text
// Kesto_Version as a data symbol found through dlsym, and the interface's
// functions exported by name (from its dynamic symbol table).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "dynamic_symbols.h"
#include "kvxfcapi.h"

namespace {

struct Library {
    void *h = dlopen(VTHXP_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (h) dlclose(h);
    }
};

TEST(OemExports, KestoVersionIsEightyBytesOfTextThenNuls) {
    Library lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    const char *v = static_cast<const char *>(dlsym(lib.h, "Kesto_Version"));
    ASSERT_NE(v, nullptr) << dlerror();
    const char text[] = "KESTO LIB VERSION v2.03-beta";
    EXPECT_EQ(std::memcmp(v, text, sizeof text - 1), 0) << std::string(v, sizeof text - 1);
    for (size_t i = sizeof text - 1; i < KESTO_VERSION_SIZE; ++i)
        EXPECT_EQ(v[i], '\0') << "byte " << i;
}

// name -> type letter and size of the defined dynamic symbols.
std::map<std::string, vtfctest::DynamicSymbol> dynamic_symbols() {
    return vtfctest::dynamic_symbols(VTHXP_PATH);
}

TEST(OemExports, KestoVersionIsAReadOnlyDataSymbolOfEightyBytes) {
    auto syms = dynamic_symbols();
    ASSERT_TRUE(syms.count("Kesto_Version")) << "Kesto_Version is not exported";
    EXPECT_EQ(syms["Kesto_Version"].type, 'R');
    EXPECT_EQ(syms["Kesto_Version"].size, 80u);
}

// The reader keeps what nm lists without a size (the version node) beside
// the sized symbols: the suites that check every defined name see both.
TEST(OemExports, SymbolReaderKeepsTheUnsizedVersionNodeAndTheSizedFunctions) {
    auto syms = dynamic_symbols();
    ASSERT_TRUE(syms.count("VTHXP_1")) << "the version node was not read";
    EXPECT_EQ(syms["VTHXP_1"].type, 'A');
    EXPECT_EQ(syms["VTHXP_1"].size, 0u);
    ASSERT_TRUE(syms.count("KVXFC_RegisterLibrary"));
    EXPECT_EQ(syms["KVXFC_RegisterLibrary"].type, 'T');
    EXPECT_GT(syms["KVXFC_RegisterLibrary"].size, 0u);
}

const char *const kOemFunctions[] = {
    "KVXFC_RegisterLibrary", "KVXFC_GetVersion", "KVXFC_LoadLibrary", "KVXFC_FreeLibrary",
    "KVXFC_GetNumberOfAdapters", "KVXFC_GetAdapterName", "KVXFC_OpenAdapter",
    "KVXFC_CloseAdapter", "KVXFC_GetAdapterAttributes", "KVXFC_GetAdapterPortAttributes",
    "KVXFC_GetDiscoveredPortAttributes", "KVXFC_GetAdapterAttributes2", "KVXFC_SendScsiCommand",
    "KVXFC_QosEnable", "KVXFC_QosDisable", "KVXFC_QosGetConfig", "KVXFC_QosSetConfig",
    "KVXFC_NpivQosCompRegister", "KVXFC_NpivQosGetCap", "KVXFC_NpivSetQos", "KVXFC_NpivGetQos",
    "KVXFC_NpivEnableQos", "KVXFC_NpivDisableQos", "KVXFC_NpivQosGetPerf",
    "KVXFC_NpivQosTuneSlo", "KVXFC_NpivQosGetList",
};

// The registration and the 25 table functions are exported by name as
// functions, and no other KVXFC_ name is.
TEST(OemExports, TheInterfacesFunctionsByName) {
    auto syms = dynamic_symbols();
    ASSERT_FALSE(syms.empty()) << VTHXP_PATH;
    std::set<std::string> listed;
    for (const char *fn : kOemFunctions) {
        EXPECT_TRUE(listed.insert(fn).second) << fn << " listed twice";
        ASSERT_TRUE(syms.count(fn)) << fn << " is not exported";
        EXPECT_EQ(syms[fn].type, 'T') << fn;
    }
    EXPECT_EQ(listed.size(), 26u);
    for (const auto &kv : syms) {
        if (kv.first.rfind("KVXFC_", 0) == 0) {
            EXPECT_EQ(listed.count(kv.first), 1u) << kv.first << " is exported but not listed";
        }
    }
}

// What an agent does: the table through dlsym of the registration; every
// slot is the exported function of its name.
TEST(OemExports, TableThroughDlsymHoldsTheExportedFunctions) {
    Library lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto reg = reinterpret_cast<HBA_STATUS (*)(PKVXFC_ENTRYPOINTS)>(
        dlsym(lib.h, "KVXFC_RegisterLibrary"));
    ASSERT_NE(reg, nullptr) << dlerror();
    using slot = void (*)(void);
    slot table[25] = {};
    ASSERT_EQ(reg(reinterpret_cast<PKVXFC_ENTRYPOINTS>(table)), HBA_STATUS_OK);
    for (size_t i = 0; i < 25; ++i) {
        void *want = dlsym(lib.h, kOemFunctions[i + 1]);
        ASSERT_NE(want, nullptr) << kOemFunctions[i + 1];
        EXPECT_EQ(reinterpret_cast<void *>(table[i]), want) << "slot " << i << " "
                                                            << kOemFunctions[i + 1];
    }
}

} // namespace
