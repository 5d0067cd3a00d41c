// The event thread of this process and the event rings of the shared
// database file: the writer (every ring in use gets every event) and the
// reader (one port's events out of one ring).

#include "vt_events.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "vt_log.h"
#include "vt_shdb.h"
#include "vt_wrappers_port.h"

pthread_t vtfcapi_ev_thread_id{};
bool vtfcapi_ev_thread_started = false;
uint8_t vtfcapi_ev_terminate = 0;

namespace {

/* Every line of the event machinery is at the event level. */
constexpr uint32_t kEvent = VT_DEBUG_LEVEL_4;
constexpr uint32_t kError = VT_DEBUG_LEVEL_3;

/* A polling pass runs when (count + 1) is a multiple of this, the count
 * being one 8-bit step per one-second sleep. */
constexpr unsigned kPassEvery = 15;

void log2(uint32_t level, const char *func, const char *m1, uint64_t n1, uint8_t r1,
          const char *m2, uint64_t n2 = 0, uint8_t r2 = VT_NO_NUM)
{
    if (!vt_log_on(level))
        return;
    vtfcapi_dbg_print(func, m1, n1, r1, VT_NNL);
    vtfcapi_dbg_print(nullptr, m2, n2, r2, VT_NL);
}

/* The ring of a slot when this process may use the rings and the slot is
 * one of the eight; else null. */
vtapi_hbaptevq_t *ring_of(uint8_t lib_inst)
{
    if (!vt_shdb_usable() || lib_inst >= MAX_LIB_INST)
        return nullptr;
    return &api_shared_data->hbaptevq[lib_inst];
}

/* Writes one record so that its code, which tells readers the record is
 * in use, is stored after the payload it announces. */
void put_record(EXT_ASYNC_EVENT *dst, const EXT_ASYNC_EVENT *src)
{
    std::memcpy(&dst->Payload, &src->Payload, sizeof(dst->Payload));
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(&dst->AsyncEventCode, &src->AsyncEventCode, sizeof(dst->AsyncEventCode));
}

void squeeze(vtapi_hbaptevq_t *q)
{
    uint32_t w = 0;
    while (w < EXT_DEF_MAX_AEN_QUEUE_OS && q->eventbuf[w].AsyncEventCode != 0)
        ++w;
    if (w == EXT_DEF_MAX_AEN_QUEUE_OS) {
        /* No hole: the writer starts again at the front, over the oldest. */
        q->q_tail = 0;
        return;
    }
    for (uint32_t r = w + 1; r < EXT_DEF_MAX_AEN_QUEUE_OS; ++r) {
        if (q->eventbuf[r].AsyncEventCode == 0)
            continue;
        put_record(&q->eventbuf[w], &q->eventbuf[r]);
        std::memset(&q->eventbuf[r], 0, sizeof(q->eventbuf[r]));
        ++w;
    }
    q->q_tail = static_cast<uint16_t>(w);
}

} // namespace

bool vt_ev_stop_requested()
{
    return __atomic_load_n(&vtfcapi_ev_terminate, __ATOMIC_ACQUIRE) != 0;
}

void vt_ev_set_stop(bool stop)
{
    __atomic_store_n(&vtfcapi_ev_terminate, static_cast<uint8_t>(stop ? 1 : 0), __ATOMIC_RELEASE);
}

bool vt_events_enabled(const vt_priv_db *pdb)
{
    return (__atomic_load_n(&pdb->features, __ATOMIC_ACQUIRE) & HBA_EVENTS_ENABLED) != 0;
}

void vt_set_events_enabled(vt_priv_db *pdb, bool enabled)
{
    if (enabled)
        __atomic_fetch_or(&pdb->features, HBA_EVENTS_ENABLED, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&pdb->features, ~HBA_EVENTS_ENABLED, __ATOMIC_ACQ_REL);
}

int vtfcapi_start_event_thread()
{
    vt_log_func(kEvent, __func__, ": entered. inst=", api_library_instance, VT_DEC_NUM);
    pthread_t id;
    const int rc = ::pthread_create(&id, nullptr, vtfcapi_event_thread, nullptr);
    if (rc != 0) {
        log2(kError, __func__, ": inst=", api_library_instance, VT_DEC_NUM,
             ", pthread_create event thread failed=", static_cast<uint64_t>(rc), VT_DEC_NUM);
        errno = rc;
        return 1;
    }
    vtfcapi_ev_thread_id = id;
    vtfcapi_ev_thread_started = true;
    log2(kEvent, __func__, ": inst=", api_library_instance, VT_DEC_NUM, ", got ev_thread_id=",
         static_cast<uint64_t>(id), VT_HEX_NUM);
    log2(kEvent, __func__, ": inst=", api_library_instance, VT_DEC_NUM, ", exiting.");
    return 0;
}

void *vtfcapi_event_thread(void *arg)
{
    (void)arg;
    static const char *const func = "vtfcapi_event_thread";
    /* A name operators (and test seams) can tell the thread by. */
    ::pthread_setname_np(::pthread_self(), "vtfc-events");
    const uint8_t inst = api_library_instance; /* set before the thread starts */
    vt_log_func(kEvent, func, ": entered. inst=", inst, VT_DEC_NUM);
    uint8_t count = 0; /* wraps at 256: one interval in 256 is 16 seconds */
    for (;;) {
        if (vtfcapi_first_pdb() == nullptr) {
            vt_log_func(kEvent, func, ": api_priv_data not found, exiting");
            break;
        }
        if ((static_cast<unsigned>(count) + 1) % kPassEvery == 0) {
            log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", polling iter starts=",
                 static_cast<unsigned>(count) + 1, VT_DEC_NUM);
            {
                vt_shdb_guard lock;
                for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p)) {
                    if (vt_events_enabled(p)) {
                        if (vt_log_on(kEvent))
                            log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", features bits=",
                                 __atomic_load_n(&p->features, __ATOMIC_RELAXED), VT_HEX_NUM);
                        vtfcapi_poll_for_events(p);
                    } else if (vt_log_on(kEvent)) {
                        log2(kEvent, func, ": inst=", inst, VT_DEC_NUM,
                             ", events not enabled on handle=", p->apihandle, VT_DEC_NUM);
                    }
                }
            }
            log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", going to sleep.");
        }
        if (vt_ev_stop_requested())
            break;
        ::sleep(1);
        ++count;
        if (vt_ev_stop_requested())
            break;
    }
    log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", exiting.");
    return nullptr;
}

