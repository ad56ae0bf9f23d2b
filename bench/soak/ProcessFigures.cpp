/*
 * Samples what the process holds right now: resident memory, live heap bytes, open file
 * descriptors and threads, each read fresh on every now() call from /proc or the allocator, with
 * -1 for any figure that cannot be read. A compile-time check picks the heap source: the
 * AddressSanitizer runtime's live-byte count when the sanitizer is built in, glibc's mallinfo2
 * otherwise, and underAddressSanitizer reports which one was chosen. threadRunQueueWaitMs reads
 * scheduler statistics for the calling thread only, so its figure belongs to whichever thread
 * calls it.
 */
#include "ProcessFigures.h"

#include <QDir>
#include <QFile>

#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro and Clang through __has_feature, so either compiler
// sets SOAK_ASAN.
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif

#ifdef SOAK_ASAN
// The sanitizer runtime's count of live heap bytes (GCC ships no header for its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

qint64 readResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second statm field is the resident size in pages, so 2560 pages of 4096 bytes give 10
    // MiB; a file with fewer fields gives -1.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

int readThreads() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "Threads:" is eight characters, so mid(8) leaves the count with its surrounding
        // whitespace, which trimmed() removes.
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

int countFileDescriptors() {
    // The listing's own descriptor is among the entries while it runs.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size()) -
           1;
}

qint64 readHeapBytes() {
#ifdef SOAK_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // Bytes in use from the arenas plus the blocks mapped on their own, so large allocations
    // served by mmap count too.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

qint64 ProcessFigures::threadRunQueueWaitMs() {
    // "on-CPU ns, run-queue wait ns, time slices"
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
    // The second field is in nanoseconds: 2500000000 becomes 2500 ms.
    return fields.size() > 1 ? fields[1].toLongLong() / 1000000 : -1;
}

bool ProcessFigures::underAddressSanitizer() {
#ifdef SOAK_ASAN
    return true;
#else
    return false;
#endif
}

ProcessFigures ProcessFigures::now() {
    ProcessFigures f;
    f.residentBytes = readResidentBytes();
    f.heapBytes = readHeapBytes();
    f.fileDescriptors = countFileDescriptors();
    f.threads = readThreads();
    return f;
}
