// The library's ABI, pinned: the names libvthxp.so exports are exactly the
// ones src/libvthxp.map lists (an accidental export or a lost one fails,
// naming it), every entry point the public headers declare is among them,
// and every public record keeps the size tests/abi/records.inc gives it on
// this layout (x86_64 or i386).
#include <gtest/gtest.h>

#include <time.h> // hbaapi.h needs it first

#include <hbaapi.h>
#include <vendorhbaapi.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hxapi.h"
#if __has_include("kvxfcapi.h")
#include "kvxfcapi.h"
// Defined to 0 or 1 rather than left undefined, so the tests can use it in an ordinary if and both
// branches are still compiled.
#define VT_HAVE_OEM_HEADER 1
#else
#define VT_HAVE_OEM_HEADER 0
#endif

namespace {

const std::string kMap = SOURCE_DIR "/src/libvthxp.map";
const std::string kRecords = SOURCE_DIR "/tests/abi/records.inc";

// A file that cannot be opened yields an empty string, not an error. The callers catch that later:
// no names are read from the map, or too few declarations or records are counted.
std::string read_all(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string strip_comments(std::string s)
{
    s = std::regex_replace(s, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    return std::regex_replace(s, std::regex(R"(//[^\n]*)"), " ");
}

// The names of the version script's global: part, and any pattern found
// there (a version script that names every export has none).
struct Listed {
    std::set<std::string> names;
    // Neither patterns nor repeated names make the parse fail; they are collected here so that a
    // test can report each one.
    std::vector<std::string> patterns, twice;
    bool has_local_star = false;
};

// When either label is absent, or local: comes before global:, the result is empty. Each caller
// therefore has to assert that names is not empty before comparing anything, or its loops over the
// names would pass without checking.
Listed read_version_script(const std::string &text)
{
    Listed l;
    const std::string s = strip_comments(text);
    const size_t g = s.find("global:");
    const size_t e = s.find("local:");
    if (g == std::string::npos || e == std::string::npos || e < g)
        return l;
    // The 7 is the length of "global:". For "global: a; b; local: *;" g is 0 and e is 14, so the
    // body is " a; b; ", which splits into a, b and a blank piece that is skipped after trimming.
    std::stringstream body(s.substr(g + 7, e - g - 7));
    std::string tok;
    while (std::getline(body, tok, ';')) {
        tok = std::regex_replace(tok, std::regex(R"(^\s+|\s+$)"), "");
        if (tok.empty())
            continue;
        if (tok.find_first_of("*?[") != std::string::npos)
            l.patterns.push_back(tok);
        else if (!l.names.insert(tok).second)
            l.twice.push_back(tok);
    }
    l.has_local_star = std::regex_search(s.substr(e), std::regex(R"(local:\s*\*\s*;)"));
    return l;
}

// Defined dynamic symbols of the built library (name without its version
// suffix -> nm's type letter), the version node itself left out.
std::map<std::string, char> exported_symbols(std::string *error)
{
    std::map<std::string, char> out;
    // Standard error is merged into the pipe so that nm's own complaint ends up in the failure
    // message built after pclose.
    const std::string cmd = std::string("nm -D --defined-only '") + VTHXP_PATH + "' 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *error = "cannot run " + cmd;
        return out;
    }
    char line[1024];
    std::string all;
    while (std::fgets(line, sizeof line, p)) {
        all += line;
        char addr[64], type[8], name[900];
        // A line needs address, type and name to count. The widths are one below the array sizes,
        // leaving room for the terminating null.
        if (std::sscanf(line, "%63s %7s %899s", addr, type, name) != 3)
            continue;
        if (type[0] == 'A')
            continue; // the version node (VTHXP_1)
        std::string n = name;
        // "HXGetVersion@@VTHXP_1" is stored as "HXGetVersion". Without an '@', find returns npos
        // and substr keeps the whole name.
        out[n.substr(0, n.find('@'))] = type[0];
    }
    if (::pclose(p) != 0)
        *error = cmd + " failed: " + all;
    return out;
}

TEST(PinnedExports, TheVersionScriptNamesEveryExportOnce)
{
    const Listed l = read_version_script(read_all(kMap));
    ASSERT_FALSE(l.names.empty()) << kMap << ": no global: ... local: part read";
    for (const std::string &p : l.patterns)
        ADD_FAILURE() << kMap << ": the pattern \"" << p
                      << "\" would export whatever it matches; list the names one by one";
    for (const std::string &n : l.twice)
        ADD_FAILURE() << kMap << ": " << n << " is listed twice";
    EXPECT_TRUE(l.has_local_star) << kMap << ": everything not listed must stay local (local: *;)";
}

TEST(PinnedExports, TheLibraryExportsExactlyTheListedNames)
{
    const Listed l = read_version_script(read_all(kMap));
    ASSERT_FALSE(l.names.empty()) << kMap;
    std::string error;
    const std::map<std::string, char> exported = exported_symbols(&error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(exported.empty()) << VTHXP_PATH << " exports nothing";
    // The two loops compare the sets in both directions. EXPECT, not ASSERT, lets a single run
    // report every difference.
    for (const auto &[name, type] : exported)
        EXPECT_TRUE(l.names.count(name))
            << "accidental export: " << name << " (nm type " << type << ") is exported by "
            << VTHXP_PATH << " but not listed in src/libvthxp.map; list it there if it is an "
            << "interface, otherwise keep it inside the library";
    for (const std::string &name : l.names)
        EXPECT_TRUE(exported.count(name))
            << "lost export: " << name << " is listed in src/libvthxp.map but " << VTHXP_PATH
            << " does not export it (not defined, renamed, static, or without extern \"C\")";
    // The interfaces are functions, the OEM version text the one datum.
    for (const auto &[name, type] : exported) {
        // Names not in the map were already reported above. Type T is a symbol in the text section
        // and i an indirect function; another letter, such as W for a weak symbol, fails here.
        if (l.names.count(name) && name != "Kesto_Version") {
            EXPECT_TRUE(type == 'T' || type == 'i') << name << " is exported as nm type " << type
                                                    << ", not as a function";
        }
    }
}

// Every function (and the OEM version text) a public header declares is
// listed, so a caller never links against a declaration the library does
// not export.
TEST(PinnedExports, EveryEntryPointOfThePublicHeadersIsListed)
{
    const Listed l = read_version_script(read_all(kMap));
    std::vector<std::string> headers{SOURCE_DIR "/include/hxapi.h"};
    if (VT_HAVE_OEM_HEADER)
        headers.push_back(SOURCE_DIR "/include/kvxfcapi.h");
    // The name must follow a line start, whitespace or '*' and be followed by a parenthesis. In
    // "HX_UINT32 HXGetVersion(" only HXGetVersion matches, since HX_ lacks the capital letter
    // required after HX.
    const std::regex decl(R"((?:^|[\s*])((?:HX[A-Z]|KVXFC_|vta_)\w*)\s*\()");
    size_t found = 0;
    for (const std::string &h : headers) {
        std::stringstream in(strip_comments(read_all(h)));
        std::string line;
        while (std::getline(in, line)) {
            if (std::regex_search(line, std::regex(R"(^\s*#)")))
                continue; // macros
            for (std::sregex_iterator m(line.begin(), line.end(), decl), end; m != end; ++m) {
                ++found;
                EXPECT_TRUE(l.names.count((*m)[1].str()))
                    << (*m)[1].str() << " is declared in " << h
                    << " but not listed in src/libvthxp.map";
            }
            // A data declaration has no parenthesis after its name, so the regex above cannot find
            // it and it is looked up by text.
            if (line.find("Kesto_Version") != std::string::npos) {
                EXPECT_TRUE(l.names.count("Kesto_Version"))
                    << "Kesto_Version is declared in " << h << " but not listed";
            }
        }
    }
    // Guards against an empty pass: if a header were unreadable or the regex stopped matching, the
    // loop would check nothing and still succeed.
    EXPECT_GT(found, 90u) << "the vendor API header's declarations were not read";
}

// ---------------------------------------------------------------- records

struct Row {
    // size is what this build's compiler gives; the x86_64 and i386 fields are the pinned values,
    // of which one applies per build.
    const char *header, *record;
    size_t size, x86_64, i386;
};

// Turns each line of the included list into one initializer: VT_RECORD(h, R, 24, 16) becomes {"h",
// "R", sizeof(R), 24, 16}. It must be defined before the include, and a row naming an unknown type
// does not compile.
#define VT_RECORD(header, record, s64, s32) {#header, #record, sizeof(record), s64, s32},
const Row kRows[] = {
#include "abi/records.inc"
};
#undef VT_RECORD

#if defined(__x86_64__)
constexpr const char *kLayout = "x86_64";
#elif defined(__i386__)
constexpr const char *kLayout = "i386";
#else
#error "the pinned sizes are for x86_64 and i386"
#endif

TEST(PinnedRecords, EveryRecordKeepsItsSizeOnThisLayout)
{
    std::set<std::string> seen;
    for (const Row &r : kRows) {
        EXPECT_TRUE(seen.insert(r.record).second) << r.record << " has two rows";
        // Pointer width selects the column; kLayout only labels the message.
        const size_t pinned = sizeof(void *) == 8 ? r.x86_64 : r.i386;
        EXPECT_EQ(r.size, pinned)
            << r.record << " (" << r.header << ".h) is " << r.size << " bytes on " << kLayout
            << "; tests/abi/records.inc pins " << pinned
            << ": callers built against the older header would pass records of the old size";
    }
}

// Each record, enumeration and union our public headers define has its row.
TEST(PinnedRecords, EveryPublicRecordHasARow)
{
    std::set<std::string> rows;
    for (const Row &r : kRows)
        rows.insert(r.record);
    std::vector<std::string> headers{SOURCE_DIR "/include/hxapi.h"};
    if (VT_HAVE_OEM_HEADER)
        headers.push_back(SOURCE_DIR "/include/kvxfcapi.h");
    size_t found = 0;
    for (const std::string &h : headers) {
        const std::string s = strip_comments(read_all(h));
        // typedef struct|union|enum [tag] { ... } NAME[, *PNAME];
        const std::regex open(R"(typedef\s+(?:struct|union|enum)\b[^{;]*\{)");
        // The match ends just past the opening brace. Excluding ';' before it keeps a plain
        // "typedef struct X Y;" from running on to the brace of a later definition.
        for (std::sregex_iterator m(s.begin(), s.end(), open), end; m != end; ++m) {
            size_t i = size_t(m->position() + m->length());
            int depth = 1;
            // Counts braces so that nested structs and unions are passed over. For "typedef struct
            // { union { int a; } u; } REC, *PREC;" depth goes 1, 2, 1, 0 and the remaining text
            // starts at " REC", so REC is the name looked up and PREC is ignored.
            while (i < s.size() && depth > 0) {
                depth += s[i] == '{' ? 1 : s[i] == '}' ? -1 : 0;
                ++i;
            }
            std::smatch name;
            const std::string tail = s.substr(i, s.find(';', i) - i);
            ASSERT_TRUE(std::regex_search(tail, name, std::regex(R"(^\s*(\w+))"))) << tail;
            ++found;
            EXPECT_TRUE(rows.count(name[1].str()))
                << name[1].str() << " of " << h << " has no row in tests/abi/records.inc: add "
                << "VT_RECORD(<header>, " << name[1].str() << ", <bytes on x86_64>, <bytes on i386>) "
                << "(the 64-bit and the 32-bit suite each check their column)";
        }
    }
    // As with the entry points, a minimum count keeps the test from passing when nothing was
    // parsed.
    EXPECT_GT(found, 30u) << "the public records were not read";
}

} // namespace
