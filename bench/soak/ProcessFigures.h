#pragma once

#include <QtGlobal>

// What this process holds at one moment, read from /proc and the allocator: for a long run that
// must not grow.
struct ProcessFigures {
    qint64 residentBytes = -1;
    // Bytes the program has allocated and not freed. Under AddressSanitizer the resident set also
    // holds freed memory in quarantine, so this is the figure that shows a leak there.
    qint64 heapBytes = -1;
    int fileDescriptors = -1;
    int threads = -1;

    static ProcessFigures now();
    // How long the calling thread has waited, ready to run, for a processor (the scheduler's
    // run-queue wait), in milliseconds; -1 when the kernel does not tell.
    static qint64 threadRunQueueWaitMs();
    // Whether the heap figure is AddressSanitizer's (and the resident set inflated by its quarantine).
    static bool underAddressSanitizer();
};
