// The installed package as a tool writer meets it: `cmake --install` into
// a private prefix, then a small C program from outside the tree
// (tests/ship/outside) built twice against what was installed, once with
// pkg-config and once with find_package(vthxp), and both run against the
// installed vtfcsimd serving the demo host.  The versions the package
// files, the SONAME and HXGetVersion state are the same one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "cli_run.h"
#include "hxapi.h"

namespace {

using clitest::contains;
using clitest::Result;
using clitest::run;

bool exists(const std::string &p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string link_target(const std::string &p)
{
    char buf[512];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

Result sh(const std::string &script, const clitest::Env &env = {})
{
    return run({"/bin/sh", "-c", script}, env);
}

// "major.minor.build" of HXGetVersion's number, ".update" when not zero.
std::string dotted(uint32_t v)
{
    std::string s = std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." +
                    std::to_string((v >> 8) & 0xff);
    if ((v & 0xff) != 0)
        s += "." + std::to_string(v & 0xff);
    return s;
}

constexpr uint32_t kVersionNumber = (API_MAJOR_VERSION << 24) | (API_MINOR_VERSION << 16) |
                                    (API_BUILD_VERSION << 8) | API_UPDATE_VERSION;

class InstalledPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new clitest::TempDir;
        prefix_ = dir_->path() + "/prefix";
        // The SNIA loaders' registration line goes to a private file, never
        // the host's /etc/hba.conf.
        install_ = run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix_},
                       {{"VTFC_HBA_CONF", hba_conf()}, {"VTFC_NO_HBA_CONF", clitest::kUnset}});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string at(const std::string &rel) { return prefix_ + "/" + rel; }
    static std::string hba_conf() { return dir_->path() + "/hba.conf"; }
    static std::string libdir() { return at(INSTALL_LIBDIR); }
    static clitest::Env pkg_env() { return {{"PKG_CONFIG_PATH", libdir() + "/pkgconfig"}}; }

    // A copy of the outside program's sources in a directory of its own.
    static std::string copy_outside(const std::string &name)
    {
        const std::string d = dir_->path() + "/" + name;
        Result r = sh("mkdir -p '" + d + "' && cp '" OUTSIDE_DIR "/hx_outside.c' '" OUTSIDE_DIR
                      "/CMakeLists.txt' '" + d + "'");
        EXPECT_EQ(r.code, 0) << r.err;
        return d;
    }

    static clitest::TempDir *dir_;
    static std::string prefix_;
    static Result install_;
};
clitest::TempDir *InstalledPackage::dir_ = nullptr;
std::string InstalledPackage::prefix_;
Result InstalledPackage::install_;

// What the outside program printed: the version line, the package line
// and the port names.
struct Printed {
    std::string version, package;
    unsigned adapters = 0;
    std::set<std::string> ports;
};

Printed parse(const std::string &out)
{
    Printed p;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("version ", 0) == 0)
            p.version = line.substr(8);
        else if (line.rfind("package ", 0) == 0)
            p.package = line.substr(8);
        else if (line.rfind("adapters ", 0) == 0)
            p.adapters = unsigned(std::stoul(line.substr(9)));
        else if (line.rfind("port ", 0) == 0)
            p.ports.insert(line.substr(line.rfind(' ') + 1));
    }
    return p;
}

TEST_F(InstalledPackage, LibraryLinksHeadersAndPackageFiles)
{
    ASSERT_EQ(install_.code, 0) << install_.out << install_.err;
    const std::string so = "libvthxp.so";
    const std::string soname = so + "." + std::to_string(API_MAJOR_VERSION);
    const std::string real = so + "." + dotted(kVersionNumber);
    EXPECT_EQ(link_target(libdir() + "/" + so), soname) << "the development link";
    EXPECT_EQ(link_target(libdir() + "/" + soname), real) << "the SONAME link";
    ASSERT_TRUE(exists(libdir() + "/" + real));
    Result d = sh("readelf -d '" + libdir() + "/" + real + "'");
    EXPECT_TRUE(contains(d.out, "Library soname: [" + soname + "]")) << d.out;
    EXPECT_TRUE(exists(libdir() + "/libvmkmgmt.so.1")) << "the platform stand-in it needs";

    for (const char *h : {"hxapi.h", "hxapi_errors.h"})
        EXPECT_TRUE(exists(at(std::string("include/vthxp/") + h))) << h;
    EXPECT_EQ(exists(at("include/vthxp/kvxfcapi.h")), exists(SOURCE_DIR "/include/kvxfcapi.h"))
        << "the OEM header is installed when the tree has it";
    EXPECT_FALSE(exists(at("include/vthxp/vtnativefc_mgmt.h"))) << "the driver records stay inside";
    EXPECT_FALSE(exists(at("include/vmkapi_mgmt_user.h")));

    EXPECT_TRUE(exists(libdir() + "/pkgconfig/vthxp.pc"));
    EXPECT_TRUE(exists(libdir() + "/cmake/vthxp/vthxpConfig.cmake"));
    EXPECT_TRUE(exists(libdir() + "/cmake/vthxp/vthxpConfigVersion.cmake"));
    EXPECT_TRUE(exists(libdir() + "/cmake/vthxp/vthxpTargets.cmake"));
    EXPECT_TRUE(exists(at("bin/vtfcli")));
    EXPECT_TRUE(exists(at("bin/vtfcsimd")));
    EXPECT_TRUE(exists(at("share/bash-completion/completions/vtfcli")));
    // The SNIA loaders' registration names the installed library.
    EXPECT_TRUE(contains(clitest::read_file(hba_conf()), "\t" + libdir() + "/" + soname + "\n"))
        << clitest::read_file(hba_conf());
    if (HAVE_HELP2MAN) {
        EXPECT_TRUE(exists(at("share/man/man1/vtfcli.1")));
        EXPECT_TRUE(exists(at("share/man/man1/vtfcsimd.1")));
    }
}

