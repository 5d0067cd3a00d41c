// vtfcli's documentation against vtfcli itself: every command `vtfcli
// --help` lists (and every subcommand of those, as far down as they go) is
// completed by the bash completion with exactly the long options its own
// --help gives, has its row in the README's table of commands, and its
// section in the man page; the table and the completion name no command
// that does not exist.  The next command added without its documentation
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

using Words = std::set<std::string>;

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

Words words_of(const std::string &text) {
    Words out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

std::string joined(const Words &w) {
    std::string s;
    for (const auto &x : w) s += (s.empty() ? "" : " ") + x;
    return s;
}

// The --help of `vtfcli <path>`.
std::string help_of(const std::string &path) {
    std::vector<std::string> args;
    std::istringstream in(path);
    for (std::string w; in >> w;) args.push_back(w);
    args.push_back("--help");
    clitest::Result r = clitest::cli(args);
    EXPECT_EQ(r.code, 0) << path << ": " << r.err;
    return r.out;
}

// The entries of a help section ("Subcommands:", "Options:"): the first
// word of each line indented by two spaces.
std::vector<std::string> section(const std::string &help, const std::string &title) {
    std::vector<std::string> out;
    bool on = false;
    for (const std::string &l : lines_of(help)) {
        if (l == title) {
            on = true;
            continue;
        }
        if (!on) continue;
        if (l.empty()) break;
        if (l.size() > 2 && l[0] == ' ' && l[1] == ' ' && l[2] != ' ')
            out.push_back(l.substr(2, l.find(' ', 2) - 2));
    }
    return out;
}

struct Options {
    Words long_names, short_names;
};
// The options of a help text: lines indented by two spaces (four inside an
// option group) that begin with a dash; continuation lines are indented
// further.
Options options_of(const std::string &help) {
    Options o;
    for (const std::string &l : lines_of(help)) {
        const size_t at = l.find_first_not_of(' ');
        if ((at != 2 && at != 4) || l[at] != '-') continue;
        std::istringstream in(l.substr(at, l.find(' ', at) - at));
        for (std::string n; std::getline(in, n, ',');) {
            if (n.rfind("--", 0) == 0) o.long_names.insert(n);
            else if (n.rfind("-", 0) == 0) o.short_names.insert(n);
        }
    }
    return o;
}

// Every command path below `path` ("" for the top): "list", "flash",
// "flash regions", ...
void walk(const std::string &path, std::vector<std::string> &out) {
    for (const std::string &c : section(help_of(path), "Subcommands:")) {
        const std::string p = path.empty() ? c : path + " " + c;
        out.push_back(p);
        walk(p, out);
    }
}

const std::vector<std::string> &commands() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        walk("", v);
        return v;
    }();
    return all;
}

Words subcommands_of(const std::string &path) {
    Words w;
    for (const std::string &c : section(help_of(path), "Subcommands:")) w.insert(c);
    return w;
}

// What the completion offers for the command line `line`.
Words complete(const std::string &line) {
    const std::string script = std::string("source '") + COMPLETION +
                               "'; read -ra COMP_WORDS <<< \"$LINE\"; "
                               "[[ $LINE == *' ' ]] && COMP_WORDS+=(''); "
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vtfcli; "
                               "echo \"${COMPREPLY[*]}\"";
    clitest::Result r = clitest::run({"/bin/bash", "-c", script}, {{"LINE", line}});
    EXPECT_EQ(r.code, 0) << line << ": " << r.err;
    return words_of(r.out);
}

TEST(CliDocs, HelpListsTheCommandsThisSuiteWalks) {
    // The walk itself: a parse of the help that found nothing would pass
    // every check below.
    const auto &all = commands();
    for (const char *known : {"list", "flash", "flash update", "nvram set", "scsi inquiry", "cna",
                              "temp", "beacon", "vport", "vport list"})
        EXPECT_NE(std::find(all.begin(), all.end(), known), all.end()) << known;
    EXPECT_TRUE(options_of(help_of("flash update")).long_names.count("--backup"));
    EXPECT_TRUE(options_of(help_of("flash update")).short_names.count("-f"));
    EXPECT_TRUE(options_of(help_of("luns")).long_names.count("--wwpn")) << "in an option group";
}

TEST(CliDocs, CompletionOffersEveryCommandAndExactlyItsOptions) {
    const Words top = subcommands_of("");
    Words with_help = top;
    with_help.insert("help");
    EXPECT_EQ(joined(complete("vtfcli ")), joined(with_help));
    EXPECT_EQ(joined(complete("vtfcli help ")), joined(top));
    EXPECT_EQ(joined(complete("vtfcli --")), joined(options_of(help_of("")).long_names))
        << "the global options";
    for (const std::string &c : commands()) {
        SCOPED_TRACE(c);
        const Words subs = subcommands_of(c);
        if (!subs.empty()) {
            EXPECT_EQ(joined(complete("vtfcli " + c + " ")), joined(subs));
            continue;
        }
        const Options o = options_of(help_of(c));
        EXPECT_EQ(joined(complete("vtfcli " + c + " --")), joined(o.long_names));
        const Words offered = complete("vtfcli " + c + " -");
        for (const std::string &s : o.short_names)
            if (s != "-h") {
                EXPECT_TRUE(offered.count(s)) << s << " not offered";
            }
    }
}

TEST(CliDocs, ReadmeTableHasARowForEveryCommandAndNoOther) {
    const std::string readme = clitest::read_file(SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    Words rows;
    for (const std::string &l : lines_of(readme))
        if (l.rfind("| `vtfcli ", 0) == 0) {
            const size_t end = l.find('`', 3);
            rows.insert(l.substr(10, end - 10));
        }
    Words leaves;
    for (const std::string &c : commands())
        if (subcommands_of(c).empty()) leaves.insert(c);
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(joined(rows), joined(leaves))
        << "README's table of commands against `vtfcli --help`";
}

TEST(CliDocs, ManPageHasASectionForEveryCommand) {
    if (!HAVE_HELP2MAN) GTEST_SKIP() << "help2man is not installed: no man page";
    const std::string page = clitest::read_file(MAN_PAGE);
    ASSERT_FALSE(page.empty()) << MAN_PAGE;
    for (const std::string &c : commands())
        EXPECT_TRUE(clitest::contains(page, ".SS \"vtfcli " + c + "\"\n")) << c;
}

} // namespace
