/* Core, offered to every layer: the debug log (level mask from
 * VT_FCAPI_DEBUG, lines to standard error and, with the file bit, to a
 * stamped shared log file). */
#ifndef VT_LOG_H
#define VT_LOG_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

/* The bits of the level mask (VT_FCAPI_DEBUG), by meaning. */
inline constexpr uint32_t VT_LOG_FILE = 0x1u;   /* also write every line to the log file */
inline constexpr uint32_t VT_LOG_TRACE = 0x2u;  /* entry, exit and progress */
inline constexpr uint32_t VT_LOG_ERROR = 0x4u;  /* failures and refusals */
inline constexpr uint32_t VT_LOG_EVENT = 0x8u;  /* event machinery */
inline constexpr uint32_t VT_LOG_VPORT = 0x10u; /* virtual port entry points */

/* The same bits by number, as the primitive calls below have always named
 * them. */
#define VT_DEBUG_LEVEL_1 VT_LOG_FILE
#define VT_DEBUG_LEVEL_2 VT_LOG_TRACE
#define VT_DEBUG_LEVEL_3 VT_LOG_ERROR
#define VT_DEBUG_LEVEL_4 VT_LOG_EVENT
#define VT_DEBUG_LEVEL_5 VT_LOG_VPORT

#define VT_NO_NUM 0
#define VT_DEC_NUM 10
#define VT_HEX_NUM 16
#define VT_NL 1
#define VT_NNL 0

#define VT_DEFAULT_LOG_PATH "/usr/lib/libvthxp.log"
#define VT_LOG_PATH_MAX 512

/* The debug level: set at load (and by tests) while the event thread may be
 * logging, so it is atomic; every test of it is one relaxed load. */
extern std::atomic<uint32_t> vt_debug;
extern char vtlog_path[VT_LOG_PATH_MAX];
extern int api_dbg_sem_id;
/* The open log file between a line and the end of the print call, or null. */
extern FILE *vtdbg_fp;

/* The line buffer: a line is written out at its newline or once it holds
 * VT_DBG_LINE_SPLIT characters, so longer lines go out in pieces. */
#define VT_DBG_LINE_MAX 256
#define VT_DBG_LINE_SPLIT 251

void vtfcapi_set_debug_level();
void vtfcapi_dbg_print(const char *func_name, const char *string, uint64_t number,
                       uint8_t radix, uint8_t newline);
void vtfcapi_dbg_dump(const char *string, const void *buffer, uint8_t wd_size, uint64_t count);

/* Internal pieces, exposed for the dump and for tests. */
void vtfcapi_dbg_putc(char c);
void vtfcapi_dbg_puts(const char *s);
void vtfcapi_dbg_output_number(uint64_t n, uint8_t base);
/* The log file, opened for appending on demand (null when it cannot be). */
FILE *vtfcapi_dbg_get_fptr();

/* True when a message of `level` is to be produced. */
inline bool vt_log_on(uint32_t level)
{
    return (vt_debug.load(std::memory_order_relaxed) & level) != 0;
}

/*
 * Log lines by meaning.  Each call writes one whole line, only when its
 * level is on:
 *
 *   vt_trace(func, fmt, args...)   at VT_LOG_TRACE
 *   vt_err(func, fmt, args...)     at VT_LOG_ERROR
 *   vt_event(func, fmt, args...)   at VT_LOG_EVENT
 *   vt_vport(func, fmt, args...)   at VT_LOG_VPORT
 *   vt_log(level, func, fmt, args...)  at a level chosen at run time
 *
 * The line is the function name (none when func is null), then `fmt` with
 * its conversions replaced, then the newline.  A handle-scoped line names
 * the handle first: vt_err(name, "(%u): get pdb failed.", handle).
 * Conversions, checked against the arguments when the call compiles:
 *
 *   %u  an integer in decimal
 *   %x  an integer in hexadecimal as the log writes it: capital digits and,
 *       for values above 9, a trailing 'h' ("9", "Ah", "2000006Dh")
 *   %s  a text, written as it is (never read as a format; null: nothing)
 *   %%  a percent sign
 *
 * Integers are widened to 64 bits first, signed ones by sign extension
 * (an int32_t -1 prints as 18446744073709551615 with %u): pass an unsigned
 * value where the 32-bit form is meant.  The bytes written are those of
 * vtfcapi_dbg_print calls that spell the same line piece by piece; the line
 * is written under one hold of the log lock, stamped once in the file.
 */

