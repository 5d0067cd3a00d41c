// The SNIA library's own calls: load and free, the adapter count, adapter
// names, open and close, against simulated hosts.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vt_lifecycle.h"
#include "vt_shdb.h"
#include "vthba.h"

namespace {

using vtfctest::Guarded;
using vtfctest::json;
using vtfctest::LogCapture;

// Two ports of one ABC1 card (hosts 5, 6), a virtual port on the first
// (9) and an instance of another interface type, kept without an adapter
// record (30): adapter indices 0..3 in that order.
json abc_host() {
    json d = vtfctest::host_of(vtfctest::adapter(
        "BIRCH2", "ABC1", 4, {vtfctest::port(0, 5, 1), vtfctest::port(1, 6, 2)}));
    d["vports"] = {vtfctest::vport(5, 9, 1)};
    d["instances"] = {{{"host_no", 30}, {"interface_type", 2}}};
    // Fixes the order of the port list, and with it the adapter indices and handles: host 5 has
    // index 0 and handle 1, host 9 index 2 and handle 3.
    d["instance_order"] = {5, 6, 9, 30};
    return d;
}

class HbaAdapters : public vtfctest::LoadedHost {
protected:
    void SetUp() override { vtfctest::install_fault_handler(); }
    // A test that stops early may leave the database switch at 0, so it is put back before the
    // base class tears the host down and before another test starts.
    void TearDown() override {
        api_use_database = 1;
        vtfctest::LoadedHost::TearDown();
    }
    // A failed call is reported with its index but does not stop the test; if nothing was written,
    // the zeroed buffer then gives an empty string.
    std::string name_of(HBA_UINT32 index) {
        char buf[256] = {};
        EXPECT_EQ(vthba_GetAdapterName(index, buf), HBA_STATUS_OK) << index;
        return buf;
    }
    // Builds a writable, NUL-terminated copy, because the library call takes a plain char pointer.
    HBA_HANDLE open(const std::string &name) {
        std::vector<char> n(name.begin(), name.end());
        n.push_back('\0');
        return vthba_OpenAdapter(n.data());
    }
};

// ------------------------------------------------------------ load

struct LoadCase {
    const char *what;
    json host;
    json fault;            // null: none
    bool no_shm;           // the host has no shared database support
    HBA_STATUS want;
    HBA_UINT32 count;      // vthba_GetNumberOfAdapters afterwards
    // Matched as a part of the captured text, so a case may leave out the end of a line, as the
    // driver failure does after "rval=".
    std::string line;      // a line the load writes
    bool loaded;           // the library is loaded afterwards
};

// Each case builds a fresh host, loads once, checks the status, the log and the loaded flag, and
// unloads again. A host without ports still counts as a successful load: the status is OK, the
// flag is set and the count is 0.
TEST_F(HbaAdapters, LoadOutcomes) {
    const std::vector<LoadCase> cases = {
        {"ports found", abc_host(), nullptr, false, HBA_STATUS_OK, 4,
         "vthba_LoadLibrary: exiting. rval=0\n", true},
        {"no ports", json{{"name", "empty"}, {"adapters", json::array()}}, nullptr, false,
         HBA_STATUS_OK, 0, "vthba_LoadLibrary: no adapters found.\n", true},
        {"the count does not reach the driver", abc_host(),
         json{{"callback", "VT_GET_HBA_CNT"}, {"vmk_status", "VMK_INVALID_MEMMAP"}}, false,
         HBA_STATUS_ERROR_NOT_SUPPORTED, 0, "vthba_LoadLibrary: load failed. rval=", false},
        {"no shared database on the host", abc_host(), nullptr, true,
         HBA_STATUS_ERROR_NOT_SUPPORTED, 0, "vthba_LoadLibrary: shm not used. Aborting...\n",
         false},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.what);
        use(c.host);
        // Faults are added after use(), because they belong to the simulated host that it builds.
        if (!c.fault.is_null()) fault(c.fault);
        if (c.no_shm) api_use_database = 0;
        HBA_STATUS got;
        std::string text;
        {
            // The capture ends with this block, so the text holds the lines of the load and none
            // from the calls after it.
            LogCapture log;
            got = vthba_LoadLibrary();
            text = log.text();
        }
        EXPECT_EQ(got, c.want);
        EXPECT_NE(text.find("vthba_LoadLibrary: entered.\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(load_library_done, c.loaded ? 1 : 0);
        if (c.no_shm) {
            EXPECT_TRUE(host->requests().empty()) << "nothing sent without a database";
        }
        // Switched back before counting, so the count of 0 in the last case comes from the load
        // that was refused and not from the switch.
        api_use_database = 1;
        EXPECT_EQ(vthba_GetNumberOfAdapters(), c.count);
        unload();
    }
}

// The second call returns OK on the strength of the first. The same first record afterwards shows
// that the port list was not built anew.
TEST_F(HbaAdapters, ASecondLoadFindsTheFirstAndSendsNothing) {
    use(abc_host());
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    vt_priv_db *first = vtfcapi_first_pdb();
    host->clear_requests();
    LogCapture log;
    EXPECT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_TRUE(log.has("vthba_LoadLibrary: already loaded.\n")) << log.text();
    expect_requests({});
    EXPECT_EQ(vtfcapi_first_pdb(), first);
}

// Loaded already, by another interface, but the shared database is not
// set up: the load is not run again (the lists and their records stay),
// and the caller is told the interface is not usable.
TEST_F(HbaAdapters, LoadedWithoutADatabaseIsNotLoadedAgain) {
    use(abc_host());
    // Loads through the fixture rather than through vthba_LoadLibrary, which stands for the other
    // interface. Closing the database afterwards leaves the loaded flag and the port list as they
    // were.
    ASSERT_EQ(load(), 0u);
    vtfcapi_close_database(api_shm_fildes);
    ASSERT_FALSE(vtfcapi_shared_db_ready());
    vt_priv_db *first = vtfcapi_first_pdb();
    host->clear_requests();
    // Differs from the repeated load with a working database, which returns OK. The records and
    // the flag have to survive this error.
    EXPECT_EQ(vthba_LoadLibrary(), HBA_STATUS_ERROR);
    expect_requests({});
    EXPECT_EQ(vtfcapi_first_pdb(), first);
    EXPECT_EQ(load_library_done, 1);
    // Loaded: the ports are counted; without the database none is named
    // or opened.
    EXPECT_EQ(vthba_GetNumberOfAdapters(), 4u);
    char buf[64];
    std::memset(buf, 0x5C, sizeof buf);
    // With no database the name call fails with the invalid-handle status, whereas a bad index
    // with the database present gives a plain HBA_STATUS_ERROR. The fill byte shows that no name
    // was started.
    EXPECT_EQ(vthba_GetAdapterName(0, buf), HBA_STATUS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(uint8_t(buf[0]), 0x5C);
    EXPECT_EQ(open("vantrel-ABC1-0"), 0u);
}

// The free takes place while a handle is still open, which must not prevent the unload.
TEST_F(HbaAdapters, FreeUnloadsAndALaterLoadFindsTheSameAdapters) {
    use(abc_host());
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    ASSERT_EQ(open("vantrel-ABC1-1"), 2u);
    {
        LogCapture log;
        EXPECT_EQ(vthba_FreeLibrary(), HBA_STATUS_OK);
        EXPECT_TRUE(log.has("vthba_FreeLibrary: entered.\n"));
        EXPECT_TRUE(log.has("vthba_FreeLibrary: exiting. rval=0\n"));
    }
    // The free undoes both halves of the load, the flag and the shared database.
    EXPECT_EQ(load_library_done, 0);
    EXPECT_FALSE(vtfcapi_shared_db_ready());
    {
        LogCapture log;
        // Counting after the free reports 0 and the database error; it does not load the library
        // again.
        EXPECT_EQ(vthba_GetNumberOfAdapters(), 0u);
        EXPECT_TRUE(log.has("vthba_GetNumberOfAdapters: error in shared database setup. Exiting.\n"));
    }
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_EQ(vthba_GetNumberOfAdapters(), 4u);
    EXPECT_EQ(name_of(1), "vantrel-ABC1-1");
    EXPECT_EQ(vthba_FreeLibrary(), HBA_STATUS_OK);
}

// ------------------------------------------------------------ names

TEST_F(HbaAdapters, NamesFollowTheListAndOpenFindsThem) {
    // Runs each index to its name, the name to a handle and the handle back to a port, so the
    // three numberings are checked against each other.
    use(abc_host());
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    // The count includes host 30 although it has no name, so a caller going through the indices
    // has to expect a failure within the range.
    ASSERT_EQ(vthba_GetNumberOfAdapters(), 4u);
    struct Case {
        HBA_UINT32 index;
        const char *name;   // nullptr: no name
        uint64_t host_no;   // the port the name opens
    };
    const Case cases[] = {
        {0, "vantrel-ABC1-0", 5},
        {1, "vantrel-ABC1-1", 6},
        {2, "vantrel-ABC1-2", 9},  // a virtual port names its parent's model
        {3, nullptr, 30},          // no adapter record: no name
        {4, nullptr, 0},           // the count
        {0xFFFFFFFFu, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        if (c.name == nullptr) {
            Guarded buf(32, "the name buffer");
            LogCapture log;
            EXPECT_EQ(vthba_GetAdapterName(c.index, buf.as<char>()), HBA_STATUS_ERROR);
            // A refused index must leave the caller's buffer as it was, without even a NUL at the
            // start.
            EXPECT_TRUE(buf.unchanged());
            EXPECT_TRUE(log.has("vthba_GetAdapterName(" + std::to_string(c.index) +
                                "): get pdb failed.\n"))
                << log.text();
            continue;
        }
        // Exactly the room of the name and its NUL: nothing beyond.
        Guarded buf(std::strlen(c.name) + 1, "the name buffer");
        {
            LogCapture log;
            EXPECT_EQ(vthba_GetAdapterName(c.index, buf.as<char>()), HBA_STATUS_OK);
            EXPECT_TRUE(log.has(std::string("vthba_GetAdapterName: name=") + c.name + "\n"));
        }
        EXPECT_STREQ(buf.as<char>(), c.name);
        const HBA_HANDLE h = open(c.name);
        // Handles are the index plus one, which keeps 0 free for a failed open.
        EXPECT_EQ(h, c.index + 1);
        vt_priv_db *p = vtfcapi_get_pdb_from_user_handle(h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->host_no, c.host_no);
    }
}

struct OpenRefusal {
    const char *what;
    const char *name;
    bool loaded;
    bool no_shm;
    std::string line;
};

// Every refusal has to return the invalid handle, write its own log line and leave all open counts
// at 0.
TEST_F(HbaAdapters, OpenRefusalsGiveNoHandle) {
    const std::vector<OpenRefusal> cases = {
        {"unknown name", "vantrel-ABC1-9", true, false, "vthba_OpenAdapter: pdb not found.\n"},
        {"a name without its index", "vantrel-ABC1-", true, false,
         "vthba_OpenAdapter: pdb not found.\n"},
        {"null name", nullptr, true, false, "vthba_OpenAdapter: Invalid parameter.\n"},
        {"not loaded", "vantrel-ABC1-0", false, false,
         "vthba_OpenAdapter: error in shared database setup. Exiting.\n"},
        {"no shared database on the host", "vantrel-ABC1-0", true, true,
         "vthba_OpenAdapter: not using shared database. Exiting.\n"},
    };
    for (const OpenRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        use(abc_host());
        if (c.loaded) {
            ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        }
        // Switched off after the load, so the open meets a loaded library whose database use is
        // disabled. This gives a different line from the case that was not loaded at all.
        if (c.no_shm) api_use_database = 0;
        std::vector<char> n;
        if (c.name) n.assign(c.name, c.name + std::strlen(c.name) + 1);
        LogCapture log;
        EXPECT_EQ(vthba_OpenAdapter(c.name ? n.data() : nullptr), HBA_HANDLE_INVALID);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        // The port list is walked only in the loaded cases; the others have no open counts to look
        // at.
        if (c.loaded) {
            for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p))
                EXPECT_EQ(p->open_cnt, 0u) << "host " << p->host_no;
        }
        // Restored before the unload, so that the cleanup and the next case run with the database
        // in use.
        api_use_database = 1;
        unload();
    }
}

TEST_F(HbaAdapters, CloseMakesTheHandleStale) {
    use(abc_host());
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    // The ports are opened in reverse order on purpose: the handle follows the adapter index, not
    // the order of the opens.
    ASSERT_EQ(open("vantrel-ABC1-1"), 2u);
    ASSERT_EQ(open("vantrel-ABC1-0"), 1u);
    {
        LogCapture log;
        vthba_CloseAdapter(2);
        EXPECT_TRUE(log.has("vthba_CloseAdapter(2): entered.\n"));
        EXPECT_TRUE(log.has("vthba_CloseAdapter(2): exiting.\n"));
    }
    // Closing handle 2 lowers the count of host 6 alone; host 5 stays open under handle 1.
    EXPECT_EQ(vtfctest::port_of(6)->open_cnt, 0u);
    EXPECT_EQ(vtfctest::port_of(5)->open_cnt, 1u);
    // A closed handle is refused before the caller's record is touched, although the port itself
    // still exists.
    Guarded attrs(sizeof(HBA_ADAPTERATTRIBUTES), "the attributes");
    {
        LogCapture log;
        EXPECT_EQ(vthba_GetAdapterAttributes(2, attrs.as<HBA_ADAPTERATTRIBUTES>()),
                  HBA_STATUS_ERROR_INVALID_HANDLE);
        EXPECT_TRUE(log.has("vthba_GetAdapterAttributes(2): get pdb failed.\n"));
    }
    EXPECT_TRUE(attrs.unchanged());
    // The SNIA interface does not unload on its last close: the library
    // stays loaded until the free.
    vthba_CloseAdapter(1);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_TRUE(vtfcapi_shared_db_ready());
    // Closing again, or a handle of no port: logged, nothing else.
    for (HBA_HANDLE h : {HBA_HANDLE(1), HBA_HANDLE(0), HBA_HANDLE(77), HBA_HANDLE(0xFFFFFFFFu)}) {
        LogCapture log;
        host->clear_requests();
        vthba_CloseAdapter(h);
        EXPECT_TRUE(log.has("vthba_CloseAdapter(" + std::to_string(h) + "): get pdb failed.\n"))
            << log.text();
        expect_requests({});
    }
}

// The close looks at the database first and gives up without it, so the open count remains 1.
TEST_F(HbaAdapters, CloseWithoutTheDatabaseKeepsThePortOpen) {
    use(abc_host());
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    ASSERT_EQ(open("vantrel-ABC1-0"), 1u);
    vtfcapi_close_database(api_shm_fildes);
    {
        LogCapture log;
        vthba_CloseAdapter(1);
        EXPECT_TRUE(log.has("vthba_CloseAdapter(1): error in shared database setup. Exiting.\n"))
            << log.text();
    }
    EXPECT_EQ(vtfctest::port_of(5)->open_cnt, 1u);
}

TEST_F(HbaAdapters, CountBeforeTheLoadIsZero) {
    use(abc_host());
    LogCapture log;
    // The count reports 0 for a library that was not loaded, and must not load it or send a
    // request as a side effect.
    EXPECT_EQ(vthba_GetNumberOfAdapters(), 0u);
    EXPECT_TRUE(log.has("vthba_GetNumberOfAdapters: error in shared database setup. Exiting.\n"));
    EXPECT_TRUE(host->requests().empty()) << "the count does not load";
    EXPECT_EQ(load_library_done, 0);
}

TEST(HbaVersion, IsTwo) { EXPECT_EQ(vthba_GetVersion(), HBA_UINT32(HBA_LIBVERSION)); }

} // namespace
