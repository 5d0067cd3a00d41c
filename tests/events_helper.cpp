// A process using the library through the vendor API, driven one command
// per line on standard input, answering one line each on standard output
// (the slots and events suites start several and talk to them):
//
//   open            HXOpenDevice(0): "ok slot=<s>" / "err <code>"
//   close           HXCloseDevice:   "ok <code>"
//   enable          HXEnableAen:     "ok <code>"
//   get             HXGetAen (64):   "ok <code> <n> <rscn info>,..."
//   drain           this process's ring for port 0, without the enable
//                   check: "ok <n> <rscn info>,..."
//   mine            the slot still records this process: "ok yes|no"
//   fork_close      a forked child leaves the database and exits: "ok <child status>"
//   stress <k>      k rounds of open, enable, get until quiet, close:
//                   "ok rounds=<k> events=<e> dups=<d> lost_slot=<l> slots=<s,...>"
//   exit            exits 0

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hxapi.h"
#include "vt_events.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_shdb.h"

namespace {

int g_dev = 0;

uint32_t info(const EXT_ASYNC_EVENT &e) {
    return uint32_t(e.Payload.RSCN.RSCNInfo[0]) << 16 | uint32_t(e.Payload.RSCN.RSCNInfo[1]) << 8 |
           e.Payload.RSCN.RSCNInfo[2];
}

bool slot_mine() {
    vt_shdb_guard lock;
    return vt_shdb_usable() &&
           api_shared_data->libinst_pid[api_library_instance] == uint32_t(getpid());
}

// Events of port 0 in this process's ring, by RSCN address, taken out.
std::vector<uint32_t> drain_ring() {
    std::vector<uint32_t> out;
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_instance(0);
    if (!pdb) return out;
    for (;;) {
        EXT_ASYNC_EVENT buf[EXT_DEF_MAX_AEN_PER_PORT];
        uint32_t n = 0;
        {
            vt_shdb_guard lock;
            vtfcapi_empty_sh_portevq(api_library_instance, pdb, buf, &n);
        }
        for (uint32_t i = 0; i < n; ++i) out.push_back(info(buf[i]));
        if (n < EXT_DEF_MAX_AEN_PER_PORT) return out;
    }
}

std::string list(const std::vector<uint32_t> &v) {
    std::string s;
    for (uint32_t x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s.empty() ? "-" : s;
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::ostringstream out;
        if (cmd == "open") {
            HX_UINT32 rc = HXOpenDevice(0, &g_dev);
            if (rc) out << "err " << rc;
            else out << "ok slot=" << unsigned(api_library_instance);
        } else if (cmd == "close") {
            out << "ok " << HXCloseDevice(g_dev);
            g_dev = 0;
        } else if (cmd == "enable") {
            out << "ok " << HXEnableAen(g_dev);
        } else if (cmd == "get") {
            ASYNCEVENT ev[64];
            HX_UINT32 n = 0;
            HX_UINT32 rc = HXGetAen(g_dev, ev, sizeof ev, &n);
            out << "ok " << rc << " " << n;
        } else if (cmd == "drain") {
            std::vector<uint32_t> v = drain_ring();
            out << "ok " << v.size() << " " << list(v);
        } else if (cmd == "mine") {
            out << "ok " << (slot_mine() ? "yes" : "no");
        } else if (cmd == "fork_close") {
            std::fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) _exit(vtfcapi_close_database(0) == 0 ? 0 : 1);
            int st = 0;
            waitpid(pid, &st, 0);
            out << "ok " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
        } else if (cmd == "stress") {
            unsigned k = 0;
            in >> k;
            std::set<uint32_t> seen;
            unsigned dups = 0, lost = 0, events = 0;
            std::vector<uint32_t> slots;
            for (unsigned r = 0; r < k; ++r) {
                if (HXOpenDevice(0, &g_dev) != 0) {
                    ++lost;
                    continue;
                }
                slots.push_back(api_library_instance);
                lost += !slot_mine();
                HXEnableAen(g_dev);
                for (int round = 0; round < 3; ++round) {
                    usleep(20000); // about one pass
                    for (uint32_t x : drain_ring()) {
                        ++events;
                        dups += !seen.insert(x).second;
                    }
                }
                lost += !slot_mine(); // nobody took it over while held
                HXCloseDevice(g_dev);
                g_dev = 0;
            }
            out << "ok rounds=" << k << " events=" << events << " dups=" << dups
                << " lost_slot=" << lost << " slots=" << list(slots);
        } else if (cmd == "exit") {
            return 0;
        } else {
            out << "err unknown command";
        }
        std::cout << out.str() << std::endl;
    }
    return 0;
}
