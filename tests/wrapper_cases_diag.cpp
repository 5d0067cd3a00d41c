// Rows of the shared wrapper suite for the diagnostics area: temperature,
// SerDes, beacon, statistics, loopback, dump and trace, QoS, NPIV QoS,
// converged-adapter data and RNID.
//
// `out` is the caller storage the wrapper answers into.  Inputs a request
// needs to succeed on the demo host (a register command, a remote port
// name, a virtual port name) are built locally, so the pattern the suite
// puts into `out` never decides the driver's answer.  Rows whose wrapper
// writes nothing back use no storage (out_size 0, nothing to check).
#include <cstring>
#include <memory>
#include <vector>

#include "vt_wrappers_diag.h"
#include "wrapper_case.h"

namespace {

// Names on the demo host: the BIRCH2 card's second port and the NPIV
// virtual port riding on its first.
const uint8_t kOtherPortWwpn[8] = {0x21, 0x00, 0x00, 0x1b, 0x7a, 0x17, 0x00, 0x02};
// The port name and node name of the virtual port differ only in their first byte, 0x21 against
// 0x20, so they are easily swapped.
const uint8_t kVportWwpn[8] = {0x21, 0x00, 0x00, 0x1b, 0x7a, 0x17, 0x80, 0x01};
const uint8_t kVportWwnn[8] = {0x20, 0x00, 0x00, 0x1b, 0x7a, 0x17, 0x80, 0x01};

using wrapper_cases::row;

// A row whose wrapper hands nothing back to caller storage.
WrapperCase input_only(const char *name, vt_sig sig, uint64_t cb,
                       std::function<int64_t(vt_priv_db *)> call)
{
    // Adapts a call without an output argument to the two-argument form row() takes. `call` is
    // captured by copy, because the row is used after this function has returned.
    WrapperCase c = row(name, sig, cb, 0,
                        [call](vt_priv_db *pdb, uint8_t *) { return call(pdb); }, false);
    // Without storage there is nothing that could stay untouched, so that check is switched off.
    c.untouched_on_status16 = false;
    return c;
}

} // namespace