void vtfcapi_poll_for_events(vt_priv_db *pdb)
{
    static const char *const func = "vtfcapi_poll_for_events";
    const uint8_t inst = api_library_instance;
    log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", checking hbaport event.");
    EXT_ASYNC_EVENT *buf = static_cast<EXT_ASYNC_EVENT *>(std::malloc(VT_AEN_GET_BUF_SIZE));
    if (buf == nullptr) {
        vt_log_handle(kEvent, func, inst, "): mem alloc failed.");
        return;
    }
    uint32_t count = 0;
    if (vt_events_enabled(pdb)) {
        std::memset(buf, 0, VT_AEN_GET_BUF_SIZE);
        uint32_t bytes = 0;
        const int32_t st = vtfcapi_async_event_get(pdb, buf, &bytes);
        if (st != EXT_STATUS_OK) {
            log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", event vmkMgmt failed. status=",
                 static_cast<uint64_t>(static_cast<int64_t>(st)), VT_DEC_NUM);
        } else if (bytes == 0) {
            log2(kEvent, func, ": inst=", inst, VT_DEC_NUM, ", no new events.");
        } else {
            /* The wrapper never hands back more than the buffer holds. */
            count = bytes / sizeof(EXT_ASYNC_EVENT);
            if (count > EXT_DEF_MAX_AEN_PER_PORT)
                count = EXT_DEF_MAX_AEN_PER_PORT;
            for (uint32_t i = 0; i < count; ++i)
                vtfcapi_add_portev_to_shared_mem(&buf[i]);
        }
    }
    std::free(buf);
    log2(kEvent, func, ", got ", count, VT_DEC_NUM, " events. exiting.");
}

void vtfcapi_add_portev_to_shared_mem(const EXT_ASYNC_EVENT *event)
{
    static const char *const func = "vtfcapi_add_portev_to_shared_mem";
    if (event == nullptr || !vt_shdb_usable())
        return;
    vtapi_shared_t *db = api_shared_data;
    for (uint8_t j = 0; j < MAX_LIB_INST; ++j) {
        if (!(db->libinst_flags[j] & LIBINST_INSTANCE_EXIST))
            continue;
        vt_log_func(kEvent, func, ", updating queue of instance=", j, VT_DEC_NUM);
        vtapi_hbaptevq_t *q = &db->hbaptevq[j];
        /* A tail at or past the end (the file is shared with every process
         * and may hold anything) is a full ring. */
        if (q->q_tail >= EXT_DEF_MAX_AEN_QUEUE_OS)
            squeeze(q);
        put_record(&q->eventbuf[q->q_tail], event);
        q->q_tail = static_cast<uint16_t>(q->q_tail + 1);
    }
    vt_log_func(kEvent, func, ", done.");
}

void vtfcapi_remove_aen_holes_from_shared_mem(uint8_t lib_inst)
{
    vtapi_hbaptevq_t *q = ring_of(lib_inst);
    if (q != nullptr)
        squeeze(q);
}

int vtfcapi_empty_sh_portevq(uint8_t lib_inst, const vt_priv_db *pdb,
                             EXT_ASYNC_EVENT *pportev_buf, uint32_t *pevent_cnt)
{
    static const char *const func = "vtfcapi_empty_sh_portevq";
    if (pevent_cnt != nullptr)
        *pevent_cnt = 0;
    vtapi_hbaptevq_t *q = ring_of(lib_inst);
    if (q == nullptr || pdb == nullptr || pportev_buf == nullptr || pevent_cnt == nullptr) {
        vt_log_func(kError, func, ": no usable event ring. inst=", lib_inst, VT_DEC_NUM);
        return 1;
    }
    vt_log_func(kEvent, func, ": entered. inst=", lib_inst, VT_DEC_NUM);
    vt_log_func(kEvent, func, ": head=", q->q_head, VT_DEC_NUM);
    uint32_t taken = 0;
    /* Events carry the low 32 bits of their port's host number: a port whose
     * number does not fit has none. */
    if (pdb->host_no <= 0xFFFFFFFFu) {
        const uint32_t host = static_cast<uint32_t>(pdb->host_no);
        /* A head past the end (anything may be in the file) starts at 0. */
        uint32_t start = q->q_head < EXT_DEF_MAX_AEN_QUEUE_OS ? q->q_head : 0;
        for (uint32_t i = start; i < EXT_DEF_MAX_AEN_QUEUE_OS && taken < EXT_DEF_MAX_AEN_PER_PORT;
             ++i) {
            EXT_ASYNC_EVENT *e = &q->eventbuf[i];
            if (e->AsyncEventCode == 0 || e->Payload.RSCN.host_no != host)
                continue;
            std::memcpy(&pportev_buf[taken++], e, sizeof(*e));
            e->AsyncEventCode = 0;
            e->Payload.RSCN.host_no = 0;
        }
    }
    q->q_head = 0;
    *pevent_cnt = taken;
    vt_log_func(kEvent, func, ", exiting. event count=", taken, VT_DEC_NUM);
    return 0;
}