TEST_F(InstalledPackage, PkgConfigNamesThePrefixItWasInstalledIn)
{
    ASSERT_EQ(install_.code, 0) << install_.err;
    Result v = run({"/usr/bin/pkg-config", "--modversion", "vthxp"}, pkg_env());
    ASSERT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(v.out, dotted(kVersionNumber) + "\n");
    Result f = run({"/usr/bin/pkg-config", "--cflags", "--libs", "vthxp"}, pkg_env());
    ASSERT_EQ(f.code, 0) << f.err;
    // The flags name the private prefix, not the configured one.
    EXPECT_TRUE(contains(f.out, "/prefix/include/vthxp")) << f.out;
    EXPECT_TRUE(contains(f.out, "-lvthxp")) << f.out;
    EXPECT_FALSE(contains(f.out, SOURCE_DIR)) << f.out;
}

TEST_F(InstalledPackage, OutsideProgramsBuildBothWaysAndRunAgainstTheDaemon)
{
    ASSERT_EQ(install_.code, 0) << install_.err;

    // 1. pkg-config, with the C compiler (and its flags) this tree uses.
    const std::string a = copy_outside("with-pkg-config");
    Result ba = sh("cd '" + a + "' && " C_COMPILER " " C_FLAGS
                   " -Wall -Wextra -Werror -DPACKAGE_VERSION=\"\\\"$(pkg-config --modversion vthxp)"
                   "\\\"\" -o hx_outside hx_outside.c $(pkg-config --cflags --libs vthxp) "
                   "-Wl,-rpath,\"$(pkg-config --variable=libdir vthxp)\"",
                   pkg_env());
    ASSERT_EQ(ba.code, 0) << ba.out << ba.err;

    // 2. find_package(vthxp), the installed prefix the only one named.
    const std::string b = copy_outside("with-find-package");
    std::string configure = std::string(CMAKE_COMMAND) + " -S '" + b + "' -B '" + b +
                            "/build' -DCMAKE_PREFIX_PATH='" + prefix_ + "'";
    if (std::string(TOOLCHAIN_FILE) != "")
        configure += " -DCMAKE_TOOLCHAIN_FILE='" TOOLCHAIN_FILE "'";
    Result bb = sh(configure + " && " CMAKE_COMMAND " --build '" + b + "/build'");
    ASSERT_EQ(bb.code, 0) << bb.out << bb.err;
    Result cache = sh("grep '^vthxp_DIR' '" + b + "/build/CMakeCache.txt'");
    EXPECT_TRUE(contains(cache.out, prefix_ + "/")) << cache.out;

    // The installed daemon, on a private socket, serving the demo host.
    const std::string sock = dir_->path() + "/sim.sock";
    const std::string pid = dir_->path() + "/sim.pid";
    Result d = run({at("bin/vtfcsimd"), "--daemonize", "--socket", sock, "--pid-file", pid},
                   {{"LD_LIBRARY_PATH", clitest::kUnset}});
    ASSERT_EQ(d.code, 0) << d.err;
    const clitest::Env env{{"VTFC_SIM_SOCKET", sock}, {"LD_LIBRARY_PATH", clitest::kUnset}};

    // The port names the installed vtfcli sees there.
    Result list = run({at("bin/vtfcli"), "list", "--json"}, env);
    std::set<std::string> want;
    if (list.code == 0)
        for (const auto &e : nlohmann::json::parse(list.out))
            want.insert(e.at("wwpn").get<std::string>());
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_FALSE(want.empty());

    char text[32] = {0};
    std::snprintf(text, sizeof text, "%s 0x%08x", API_VERSION_STR, unsigned(kVersionNumber));
    // The outside programs are built without the sanitizers: in a sanitized
    // tree the installed library needs the sanitizer's runtime preloaded.
    clitest::Env outside_env = env;
    if (std::string(ASAN_RUNTIME) != "")
        outside_env["LD_PRELOAD"] = ASAN_RUNTIME;
    for (const std::string &prog : {a + "/hx_outside", b + "/build/hx_outside"}) {
        SCOPED_TRACE(prog);
        Result r = run({prog}, outside_env);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const Printed p = parse(r.out);
        EXPECT_EQ(p.version, text);
        EXPECT_EQ(p.package, dotted(kVersionNumber)) << "the package version is HXGetVersion's";
        EXPECT_EQ(p.adapters, want.size());
        EXPECT_EQ(p.ports, want) << r.out;
    }
    Result ldd = sh("ldd '" + a + "/hx_outside'", {{"LD_LIBRARY_PATH", clitest::kUnset}});
    EXPECT_TRUE(contains(ldd.out, libdir() + "/libvthxp.so.1")) << ldd.out;

    Result stop = sh("kill $(cat '" + pid + "')");
    EXPECT_EQ(stop.code, 0) << stop.err;
}

} // namespace
