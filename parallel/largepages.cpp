#include "parallel/largepages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace par {

void preferLargePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t Large = uintptr_t(2) << 20;
    if (bytes < 2 * Large) return; // too small to hold a whole large page worth the call
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + Large - 1) & ~(Large - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(Large - 1);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace par
