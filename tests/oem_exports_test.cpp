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

// name -> (type letter, size) of the defined dynamic symbols.
std::map<std::string, std::pair<char, unsigned long>> dynamic_symbols() {
    std::map<std::string, std::pair<char, unsigned long>> out;
    const std::string cmd = std::string("nm -D -S --defined-only '") + VTHXP_PATH + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], size[64], type[8], name[400];
        if (std::sscanf(line, "%63s %63s %7s %399s", addr, size, type, name) == 4) {
            std::string n = name;
            out[n.substr(0, n.find('@'))] = {type[0], std::stoul(size, nullptr, 16)};
        }
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

TEST(OemExports, KestoVersionIsAReadOnlyDataSymbolOfEightyBytes) {
    auto syms = dynamic_symbols();
    ASSERT_TRUE(syms.count("Kesto_Version")) << "Kesto_Version is not exported";
    EXPECT_EQ(syms["Kesto_Version"].first, 'R');
    EXPECT_EQ(syms["Kesto_Version"].second, 80u);
}

} // namespace
