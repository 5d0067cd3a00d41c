// Support of the benchmarks (bench_support.h).

#include "bench_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "vmkapi_mgmt_user.h"
#include "vt_channel.h"
#include "vtnativefc_mgmt.h"

namespace vtfcbench {

// ------------------------------------------------------------ hosts

json dogwood_host()
{
    return {{"name", "bench-dogwood"}, {"adapters", json::array({{{"family", "DOGWOOD1"}}})}};
}

json ports_host(unsigned ports)
{
    // For 1024 ports this gives 512 physical ports on 256 dual-port cards plus 512 virtual ones.
    // The count should be a multiple of 4 and at least 4: a remainder is lost in the card
    // division, and without a card the virtual ports have no parent to pick from.
    const unsigned phys = ports / 2, cards = phys / 2, vports = ports - phys;
    json adapters = json::array(), vps = json::array();
    unsigned host_no = 1;
    std::vector<unsigned> phys_hosts;
    for (unsigned c = 0; c < cards; ++c) {
        json p = json::array();
        for (unsigned f = 0; f < 2; ++f) {
            phys_hosts.push_back(host_no);
            p.push_back({{"function", f}, {"host_no", host_no++}});
        }
        // Bus numbers run from 4 to 203 and then the domain steps up, so each card has its own
        // address: card 255 sits in domain 1, bus 59.
        adapters.push_back({{"family", "BIRCH2"},
                            {"pci", {{"domain", c / 200}, {"bus", 4 + c % 200}, {"device", 0}}},
                            {"ports", p}});
    }
    // Virtual ports take the host numbers after the physical ones and go round-robin over the
    // parents. The low two bytes of both names carry v (300 gives 01:2c), and k sets the name pair
    // apart.
    for (unsigned v = 0; v < vports; ++v) {
        char wwn[2][32];
        for (int k = 0; k < 2; ++k)
            std::snprintf(wwn[k], sizeof wwn[k], "2%d:00:00:1b:7a:18:%02x:%02x", k, (v >> 8) & 0xFF,
                          v & 0xFF);
        vps.push_back({{"parent_host_no", phys_hosts[v % phys_hosts.size()]},
                       {"host_no", host_no++},
                       {"wwnn", wwn[0]},
                       {"wwpn", wwn[1]}});
    }
    return {{"name", "bench-" + std::to_string(ports)}, {"adapters", adapters}, {"vports", vps}};
}

// ------------------------------------------------------------ capture

int CaptureFront::register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                                     uint64_t *session)
{
    // The inner backend goes first because it fills in the session id, which is what invoke later
    // compares to tell which signature a request came under.
    const int rc = inner_->register_signature(sig, cookie, session);
    if (rc == 0 && std::strcmp(sig.name.string, "vtnativefc_cna") == 0) {
        std::lock_guard<std::mutex> g(m_);
        cna_sessions_.push_back(*session);
    }
    return rc;
}

vmk_ReturnStatus CaptureFront::invoke(uint64_t session, uint64_t instance_id,
                                      uint64_t callback_id, void *record, size_t size)
{
    {
        // While capturing, the lock stays held across the inner call, so got_.back() is still this
        // request when its status is stored.
        std::lock_guard<std::mutex> g(m_);
        if (on_) {
            Captured c;
            for (uint64_t s : cna_sessions_)
                if (s == session) c.cna = true;
            c.callback = callback_id;
            c.size = uint32_t(size);
            const uint8_t *b = static_cast<const uint8_t *>(record);
            // The inputs end at the last non-zero byte (a word at a time:
            // flash records are 2 MiB of mostly zeros).
            size_t n = size;
            // With 20 bytes and the last non-zero one at index 9, the word loop stops at n = 12
            // and the byte loop ends at 10. An all-zero record leaves no inputs.
            while (n >= 8) {
                uint64_t w;
                std::memcpy(&w, b + n - 8, 8);
                if (w != 0) break;
                n -= 8;
            }
            while (n > 0 && b[n - 1] == 0) --n;
            // Copied before the inner call, since the driver writes its answer into the same
            // record.
            c.inputs.assign(b, b + n);
            got_.push_back(std::move(c));
            const vmk_ReturnStatus rc = inner_->invoke(session, instance_id, callback_id, record, size);
            // The driver's status is the last four bytes of the record.
            if (size >= 4) std::memcpy(&got_.back().status, b + size - 4, 4);
            return rc;
        }
    }
    return inner_->invoke(session, instance_id, callback_id, record, size);
}

// ------------------------------------------------------------ environment

