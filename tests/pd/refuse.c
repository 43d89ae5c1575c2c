/* Preloaded into Pd by the tests: an allocator that has run out for the
 * byte counts listed in ZEMBRATI_REFUSE_BYTES (decimal, comma-separated).
 * Pd's getbytes() asks calloc(bytes, 1); a request of a listed size is
 * refused as an exhausted allocator would refuse it, and every other one is
 * served by malloc. It allocates nothing itself, so it is safe however early
 * the loader calls it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static int refused(size_t bytes) {
    const char* list = getenv("ZEMBRATI_REFUSE_BYTES");
    while (list && *list) {
        char* end;
        const unsigned long n = strtoul(list, &end, 10);
        if (end == list) return 0;
        if (n == bytes) return 1;
        list = *end == ',' ? end + 1 : end;
    }
    return 0;
}

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return NULL;
    const size_t bytes = count * size;
    if (size == 1 && refused(bytes)) return NULL;
    void* block = malloc(bytes ? bytes : 1);
    if (block) memset(block, 0, bytes);
    return block;
}