/* One argument of a log line, as the formatter takes it. */
struct vt_log_arg {
    bool is_text;
    uint64_t number;
    const char *text;
};

template <typename T> inline constexpr bool vt_log_is_text_v =
    std::is_convertible_v<T, const char *>;

template <typename T> constexpr vt_log_arg vt_log_arg_of(const T &v)
{
    if constexpr (vt_log_is_text_v<T>) {
        return {true, 0, static_cast<const char *>(v)};
    } else if constexpr (std::is_enum_v<T>) {
        return {false, static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(v)), nullptr};
    } else {
        static_assert(std::is_integral_v<T>, "log arguments are integers or texts");
        return {false, static_cast<uint64_t>(v), nullptr};
    }
}

/* Reached only when a format does not fit its arguments: not a constant
 * expression, so the call fails to compile there. */
void vt_log_format_does_not_match_its_arguments();

/* A format string checked against the argument types A. */
template <typename... A> class vt_log_format {
public:
    template <std::size_t N> consteval vt_log_format(const char (&s)[N]) : text_(s)
    {
        constexpr bool is_text[] = {false, vt_log_is_text_v<A>...};
        std::size_t k = 0;
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (s[i] != '%')
                continue;
            const char c = s[++i];
            if (c == '%')
                continue;
            if (k >= sizeof...(A))
                vt_log_format_does_not_match_its_arguments();
            const bool want_text = c == 's';
            if ((c != 's' && c != 'u' && c != 'x') || want_text != is_text[k + 1])
                vt_log_format_does_not_match_its_arguments();
            ++k;
        }
        if (k != sizeof...(A))
            vt_log_format_does_not_match_its_arguments();
    }
    const char *text() const { return text_; }

private:
    const char *text_;
};

template <typename... A> using vt_log_fmt = vt_log_format<std::type_identity_t<A>...>;

/* Writes one line (the level is already known to be on). */
void vt_log_line(const char *func, const char *fmt, const vt_log_arg *args, std::size_t count);

template <typename... A>
inline void vt_log(uint32_t level, const char *func, vt_log_fmt<A...> fmt, const A &...args)
{
    if (!vt_log_on(level))
        return;
    const vt_log_arg list[] = {vt_log_arg{}, vt_log_arg_of(args)...};
    vt_log_line(func, fmt.text(), list + 1, sizeof...(A));
}

template <typename... A>
inline void vt_trace(const char *func, vt_log_fmt<A...> fmt, const A &...args)
{
    vt_log(VT_LOG_TRACE, func, fmt, args...);
}

template <typename... A>
inline void vt_err(const char *func, vt_log_fmt<A...> fmt, const A &...args)
{
    vt_log(VT_LOG_ERROR, func, fmt, args...);
}

template <typename... A>
inline void vt_event(const char *func, vt_log_fmt<A...> fmt, const A &...args)
{
    vt_log(VT_LOG_EVENT, func, fmt, args...);
}

template <typename... A>
inline void vt_vport(const char *func, vt_log_fmt<A...> fmt, const A &...args)
{
    vt_log(VT_LOG_VPORT, func, fmt, args...);
}

/* The two line forms as single calls with one number, kept for code that
 * passes its message texts around (the helpers above take such a text as
 * a %s argument).  Function-scoped: "<func><msg>" [number].  Handle-scoped:
 * "<func>(<handle><msg>" [number].  Signed values are widened by sign
 * extension first. */
void vt_log_func(uint32_t level, const char *func, const char *msg, uint64_t number = 0,
                 uint8_t radix = VT_NO_NUM);
void vt_log_handle(uint32_t level, const char *func, uint64_t handle, const char *msg,
                   uint64_t number = 0, uint8_t radix = VT_NO_NUM);

#endif
