/* The vendor API's public header as a C program sees it: it compiles on
 * its own, and the layout checks it carries (sizes and offsets of every
 * public record) hold.  The suite builds it for the host and, where the
 * compiler can, for 32-bit x86 (-m32), the layout the library's callers use
 * on the target. */
#include "hxapi.h"
#include "hxapi.h" /* a second include is harmless */

/* The sizes a caller computes list room with. */
_Static_assert(sizeof(DEVICEINFO) + 9 * sizeof(DEVICEINFOENTRY) == 300 + 292 * 9,
               "ten port database entries");
_Static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "a 32-bit or 64-bit build");

int main(void) { return 0; }