std::vector<WrapperCase> diag_wrapper_cases()
{
    // The callables take the handle and the storage as arguments and build their other inputs anew
    // on each call, so a row can be run repeatedly and one run leaves nothing behind for the next.
    std::vector<WrapperCase> v;

    // ---- temperature, SerDes, beacon ----
    v.push_back(row("vtfcapi_get_board_temp", vt_sig::fc, VT_GET_BOARD_TEMP,
                    sizeof(vt_get_board_temp_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // The size handed to the wrapper must equal the row's storage size. A
                        // larger one would let the wrapper write past `out`; the same holds for
                        // every row below that passes a length.
                        return vtfcapi_get_board_temp(
                            pdb, reinterpret_cast<vt_get_board_temp_data *>(out),
                            sizeof(vt_get_board_temp_data));
                    },
                    true));
    v.push_back(row("vtfcapi_read_serdes_params", vt_sig::fc, VT_GET_SERDES_PARAMS,
                    SERDES_PARAM_SIZE,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_read_serdes_params(pdb, out, SERDES_PARAM_SIZE);
                    },
                    true));
    v.push_back(row("vtfcapi_get_beacon", vt_sig::fc, VT_BEACON, sizeof(vt_beacon_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // The detail status goes to a local variable, so it does not mix with the
                        // beacon data that the row checks in `out`.
                        uint32_t detail = 0;
                        return vtfcapi_get_beacon(pdb, reinterpret_cast<vt_beacon_data *>(out),
                                                  &detail);
                    },
                    true));
    {
        // The caller's storage is the detail status, written on failure only.
        WrapperCase c = row("vtfcapi_set_beacon", vt_sig::fc, VT_BEACON, sizeof(uint32_t),
                            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                                // Starts from zeros, so that State is the only field carrying a
                                // value.
                                vt_beacon_data d{};
                                d.State = EXT_DEF_GRN_BLINK_OFF;
                                return vtfcapi_set_beacon(pdb, d,
                                                          reinterpret_cast<uint32_t *>(out));
                            },
                            false);
        // Here a failing driver status is what causes a write, so the storage cannot be expected
        // to keep its pattern.
        c.untouched_on_status16 = false;
        v.push_back(c);
    }
    v.push_back(input_only("vtfcapi_serdes_reg_ops", vt_sig::fc, VT_SERDES_REG_OP,
                           [](vt_priv_db *pdb) -> int64_t {
                               // The request is a register read. r is local to the call, so the
                               // wrapper may write the value it read into r without touching the
                               // row's storage, of which there is none.
                               vt_serdes_reg r{};
                               r.cmd = INT_SC_READ_SERDES_REG;
                               r.addr = 0x20;
                               return vtfcapi_serdes_reg_ops(pdb, &r, sizeof r);
                           }));
    {
        WrapperCase c = input_only("vtfcapi_serdes_reg_ops_ex", vt_sig::cna, VT_SERDES_REG_OP_EX,
                                   [](vt_priv_db *pdb) -> int64_t {
                                       vt_serdes_reg_ex r{};
                                       r.cmd = INT_SC_READ_SERDES_REG;
                                       // The address needs more than 16 bits, unlike the 0x20 used
                                       // for the plain register call above.
                                       r.addr = 0x10020;
                                       return vtfcapi_serdes_reg_ops_ex(pdb, &r, sizeof r);
                                   });
        // The row has to go to the converged adapter instead of the default port. This must be set
        // before push_back(), which stores a copy.
        c.port = "cna";
        v.push_back(c);
    }

    // ---- statistics, loopback, dump, trace ----
    v.push_back(row("vtfcapi_get_statistics", vt_sig::fc, VT_GET_STATS, sizeof(EXT_HBA_PORT_STAT),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // Kept out of `out` for the same reason as in the beacon row: only the
                        // statistics record is checked.
                        uint32_t detail = 0;
                        return vtfcapi_get_statistics(
                            pdb, reinterpret_cast<EXT_HBA_PORT_STAT *>(out), &detail);
                    },
                    true));
    v.push_back(row("vtfcapi_get_port_statistics", vt_sig::fc, VT_GET_STATS,
                    sizeof(EXT_HBA_PORT_STAT),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // Statistics are asked for about another port, so the call needs an
                        // address: the eight name bytes and the type that says the address is a
                        // WWPN. Everything else stays zero.
                        EXT_DEST_ADDR dest{};
                        std::memcpy(dest.DestAddr.WWPN, kOtherPortWwpn, 8);
                        dest.DestType = EXT_DEF_DESTTYPE_WWPN;
                        uint32_t detail = 0;
                        return vtfcapi_get_port_statistics(
                            pdb, &dest, reinterpret_cast<EXT_HBA_PORT_STAT *>(out), &detail);
                    },
                    true));
    v.push_back(row("vtfcapi_loopback_test", vt_sig::fc, VT_SEND_LOOPBACK,
                    sizeof(INT_LOOPBACK_RSP),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // The request lives on the heap until the call returns, and then
                        // unique_ptr frees it. The memset also clears padding bytes between the
                        // fields.
                        auto req = std::make_unique<INT_LOOPBACK_REQ>();
                        std::memset(req.get(), 0, sizeof *req);
                        // Both lengths must agree with the 256 bytes the loop below fills.
                        req->TransferCount = req->BufferLength = 256;
                        req->IterationCount = 1;
                        // Buffer gets the values 0 to 255, each exactly once, so a lost or swapped
                        // byte would show.
                        for (int i = 0; i < 256; ++i)
                            req->Buffer[i] = uint8_t(i);
                        return vtfcapi_loopback_test(pdb, req.get(),
                                                     reinterpret_cast<INT_LOOPBACK_RSP *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_get_fw_dump", vt_sig::fc, VT_FW_DUMP_OP, MAX_FW_DUMP_SIZE,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // The size is passed by address and starts out as the room in `out`. A
                        // fresh variable on each call keeps a value changed by the wrapper from
                        // reaching the next run.
                        uint32_t size = MAX_FW_DUMP_SIZE;
                        return vtfcapi_get_fw_dump(pdb, out, &size);
                    },
                    true));
    v.push_back(row("vtfcapi_get_fce_buffer", vt_sig::fc, VT_GET_FCET_DUMP, 0x30000,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // Must stay equal to the 0x30000 bytes (192 KiB) given as the row's
                        // storage size.
                        uint32_t size = 0x30000;
                        return vtfcapi_get_fce_buffer(pdb, out, &size);
                    },
                    true));

    // ---- QoS ----
    v.push_back(input_only("vtfcapi_enable_disable_qos", vt_sig::fc, VT_FCP_PRIO_CFG_CMD,
                           [](vt_priv_db *pdb) -> int64_t {
                               return vtfcapi_enable_disable_qos(pdb, 1);
                           }));
    v.push_back(row("vtfcapi_get_qos_config", vt_sig::fc, VT_FCP_PRIO_CFG_CMD, 512,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // 512 is both the storage size of the row and the room told to the
                        // wrapper; change them together.
                        return vtfcapi_get_qos_config(pdb, out, 512);
                    },
                    true));
    v.push_back(input_only("vtfcapi_set_qos_config", vt_sig::fc, VT_FCP_PRIO_CFG_CMD,
                           [](vt_priv_db *pdb) -> int64_t {
                               // 48 bytes, of which the first four hold the "KQOS" mark and the
                               // other 44 stay zero. The vector lives until the call has returned,
                               // so the pointer stays valid throughout.
                               std::vector<uint8_t> cfg(48, 0);
                               std::memcpy(cfg.data(), "KQOS", 4);
                               return vtfcapi_set_qos_config(pdb, cfg.data(),
                                                             uint32_t(cfg.size()));
                           }));
    {
        // The answer is handed back whatever the driver status (a too-small
        // answer carries the number of entries the driver holds).
        WrapperCase c = row("vtfcapi_get_qos", vt_sig::fc, VT_GET_QOS_CONFIG, 4 + 32 * 4,
                            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                                // The length, 4 + 32 * 4 = 132 bytes, is a four-byte head and room
                                // for 32 entries of four bytes. It is written twice and must match
                                // the row's storage size.
                                return vtfcapi_get_qos(pdb, reinterpret_cast<vt_qos_config *>(out),
                                                       4 + 32 * 4);
                            },
                            true);
        // Clearing the flag allows the storage to change even when the driver reports a failure.
        c.untouched_on_status16 = false;
        v.push_back(c);
    }
    v.push_back(input_only("vtfcapi_enable_disable_npiv_qos", vt_sig::fc, VT_HOST_SIDE_QOS,
                           [](vt_priv_db *pdb) -> int64_t {
                               return vtfcapi_enable_disable_npiv_qos(pdb, 1);
                           }));
    {
        // The record names the virtual port: the call writes the names into
        // the caller's record first, so the storage is not the pattern.
        WrapperCase c = row("vtfcapi_get_npiv_qos_config", vt_sig::fc, VT_HOST_SIDE_QOS,
                            sizeof(EXT_HOST_SIDE_QOS_PARAM),
                            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                                // p is a view of the caller's storage, not a copy, so the names
                                // below land directly in `out` and the answer arrives in the same
                                // record.
                                auto *p = reinterpret_cast<EXT_HOST_SIDE_QOS_PARAM *>(out);
                                std::memcpy(p->WWPN, kVportWwpn, 8);
                                std::memcpy(p->WWNN, kVportWwnn, 8);
                                return vtfcapi_get_npiv_qos_config(pdb, p, sizeof *p);
                            },
                            false);
        // The lambda itself has already changed the storage before the driver is asked, so a check
        // for an untouched pattern would fail on every error status.
        c.untouched_on_status16 = false;
        v.push_back(c);
    }
    v.push_back(input_only("vtfcapi_set_npiv_qos_config", vt_sig::fc, VT_HOST_SIDE_QOS,
                           [](vt_priv_db *pdb) -> int64_t {
                               // Input only, so unlike the get row above the record is a local
                               // one, cleared first. The names pick the virtual port, and type and
                               // value together say what to set: a bandwidth figure of 40.
                               EXT_HOST_SIDE_QOS_PARAM p{};
                               std::memcpy(p.WWPN, kVportWwpn, 8);
                               std::memcpy(p.WWNN, kVportWwnn, 8);
                               p.SloType = VT_HOST_SIDE_QOS_TYPE_BW;
                               p.SloValue = 40;
                               return vtfcapi_set_npiv_qos_config(pdb, &p, sizeof p);
                           }));
    {
        WrapperCase c = row("vtfcapi_get_npiv_qos_perf", vt_sig::fc, VT_HOST_SIDE_QOS,
                            sizeof(EXT_HOST_SIDE_QOS_PERF),
                            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                                // Works like the configuration query: the record is both request
                                // and answer, and the virtual port's names must be in place before
                                // the call.
                                auto *p = reinterpret_cast<EXT_HOST_SIDE_QOS_PERF *>(out);
                                std::memcpy(p->WWPN, kVportWwpn, 8);
                                std::memcpy(p->WWNN, kVportWwnn, 8);
                                return vtfcapi_get_npiv_qos_perf(pdb, p, sizeof *p);
                            },
                            false);
        // Cleared because the names are written into the storage even when the call then fails.
        c.untouched_on_status16 = false;
        v.push_back(c);
    }
    v.push_back(row("vtfcapi_get_npiv_qos_list", vt_sig::fc, VT_GET_VPORT_LIST, 8 + 32 * 4,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // 8 + 32 * 4 = 136 bytes: an eight-byte head, four bytes more than in the
                        // QoS row above, and room for 32 entries of four bytes.
                        return vtfcapi_get_npiv_qos_list(pdb, out, 8 + 32 * 4);
                    },
                    true));

    // ---- converged-adapter data ----
    for (WrapperCase c :
         {row("vtfcapi_query_cnaport", vt_sig::cna, VT_QUERY_CNA_PORT, sizeof(vt_cna_port),
              [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                  // Takes no length, so the row's storage must be at least one whole vt_cna_port.
                  return vtfcapi_query_cnaport(pdb, reinterpret_cast<vt_cna_port *>(out));
              },
              true),
          row("vtfcapi_get_dcbx_param", vt_sig::cna, VT_GET_DCBX_PARAM, DCBX_PARAM_BUFFER_SIZE,
              [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                  // Passed by address like the dump sizes, so it has to be a variable that starts
                  // out with the full capacity.
                  uint32_t size = DCBX_PARAM_BUFFER_SIZE;
                  return vtfcapi_get_dcbx_param(pdb, out, &size);
              },
              true),
          row("vtfcapi_get_xgmac_stats", vt_sig::cna, VT_GET_XGMAC_STATS, XGMAC_STATS_BUFFER_SIZE,
              [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                  return vtfcapi_get_xgmac_stats(pdb, out, XGMAC_STATS_BUFFER_SIZE);
              },
              true)}) {
        // The elements of the braced list are const, so the loop takes each row by value; only
        // that copy can be given its port before it is stored.
        c.port = "cna";
        v.push_back(c);
    }

    // ---- RNID ----
    v.push_back(row("vtfcapi_send_rnid", vt_sig::fc, VT_SEND_ELS_RNID, SEND_RNID_RSP_SIZE,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // Only the address type and the data format are set. With a fabric address
                        // type, the zeroed rest of the address names no particular port.
                        EXT_RNID_REQ req{};
                        req.Addr.Type = EXT_DEF_TYPE_FABRIC;
                        req.DataFormat = EXT_DEF_RNID_DFORMAT_TOPO_DISC;
                        // Starts as the room in `out` and is renewed for each call, because the
                        // wrapper receives its address.
                        uint32_t size = SEND_RNID_RSP_SIZE;
                        return vtfcapi_send_rnid(pdb, &req, out, &size);
                    },
                    true));
    v.push_back(input_only("vtfcapi_set_rnid_info", vt_sig::fc, VT_SET_RNID_PARAMS,
                           [](vt_priv_db *pdb) -> int64_t {
                               // Zeroed apart from the second byte of IPVersion, so the request
                               // carries one recognisable value.
                               EXT_SET_RNID_REQ req{};
                               req.IPVersion[1] = 1;
                               return vtfcapi_set_rnid_info(pdb, &req, sizeof req);
                           }));
    v.push_back(row("vtfcapi_get_rnid_info", vt_sig::fc, VT_GET_RNID_PARAMS, sizeof(EXT_RNID_DATA),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // The record is passed as plain bytes, so its size has to be given
                        // separately and must match the row's storage size.
                        return vtfcapi_get_rnid_info(pdb, out, sizeof(EXT_RNID_DATA));
                    },
                    true));
    return v;
}
