/* Core, offered to every layer: the debug log (level mask from
 * VT_FCAPI_DEBUG, lines to standard error and, with the file bit, to a
 * stamped shared log file). */
#ifndef VT_LOG_H
#define VT_LOG_H

#include <cstdint>
#include <cstdio>

#define VT_DEBUG_LEVEL_1 0x1u  /* also write every line to the log file */
#define VT_DEBUG_LEVEL_2 0x2u  /* trace */
#define VT_DEBUG_LEVEL_3 0x4u  /* errors */
#define VT_DEBUG_LEVEL_4 0x8u  /* event machinery */
#define VT_DEBUG_LEVEL_5 0x10u /* virtual port entry points */

#define VT_NO_NUM 0
#define VT_DEC_NUM 10
#define VT_HEX_NUM 16
#define VT_NL 1
#define VT_NNL 0

#define VT_DEFAULT_LOG_PATH "/usr/lib/libvthxp.log"
#define VT_LOG_PATH_MAX 512

extern uint32_t vt_debug;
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
inline bool vt_log_on(uint32_t level) { return (vt_debug & level) != 0; }

/* The two line forms every part of the library writes, each only when
 * `level` is on.  Function-scoped: "<func><msg>" [number], one call.
 * Handle-scoped: "<func>(<handle>" then "<msg>" [number] and the newline,
 * in two calls.  Signed values are widened by sign extension first. */
void vt_log_func(uint32_t level, const char *func, const char *msg, uint64_t number = 0,
                 uint8_t radix = VT_NO_NUM);
void vt_log_handle(uint32_t level, const char *func, uint64_t handle, const char *msg,
                   uint64_t number = 0, uint8_t radix = VT_NO_NUM);

#endif
