// Checks an allocation whose size comes from outside (a file header, a stack) against the
// memory the machine has free, before anything is allocated.
#pragma once

#include <QString>
#include <QtGlobal>

// Memory that can be had without swapping: MemAvailable of the kernel, or the environment's
// TAVRIX_AVAILABLE_MEMORY (bytes) when set, so tests can play a small machine.
qint64 availableMemoryBytes();

// True when `bytes` fits in the available memory with a margin kept for the rest of the
// program; otherwise false, and `why` (when given) says what was needed and what is free.
bool memoryFits(qint64 bytes, QString* why = nullptr);

// How often memoryFits refused on the calling thread so far, so that a caller of a function that
// reports only a message can tell a refusal for memory from other failures.
int memoryRefusals();

// "1.5 GB", "820 MB", "12 kB", "10 bytes".
QString formatBytes(qint64 bytes);
