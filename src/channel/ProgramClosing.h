#pragma once

// Whether the program is closing. Once it is, every channel refuses new requests and every wait
// for a reply returns at once, so that nothing started by a handler during the close (a listener
// that answers a failure with a new post, say) holds the program up.
//
// begin() may be called from any thread and from a signal handler: it only sets a flag.
namespace ProgramClosing {
void begin();
bool isClosing();
// For tests that close the program more than once in one process.
void reset();
} // namespace ProgramClosing