namespace {

std::unique_ptr<Env> current;

bool exists(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

void start_daemon(Env &e, const json &description)
{
    char tmpl[] = "/tmp/vtfc-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    e.dir = tmpl;
    e.socket = e.dir + "/sim.sock";
    const std::string file = e.dir + "/host.json";
    std::ofstream(file) << description.dump();
    e.daemon_pid = ::fork();
    if (e.daemon_pid == 0) {
        ::execl(VTFCSIMD_PATH, VTFCSIMD_PATH, "--socket", e.socket.c_str(), "--host", file.c_str(),
                (char *)nullptr);
        ::_exit(127);
    }
    // Waits up to about 15 seconds (3000 polls of 5 ms) for the socket file to appear.
    for (int i = 0; i < 3000 && !exists(e.socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!exists(e.socket)) throw std::runtime_error("vtfcsimd did not start");
    ::setenv(VMK_MGMT_SOCKET_ENV, e.socket.c_str(), 1);
}

} // namespace

json Env::control(const json &command)
{
    if (where == Where::in_process) return host->control(command);
    return vtfcsim::daemon_control(command, socket);
}

// Does nothing without a current environment. The backend pointer is withdrawn before the reset,
// because the reset destroys the front it refers to.
void tear_down()
{
    if (!current) return;
    vmkmgmt::set_backend(nullptr);
    vtfcsim::install_in_process(nullptr);
    if (current->daemon_pid > 0) {
        ::kill(current->daemon_pid, SIGTERM);
        // Waiting reaps the child and makes sure it has exited before its directory is removed.
        int st = 0;
        ::waitpid(current->daemon_pid, &st, 0);
        std::system(("rm -rf " + current->dir).c_str());
    }
    current.reset();
}

Env &env(const std::string &key, Where where, const std::function<json()> &make)
{
    if (current && current->key == key && current->where == where) return *current;
    // The old environment goes first, so if building the new one throws, there is no current one
    // left.
    tear_down();
    auto e = std::make_unique<Env>();
    e->key = key;
    e->where = where;
    const json description = make();
    if (where == Where::in_process) {
        e->host = vtfcsim::Host::from_json(description);
        vtfcsim::install_in_process(e->host);
    } else {
        start_daemon(*e, description);
    }
    // The front wraps whatever backend is current at this moment, so the host must be installed or
    // the daemon started before this line.
    e->front = std::make_unique<CaptureFront>(vmkmgmt::current_backend());
    vmkmgmt::set_backend(e->front.get());
    current = std::move(e);
    return *current;
}

CaptureFront *current_front() { return current ? current->front.get() : nullptr; }

void add_whole_flash_region(Env &e, uint64_t host_no, uint64_t flt_addr, uint32_t flash_size)
{
    json r = e.control({{"op", "read_store"}, {"store", "flash"}, {"host_no", host_no},
                        {"address", flt_addr}, {"length", 0x1000}});
    const std::string hex = r.value("data", "");
    std::vector<uint8_t> t;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        t.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    if (t.size() != 0x1000) throw std::runtime_error("layout table not readable: " + r.dump());
    auto get16 = [&](size_t o) { return uint16_t(t[o] | (t[o + 1] << 8)); };
    auto put16 = [&](size_t o, uint16_t v) { t[o] = uint8_t(v); t[o + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t o, uint32_t v) {
        for (int k = 0; k < 4; ++k) t[o + k] = uint8_t(v >> (8 * k));
    };
    // Offset 2 holds the byte length of the entries after the 8-byte header, so a length of 0x40
    // puts the new 16-byte entry at offset 72. Its last field is the inclusive end address, hence
    // flash_size - 1.
    const uint16_t len = get16(2);
    const size_t at = 8 + len;
    put32(at, 0xFF);
    put32(at + 4, flash_size);
    put32(at + 8, 0);
    put32(at + 12, flash_size - 1);
    put16(2, uint16_t(len + 16));
    // The checksum field counts as zero while the sum is taken.
    put16(4, 0);
    uint16_t sum = 0;
    for (size_t o = 0; o < size_t(len + 16 + 8); o += 2) sum = uint16_t(sum + get16(o));
    // Makes all 16-bit words of header and entries add up to zero modulo 0x10000: a sum of 0x1234
    // stores 0xEDCC.
    put16(4, uint16_t(0x10000 - sum));
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : t) { out.push_back(d[b >> 4]); out.push_back(d[b & 15]); }
    json w = e.control({{"op", "write_store"}, {"store", "flash"}, {"host_no", host_no},
                        {"address", flt_addr}, {"data", out}});
    if (!w.value("ok", false)) throw std::runtime_error("layout table not written: " + w.dump());
}

// ------------------------------------------------------------ bare path

Bare::Bare(std::vector<Captured> reqs) : reqs_(std::move(reqs))
{
    size_t most = 0;
    for (const Captured &c : reqs_) most = std::max<size_t>(most, c.size);
    // Sized for the largest request, so run() never allocates, and zero-filled, which is why
    // dirty_ can start at 0.
    rec_.assign(most, 0);
    // A failure here is tolerated and leaves a null handle, whereas the FC session is required.
    if (vmk_MgmtUserInit(&vt_cnaapi_sig, VT_CNAAPI_COOKIE, &cna_) != 0) cna_ = nullptr;
    if (vmk_MgmtUserInit(&vt_fcapi_sig, VT_FCAPI_COOKIE, &fc_) != 0)
        throw std::runtime_error("the bare path cannot register the FC signature");
}

Bare::~Bare()
{
    if (fc_) vmk_MgmtUserDestroy(fc_);
    if (cna_) vmk_MgmtUserDestroy(cna_);
}

void Bare::run(uint8_t *copy_out, size_t copy_room, bool clear_flash)
{
    constexpr size_t kFlashHeader = offsetof(vt_flash_cb, flash.data);
    uint8_t *rec = rec_.data();
    for (const Captured &c : reqs_) {
        const bool flash = c.callback == VT_READ_FLASH;
        size_t end = std::min<size_t>(dirty_, c.size - 4);
        if (flash && last_flash_ && !clear_flash) end = std::min(end, kFlashHeader);
        // Clears only the stale gap: with 20 input bytes and 100 dirty ones, bytes 20 to 99.
        if (end > c.inputs.size()) std::memset(rec + c.inputs.size(), 0, end - c.inputs.size());
        std::memcpy(rec, c.inputs.data(), c.inputs.size());
        // Cleared so that an earlier answer's status cannot pass for this one's.
        std::memset(rec + c.size - 4, 0, 4);
        if (vmk_MgmtUserCallbackInvokeInt(c.cna ? cna_ : fc_, 0, c.callback, 1, rec) != VMK_OK)
            ++failed_;
        uint32_t status;
        std::memcpy(&status, rec + c.size - 4, 4);
        if (status != c.status) {
            // Only the first failure is printed. A request that fails the call and also differs in
            // status counts twice, which is harmless as callers test for non-zero.
            if (failed_ == 0)
                std::fprintf(stderr, "vtfc_bench: bare request %llu answered 0x%x, the library's 0x%x\n",
                             static_cast<unsigned long long>(c.callback), status, c.status);
            ++failed_;
        }
        if (flash) {
            const auto *f = reinterpret_cast<const vt_flash_cb *>(rec);
            const size_t wrote =
                kFlashHeader + size_t(std::min<uint64_t>(f->flash.len, EXT_DEF_FLASH_SIZE));
            // When the data area was not cleared, a shorter chunk leaves the tail of a longer
            // earlier one behind, so the mark must not shrink.
            dirty_ = last_flash_ && !clear_flash ? std::max(dirty_, wrote) : wrote;
        } else {
            dirty_ = std::max<size_t>(dirty_, c.size);
        }
        // Kept across calls, so the first request of the next run knows what the last one left.
        last_flash_ = flash;
        if (copy_out != nullptr && flash) {
            const auto *f = reinterpret_cast<const vt_flash_cb *>(rec);
            const uint64_t off = f->flash.offset, len = f->flash.len;
            // Subtracting after checking off avoids overflow in off + len; a chunk that does not
            // fit is not copied.
            if (off <= copy_room && len <= copy_room - off)
                std::memcpy(copy_out + off, f->flash.data, size_t(len));
        }
    }
}

// ------------------------------------------------------------ pairing

namespace {
double us(clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
} // namespace

void paired(benchmark::State &st, const std::function<void()> &lib,
            const std::vector<std::function<void()>> &bares,
            const std::function<void()> &after_lib)
{
    double lib_us = 0;
    std::vector<double> bare_us(bares.size(), 0.0);
    uint64_t n = 0;
    auto time_lib = [&] {
        const auto t0 = clock::now();
        lib();
        // The clock is read before after_lib, which keeps an unload out of the library's time.
        lib_us += us(clock::now() - t0);
        if (after_lib) after_lib();
    };
    auto time_bares = [&] {
        for (size_t i = 0; i < bares.size(); ++i) {
            const auto t0 = clock::now();
            bares[i]();
            bare_us[i] += us(clock::now() - t0);
        }
    };
    for (auto _ : st) {
        // Even iterations start with the library and odd ones with the bare paths, so neither side
        // always profits from caches the other warmed. The bare paths keep their own order.
        if (n++ % 2 == 0) { time_lib(); time_bares(); }
        else { time_bares(); time_lib(); }
    }
    if (n == 0) return;
    st.counters["lib_us"] = lib_us / double(n);
    for (size_t i = 0; i < bares.size(); ++i) {
        // The first bare path has no number in its counter names and the second gets 2: bare_us
        // and ratio, then bare2_us and ratio2. A ratio is 0 when no bare time was measured.
        const std::string k = i == 0 ? "" : std::to_string(i + 1);
        st.counters["bare" + k + "_us"] = bare_us[i] / double(n);
        st.counters["ratio" + k] = bare_us[i] > 0 ? lib_us / bare_us[i] : 0.0;
    }
}

} // namespace vtfcbench
