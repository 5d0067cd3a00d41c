/* The OEM interface's public header as a C program sees it: it compiles on
 * its own (with -Wall -Wextra -Werror), twice in a row, and its layout
 * checks hold.  Built for the host and, where the compiler can, for 32-bit
 * x86 (-m32), the layout the agents that load the library use. */
#include "kvxfcapi.h"
#include "kvxfcapi.h"

/* The room a caller sizes its records with. */
_Static_assert(KV_QOS_CFG_HEADER_SIZE + 2 * KV_QOS_CFG_ENTRY_SIZE == 80, "two QoS entries");
_Static_assert(8 + KV_NPIV_QOS_MAX_VPS * sizeof(KV_NPIV_QOS_VP) == 8200, "the longest list");
_Static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "a 32-bit or 64-bit build");

int main(void) { return 0; }
