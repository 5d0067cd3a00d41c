// The entry frame of the vendor API: entry and exit traces, argument and
// handle checks around each function's body.

#include "hx_frame.h"

namespace {

constexpr uint32_t kTrace = VT_DEBUG_LEVEL_2;
constexpr uint32_t kError = VT_DEBUG_LEVEL_3;

struct exit_text {
    const char *msg;
    bool number;
};

constexpr exit_text exit_texts[] = {
    {"): exiting. ret=", true},   // hx_exit::dot_ret
    {"): exiting, ret=", true},   // hx_exit::comma_ret
    {"): exiting, rval=", true},  // hx_exit::comma_rval
    {"): exiting. val=", true},   // hx_exit::dot_val
    {"): exiting.", false},       // hx_exit::bare
};

void trace_entered(const hx_frame &f)
{
    if (!vt_log_on(kTrace))
        return;
    if (f.entered_more.msg == nullptr) {
        hx_line(f, kTrace, f.entered.msg, f.entered.number, f.entered.radix);
        return;
    }
    vtfcapi_dbg_print(f.fn, "(", hx_shown(f), VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, f.entered.msg, f.entered.number, f.entered.radix, VT_NNL);
    vtfcapi_dbg_print(nullptr, f.entered_more.msg, f.entered_more.number, f.entered_more.radix,
                      VT_NL);
}

} // namespace

vt_priv_db *hx_enter(const hx_frame &f, HX_UINT32 *refused)
{
    trace_entered(f);
    if (!f.args_ok) {
        hx_line(f, kError, "): Invalid parameter.");
        *refused = HXPGT_INVALID_PARAMETER;
        return nullptr;
    }
    vt_priv_db *pdb = vtfcapi_hold_port(static_cast<uint32_t>(f.device));
    if (pdb == nullptr) {
        if (f.miss == hx_miss::func_line)
            vt_log_func(kError, f.fn, ": get pdb failed.");
        else
            hx_line(f, kError, "): get pdb failed.");
        *refused = f.stale_code;
    }
    return pdb;
}

HX_UINT32 hx_leave(const hx_frame &f, hx_result r)
{
    if (r.traced) {
        const exit_text &t = exit_texts[static_cast<uint8_t>(f.exit)];
        if (t.number)
            hx_line(f, kTrace, t.msg, r.code, VT_HEX_NUM);
        else
            hx_line(f, kTrace, t.msg);
    }
    return r.code;
}
