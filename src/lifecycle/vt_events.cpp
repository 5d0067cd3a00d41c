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

/* Every line of the event machinery is at the event level (vt_event). */

/* A polling pass runs when (count + 1) is a multiple of this, the count
 * being one 8-bit step per one-second sleep. */
constexpr unsigned kPassEvery = 15;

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
    if (stop)
        vt_ev_wake();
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
    vt_event(__func__, ": entered. inst=%u", api_library_instance);
    pthread_t id;
    const int rc = ::pthread_create(&id, nullptr, vtfcapi_event_thread, nullptr);
    if (rc != 0) {
        vt_err(__func__, ": inst=%u, pthread_create event thread failed=%u", api_library_instance,
               static_cast<unsigned>(rc));
        errno = rc;
        return 1;
    }
    vtfcapi_ev_thread_id = id;
    vtfcapi_ev_thread_started = true;
    vt_event(__func__, ": inst=%u, got ev_thread_id=%x", api_library_instance,
             static_cast<uint64_t>(id));
    vt_event(__func__, ": inst=%u, exiting.", api_library_instance);
    return 0;
}

void *vtfcapi_event_thread(void *arg)
{
    (void)arg;
    static const char *const func = "vtfcapi_event_thread";
    /* A name operators (and test seams) can tell the thread by. */
    ::pthread_setname_np(::pthread_self(), "vtfc-events");
    const uint8_t inst = api_library_instance; /* set before the thread starts */
    vt_event(func, ": entered. inst=%u", inst);
    uint8_t count = 0; /* wraps at 256: one interval in 256 is 16 seconds */
    for (;;) {
        if (vtfcapi_first_pdb() == nullptr) {
            vt_event(func, ": api_priv_data not found, exiting");
            break;
        }
        if ((static_cast<unsigned>(count) + 1) % kPassEvery == 0) {
            vt_event(func, ": inst=%u, polling iter starts=%u", inst, static_cast<unsigned>(count) + 1);
            {
                vt_shdb_guard lock;
                for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p)) {
                    if (vt_events_enabled(p)) {
                        if (vt_log_on(VT_LOG_EVENT))
                            vt_event(func, ": inst=%u, features bits=%x", inst,
                                     __atomic_load_n(&p->features, __ATOMIC_RELAXED));
                        vtfcapi_poll_for_events(p);
                    } else if (vt_log_on(VT_LOG_EVENT)) {
                        vt_event(func, ": inst=%u, events not enabled on handle=%u", inst,
                                 p->apihandle);
                    }
                }
            }
            vt_event(func, ": inst=%u, going to sleep.", inst);
        }
        if (vt_ev_stop_requested())
            break;
        vt_ev_pause_second();
        ++count;
        if (vt_ev_stop_requested())
            break;
    }
    vt_event(func, ": inst=%u, exiting.", inst);
    return nullptr;
}

void vtfcapi_poll_for_events(vt_priv_db *pdb)
{
    static const char *const func = "vtfcapi_poll_for_events";
    const uint8_t inst = api_library_instance;
    vt_event(func, ": inst=%u, checking hbaport event.", inst);
    EXT_ASYNC_EVENT *buf = static_cast<EXT_ASYNC_EVENT *>(std::malloc(VT_AEN_GET_BUF_SIZE));
    if (buf == nullptr) {
        vt_event(func, "(%u): mem alloc failed.", inst);
        return;
    }
    uint32_t count = 0;
    if (vt_events_enabled(pdb)) {
        std::memset(buf, 0, VT_AEN_GET_BUF_SIZE);
        uint32_t bytes = 0;
        const int32_t st = vtfcapi_async_event_get(pdb, buf, &bytes);
        if (st != EXT_STATUS_OK) {
            vt_event(func, ": inst=%u, event vmkMgmt failed. status=%u", inst, st);
        } else if (bytes == 0) {
            vt_event(func, ": inst=%u, no new events.", inst);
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
    vt_event(func, ", got %u events. exiting.", count);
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
        vt_event(func, ", updating queue of instance=%u", j);
        vtapi_hbaptevq_t *q = &db->hbaptevq[j];
        /* A tail at or past the end (the file is shared with every process
         * and may hold anything) is a full ring. */
        if (q->q_tail >= EXT_DEF_MAX_AEN_QUEUE_OS)
            squeeze(q);
        put_record(&q->eventbuf[q->q_tail], event);
        q->q_tail = static_cast<uint16_t>(q->q_tail + 1);
    }
    vt_event(func, ", done.");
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
        vt_err(func, ": no usable event ring. inst=%u", lib_inst);
        return 1;
    }
    vt_event(func, ": entered. inst=%u", lib_inst);
    vt_event(func, ": head=%u", q->q_head);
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
    vt_event(func, ", exiting. event count=%u", taken);
    return 0;
}
