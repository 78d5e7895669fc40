// The fixed blocks of pixels that every sum over pixels is formed in: the same blocks on any
// number of threads, their partial sums added in block order.
#pragma once

#include "parallel/parallelfor.h"

#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <functional>

namespace explore::detail {

constexpr size_t kChunk = 32768; // pixels a task: partial sums stay few, threads stay busy

inline size_t chunkCount(size_t pixels) {
    return (pixels + kChunk - 1) / kChunk;
}

// body(c, p0, p1) for every chunk c of pixels [p0, p1) on the shared pool; false when cancelled.
inline bool forChunks(size_t pixels, const std::function<void(size_t, size_t, size_t)>& body,
                      par::Control* control) {
    return par::parallelFor(
        0, int64_t(chunkCount(pixels)), 1,
        [&](int64_t b, int64_t e) {
            for (int64_t c = b; c < e; ++c)
                body(size_t(c), size_t(c) * kChunk, std::min(pixels, size_t(c + 1) * kChunk));
        },
        control);
}

inline QString text(const char* source) {
    return QCoreApplication::translate("Explore", source);
}

inline QString cancelled() {
    return text(QT_TRANSLATE_NOOP("Explore", "The analysis was cancelled."));
}

} // namespace explore::detail
