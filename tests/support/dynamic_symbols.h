// The defined symbols of a shared library's dynamic symbol table, as
// `nm -D -S --defined-only` lists them, for the suites that check what the
// library exports.
//
//   auto syms = vtfctest::dynamic_symbols(VTHXP_PATH);
//   EXPECT_EQ(syms["Kesto_Version"].type, 'R');
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vtfctest {

struct DynamicSymbol {
    char type = '?';        // nm's letter: T text, W weak, i indirect, R read-only data, A absolute
    unsigned long size = 0; // 0 where nm gives no size (the version node)
};

// Name (without its symbol version, "@@VTHXP_1") -> type and size; a
// failing nm fails the test.
inline std::map<std::string, DynamicSymbol> dynamic_symbols(const char *library) {
    std::map<std::string, DynamicSymbol> out;
    const std::string cmd = std::string("nm -D -S --defined-only '") + library + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        // "address size type name", or "address type name" without a size.
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(w);
        if (f.size() != 3 && f.size() != 4) continue;
        const std::string &name = f.back();
        DynamicSymbol s;
        s.type = f[f.size() - 2][0];
        if (f.size() == 4) s.size = std::stoul(f[1], nullptr, 16);
        out[name.substr(0, name.find('@'))] = s;
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// The names of the defined symbols whose type letter is one of `types`.
inline std::set<std::string> dynamic_symbol_names(const char *library, const std::string &types) {
    std::set<std::string> out;
    for (const auto &[name, s] : dynamic_symbols(library))
        if (types.find(s.type) != std::string::npos) out.insert(name);
    return out;
}

} // namespace vtfctest
