#pragma once

#include "json/JsonValue.h"

// The train chosen for the trip: one object of the train-list reply, held whole (the very
// object the list holds, not a copy). One per process; none before the first choice or restore.
// Set by the train list's choice and by the restore at start, stored by the configuration
// window's save, read by the booking engine. Tests call reset() between cases.
class SelectedTrain {
public:
    static JsonValue get();
    static void set(const JsonValue& train);
    static bool has();
    static void reset();
};
