/* Debug log.  Messages are collected into one line buffer shared by the
 * threads of the process; each completed line (or each 251-character piece
 * of a longer one) goes to standard error and, with VT_LOG_FILE, to the
 * log file.  Whole print and dump calls are serialised across processes by
 * the debug semaphore. */
#include "vt_log.h"

#include "vt_sem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

std::atomic<uint32_t> vt_debug{0};
char vtlog_path[VT_LOG_PATH_MAX] = "";
FILE *vtdbg_fp = nullptr;

namespace {

constexpr std::size_t VT_DBG_SCRATCH_SIZE = 256;
constexpr std::size_t VT_DBG_PATH_COPY_MAX = 256;
constexpr char VT_DBG_STAMP_FORMAT[] = "%b %d %T";

char vt_dbg_line[VT_DBG_LINE_MAX];
uint8_t vt_dbg_fill = 0;

/* The debug semaphore orders output between processes.  Within the process
 * this mutex does the same for the line buffer and the file pointer, so
 * that threads cannot corrupt them when the semaphore is missing or one of
 * its operations fails. */
std::mutex vt_dbg_mutex;

/* Set while a thread holds (or is taking or giving back) the log lock.  A
 * failed semaphore operation reports itself through the log; that nested
 * message is written without locking again, which would otherwise recurse
 * (or deadlock) without end. */
thread_local bool vt_dbg_in_lock = false;

class vt_dbg_lock {
public:
    vt_dbg_lock()
    {
        if (vt_dbg_in_lock)
            return;
        vt_dbg_mutex.lock();
        vt_dbg_in_lock = true;
        owner_ = true;
        sem_ = api_dbg_sem_id;
        if (sem_ != -1)
            vtfcapi_sem_wait(sem_);
    }
    ~vt_dbg_lock()
    {
        if (!owner_)
            return;
        if (sem_ != -1)
            vtfcapi_sem_signal(sem_);
        vt_dbg_in_lock = false;
        vt_dbg_mutex.unlock();
    }
    vt_dbg_lock(const vt_dbg_lock &) = delete;
    vt_dbg_lock &operator=(const vt_dbg_lock &) = delete;

private:
    bool owner_ = false;
    int sem_ = -1;
};

void vt_dbg_close_file()
{
    if (vtdbg_fp != nullptr) {
        std::fclose(vtdbg_fp);
        vtdbg_fp = nullptr;
    }
}

struct vt_dump_format {
    uint8_t wd_size;      /* bits per unit */
    uint8_t per_line;     /* units per line */
    uint8_t digits;       /* hex positions of one unit */
    const char *header1;
    const char *header2;
    const char *rule1;
    const char *rule2;    /* null: the rule is one piece */
};

constexpr vt_dump_format vt_dump_formats[] = {
    {8, 16, 2,
     " 0    1    2    3    4    5    6    7   ",
     " 8    9    Ah   Bh   Ch   Dh   Eh   Fh\n",
     "---------------------------------------", "---------------------------------------\n"},
    {16, 8, 4,
     "   0      2      4      6      8",
     "      Ah     Ch     Eh\n",
     "----------------------------", "--------------------------\n"},
    {32, 4, 8,
     "       0          4",
     "          8          Ch\n",
     "----------------------", "--------------------\n"},
    {64, 2, 16,
     "               0",
     "                  4\n",
     "-----------------------------------\n", nullptr},
};

uint64_t vt_dump_unit(const unsigned char *p, uint8_t wd_size)
{
    switch (wd_size) {
    case 8:
        return *p;
    case 16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    default: {
        uint64_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    }
}

unsigned vt_hex_digits(uint64_t v)
{
    unsigned n = 1;
    while (v > 0xF) {
        v >>= 4;
        ++n;
    }
    return n;
}

/* VT_FCAPI_DEBUG: hexadecimal, an optional "0x" prefix, read up to the first
 * character that is not a hex digit.  Leading blanks are not skipped, so
 * they end the number at once (value 0).  A value beyond 32 bits saturates
 * to 0xFFFFFFFF, like an unsigned conversion of the host would. */
uint32_t vt_parse_debug_mask(const char *s)
{
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s += 2;
    uint64_t v = 0;
    for (; *s != '\0'; ++s) {
        unsigned d;
        if (*s >= '0' && *s <= '9')
            d = static_cast<unsigned>(*s - '0');
        else if (*s >= 'a' && *s <= 'f')
            d = static_cast<unsigned>(*s - 'a' + 10);
        else if (*s >= 'A' && *s <= 'F')
            d = static_cast<unsigned>(*s - 'A' + 10);
        else
            break;
        v = (v << 4) | d;
        if (v > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

} // namespace

void vtfcapi_set_debug_level()
{
    const char *value = std::getenv("VT_FCAPI_DEBUG");
    if (value == nullptr)
        return;
    /* Other threads read the mask at every log call and the semaphore id
     * under the log lock: the mask is written only when it changes, the
     * id under the log lock (got before it, as a failing semget logs). */
    const uint32_t mask = vt_parse_debug_mask(value);
    if (vt_debug != mask)
        vt_debug = mask;
    if (api_dbg_sem_id == -1) {
        const int id = vtfcapi_sem_get(VT_DBG_SEMKEY);
        std::lock_guard<std::mutex> hold(vt_dbg_mutex);
        if (api_dbg_sem_id == -1)
            api_dbg_sem_id = id;
    }
}

FILE *vtfcapi_dbg_get_fptr()
{
    if (vtdbg_fp != nullptr)
        return vtdbg_fp;
    if (vt_debug != 0 && vtlog_path[0] == '\0') {
        std::strncpy(vtlog_path, VT_DEFAULT_LOG_PATH, VT_DBG_PATH_COPY_MAX);
        vtlog_path[VT_DBG_PATH_COPY_MAX - 1] = '\0';
    }
    if (vtlog_path[0] != '\0')
        vtdbg_fp = std::fopen(vtlog_path, "a"); /* stays null when it cannot be opened */
    return vtdbg_fp;
}

namespace {

/* Standard error gets each piece with write(2) on its descriptor: the
 * stream is unbuffered, so stdio would make the same single write, after
 * taking its stream lock and walking its buffering logic for nothing (the
 * log lock already serialises the writers).  A short write is continued;
 * an interrupted one retried; any other failure drops the rest, as an
 * unbuffered stream would. */
void vt_dbg_write_stderr(const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

/* Writes the line buffer out (at a newline, or once it holds
 * VT_DBG_LINE_SPLIT characters): one write to standard error and, with the
 * file bit, one to the log file.  Written as plain text of known length,
 * never as a format. */
void vt_dbg_flush_line(std::size_t fill)
{
    vt_dbg_write_stderr(vt_dbg_line, fill);
    if (vt_debug & VT_LOG_FILE) {
        FILE *fp = vtfcapi_dbg_get_fptr();
        if (fp != nullptr) {
            std::fwrite(vt_dbg_line, 1, fill, fp);
            /* A dump leaves the file open; flush so its lines reach the
             * file while the log lock is still held. */
            std::fflush(fp);
        }
    }
}

/* Appends n characters to the line buffer as the same number of
 * vtfcapi_dbg_putc calls would, a run at a time: the buffer goes out at
 * each newline and whenever it reaches VT_DBG_LINE_SPLIT characters. */
void vt_dbg_put(const char *s, std::size_t n)
{
    std::size_t fill = vt_dbg_fill;
    while (n > 0) {
        std::size_t k = VT_DBG_LINE_SPLIT - fill;
        if (k > n)
            k = n;
        const void *nl = std::memchr(s, '\n', k);
        bool out = fill + k >= VT_DBG_LINE_SPLIT;
        if (nl != nullptr) {
            k = static_cast<std::size_t>(static_cast<const char *>(nl) - s) + 1;
            out = true;
        }
        std::memcpy(vt_dbg_line + fill, s, k);
        fill += k;
        s += k;
        n -= k;
        if (out) {
            vt_dbg_flush_line(fill);
            fill = 0;
        }
    }
    vt_dbg_fill = static_cast<uint8_t>(fill);
}

/* The digits of n in `base` (2 to 16, else decimal), most significant
 * first, with the trailing 'h' of hexadecimal values above 9.  Returns the
 * count written to out (room for 66). */
std::size_t vt_dbg_number(char *out, uint64_t n, uint8_t base)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (base < 2 || base > 16)
        base = VT_DEC_NUM;
    char buf[64];
    std::size_t len = 0;
    uint64_t v = n;
    do {
        buf[len++] = digits[v % base];
        v /= base;
    } while (v != 0);
    std::size_t k = 0;
    while (len > 0)
        out[k++] = buf[--len];
    if (base == VT_HEX_NUM && n > 9)
        out[k++] = 'h';
    return k;
}

} // namespace

void vtfcapi_dbg_putc(char c)
{
    vt_dbg_put(&c, 1);
}

void vtfcapi_dbg_puts(const char *s)
{
    if (s == nullptr)
        return;
    vt_dbg_put(s, std::strlen(s));
}

void vtfcapi_dbg_output_number(uint64_t n, uint8_t base)
{
    char out[72];
    vt_dbg_put(out, vt_dbg_number(out, n, base));
}

namespace {

/* One print call: `body` puts its pieces under one hold of the log lock.
 * When the call ends a line and the file bit is on, the stamp goes straight
 * to the file first; the line itself follows when it ends, so the stamp
 * leads the whole line.  Nothing is written without the scratch buffer the
 * stamp needs. */
/* The stamp is formatted on the stack: a print call allocates nothing. */
template <typename Body> void vt_dbg_call(bool ends_line, Body &&body)
{
    if (vt_debug == 0)
        return;
    vt_dbg_lock lock;

    if ((vt_debug & VT_LOG_FILE) && ends_line) {
        char stamp[VT_DBG_SCRATCH_SIZE];
        std::time_t now = std::time(nullptr);
        struct tm tmv;
        if (localtime_r(&now, &tmv) == nullptr ||
            std::strftime(stamp, sizeof stamp, VT_DBG_STAMP_FORMAT, &tmv) == 0)
            stamp[0] = '\0';
        FILE *fp = vtfcapi_dbg_get_fptr();
        if (fp != nullptr) {
            std::fputs(stamp, fp);
            std::fputs(": ", fp);
            std::fflush(fp);
            ::sync();
        }
    }

    body();

    vt_dbg_close_file();
}

} // namespace

void vtfcapi_dbg_print(const char *func_name, const char *string, uint64_t number,
                       uint8_t radix, uint8_t newline)
{
    vt_dbg_call(newline == VT_NL, [&] {
        if (func_name != nullptr)
            vtfcapi_dbg_puts(func_name);
        vtfcapi_dbg_puts(string);
        if (radix != VT_NO_NUM)
            vtfcapi_dbg_output_number(number, radix);
        if (newline == VT_NL)
            vtfcapi_dbg_putc('\n');
    });
}

void vt_log_line(const char *func, const char *fmt, const vt_log_arg *args, std::size_t count)
{
    /* The line is formatted once, as runs of text between conversions,
     * into the line buffer, which goes out in one write at the newline. */
    vt_dbg_call(true, [&] {
        if (func != nullptr)
            vtfcapi_dbg_puts(func);
        std::size_t k = 0;
        const char *p = fmt;
        for (;;) {
            const char *pc = std::strchr(p, '%');
            if (pc == nullptr) {
                vt_dbg_put(p, std::strlen(p));
                break;
            }
            vt_dbg_put(p, static_cast<std::size_t>(pc - p));
            const char c = pc[1];
            p = pc + 2;
            if (c == '%') {
                vt_dbg_put("%", 1);
                continue;
            }
            /* The format was checked against the arguments at compile time;
             * a conversion without one is passed over all the same. */
            if (c == '\0')
                break;
            if (k >= count)
                continue;
            const vt_log_arg &a = args[k++];
            if (c == 's') {
                vtfcapi_dbg_puts(a.text);
            } else {
                char out[72];
                vt_dbg_put(out, vt_dbg_number(out, a.number, c == 'x' ? VT_HEX_NUM : VT_DEC_NUM));
            }
        }
        vt_dbg_put("\n", 1);
    });
}

void vt_log_func(uint32_t level, const char *func, const char *msg, uint64_t number,
                 uint8_t radix)
{
    if (vt_log_on(level))
        vtfcapi_dbg_print(func, msg, number, radix, VT_NL);
}

void vt_log_handle(uint32_t level, const char *func, uint64_t handle, const char *msg,
                   uint64_t number, uint8_t radix)
{
    if (!vt_log_on(level))
        return;
    vtfcapi_dbg_print(func, "(", handle, VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, msg, number, radix, VT_NL);
}

void vtfcapi_dbg_dump(const char *string, const void *buffer, uint8_t wd_size, uint64_t count)
{
    vt_dbg_lock lock;

    if (string != nullptr && string[0] != '\0') {
        vtfcapi_dbg_puts(string);
        vtfcapi_dbg_putc('\n');
    }

    const vt_dump_format *fmt = nullptr;
    for (const vt_dump_format &f : vt_dump_formats) {
        if (f.wd_size == wd_size)
            fmt = &f;
    }
    if (fmt == nullptr)
        return;

    vtfcapi_dbg_puts(fmt->header1);
    vtfcapi_dbg_puts(fmt->header2);
    vtfcapi_dbg_puts(fmt->rule1);
    vtfcapi_dbg_puts(fmt->rule2);

    /* No data to show without a buffer. */
    if (buffer == nullptr)
        count = 0;

    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    const std::size_t unit_bytes = wd_size / 8u;
    for (uint64_t i = 1; i <= count; ++i, p += unit_bytes) {
        uint64_t v = vt_dump_unit(p, wd_size);
        unsigned nd = vt_hex_digits(v);
        /* 64-bit units pad only values of up to 7 hex digits. */
        if (nd < fmt->digits && (wd_size != 64 || nd <= 7)) {
            for (unsigned k = nd; k < fmt->digits; ++k)
                vtfcapi_dbg_putc(' ');
        }
        vtfcapi_dbg_output_number(v, VT_HEX_NUM);
        if (i % fmt->per_line == 0)
            vtfcapi_dbg_putc('\n');
        else
            vtfcapi_dbg_puts(v > 9 ? "  " : "   ");
    }
    if (count % fmt->per_line != 0)
        vtfcapi_dbg_putc('\n');
    vtfcapi_dbg_puts(fmt->rule1);
    vtfcapi_dbg_puts(fmt->rule2);
}
