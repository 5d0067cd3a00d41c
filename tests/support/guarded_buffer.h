// Guarded caller buffers for hostile-caller tables: `n` bytes placed flush
// against an inaccessible page, with another one before the slack in front
// of them, so that a library call that reads or writes past the room it was
// given faults at that instruction; the fault handler names the buffer
// before the process ends (or a sanitizer reports it).  The bytes start as
// a pattern; unchanged() and changed() tell what the call wrote.
//
//   vtfctest::install_fault_handler();   // once, before the first buffer
//   vtfctest::Guarded rec(sizeof(HBA_ADAPTERATTRIBUTES), "the attributes");
//   call(rec.as<HBA_ADAPTERATTRIBUTES>());
//   EXPECT_TRUE(rec.unchanged());
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vtfctest {

inline constexpr uint8_t kSlack = 0x5A; // bytes between the front guard and a buffer

// Where the guard pages are, for the fault handler's message.  Plain
// fixed-size storage: the handler runs in signal context.
struct GuardSlot {
    uintptr_t lo = 0, hi = 0;
    char label[96] = {};
};
inline GuardSlot g_guards[64];
inline struct sigaction g_previous_segv, g_previous_bus;

inline void say(const char *s) {
    ssize_t r = write(2, s, strlen(s));
    (void)r;
}

inline void on_fault(int sig, siginfo_t *si, void *) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
    for (const GuardSlot &g : g_guards) {
        if (g.hi != 0 && a >= g.lo && a < g.hi) {
            say("\n*** the library touched ");
            say(g.label);
            say(" ***\n");
            break;
        }
    }
    // Back to what was there before; returning repeats the access, which
    // then ends the process (or lets a sanitizer report it).
    sigaction(sig, sig == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
}

inline void install_fault_handler() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous_segv);
    sigaction(SIGBUS, &sa, &g_previous_bus);
}

// `n` bytes ending exactly where an inaccessible page begins, with another
// inaccessible page before the slack in front of them.  The bytes are filled
// with a pattern; unchanged() tells whether the library wrote any of them.
class Guarded {
public:
    Guarded(size_t n, const std::string &name) : n_(n) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t data_pages = n == 0 ? 1 : (n + page - 1) / page;
        total_ = (data_pages + 2) * page;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            std::abort();
        }
        base_ = static_cast<uint8_t *>(m);
        uint8_t *end = base_ + page + data_pages * page;
        mprotect(base_, page, PROT_NONE);
        mprotect(end, page, PROT_NONE);
        data_ = end - n;
        std::memset(base_ + page, kSlack, size_t(data_ - (base_ + page)));
        for (size_t i = 0; i < n; ++i)
            data_[i] = uint8_t(0xC3 ^ (i * 29));
        snapshot();
        slot_ = claim(base_, page, "the page before " + name);
        slot2_ = claim(end, page, "the page past " + name + " (" + std::to_string(n) + " bytes)");
        front_slack_ = base_ + page;
    }
    ~Guarded() {
        release(slot_);
        release(slot2_);
        munmap(base_, total_);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return n_; }
    template <typename T> T *as() const { return reinterpret_cast<T *>(data_); }

    // Takes the current contents as the reference of unchanged().
    void snapshot() { before_.assign(data_, data_ + n_); }
    void fill(const std::vector<uint8_t> &bytes) {
        if (n_ != 0 && !bytes.empty()) std::memcpy(data_, bytes.data(), std::min(bytes.size(), n_));
        snapshot();
    }
    bool unchanged() const {
        return (n_ == 0 || std::memcmp(data_, before_.data(), n_) == 0) && slack_ok();
    }
    // The byte positions that differ from the snapshot.
    std::vector<size_t> changed() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < n_; ++i)
            if (data_[i] != before_[i]) out.push_back(i);
        return out;
    }
    bool slack_ok() const {
        for (const uint8_t *p = front_slack_; p < data_; ++p)
            if (*p != kSlack) return false;
        return true;
    }
    std::vector<uint8_t> bytes() const { return {data_, data_ + n_}; }
    const std::vector<uint8_t> &before() const { return before_; }

private:
    static int claim(uint8_t *lo, size_t len, const std::string &label) {
        for (int i = 0; i < int(sizeof(g_guards) / sizeof(g_guards[0])); ++i) {
            GuardSlot &g = g_guards[i];
            if (g.hi == 0) {
                std::snprintf(g.label, sizeof(g.label), "%s", label.c_str());
                g.lo = reinterpret_cast<uintptr_t>(lo);
                g.hi = g.lo + len;
                return i;
            }
        }
        return -1;
    }
    static void release(int slot) {
        if (slot >= 0) g_guards[slot] = GuardSlot{};
    }

    size_t n_, total_ = 0;
    uint8_t *base_ = nullptr, *data_ = nullptr, *front_slack_ = nullptr;
    std::vector<uint8_t> before_;
    int slot_ = -1, slot2_ = -1;
};

} // namespace vtfctest
