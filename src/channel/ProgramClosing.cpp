/*
 * A single process-wide atomic flag: begin() raises it, isClosing() reads it, and only reset()
 * lowers it again.
 */
#include "channel/ProgramClosing.h"

#include <atomic>

namespace {
std::atomic<bool> g_closing{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from signal handlers");
} // namespace

namespace ProgramClosing {

void begin() {
    g_closing.store(true);
}

bool isClosing() {
    return g_closing.load();
}

void reset() {
    g_closing.store(false);
}

} // namespace ProgramClosing
