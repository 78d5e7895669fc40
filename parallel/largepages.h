// Large pages for big buffers that parallel loops fill: far fewer page faults on first touch,
// which otherwise contend with each other across threads.
#pragma once

#include <cstddef>

namespace par {

// Asks the system to back the whole 2 MiB pages inside [p, p + bytes) with large pages once
// they are first touched. Only a hint: a no-op where unsupported. Call before the first write.
void preferLargePages(void* p, size_t bytes);

} // namespace par
