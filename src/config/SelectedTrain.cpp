/*
 * Holds the chosen train in one function-local static, created on first use and shared by every
 * call; reset() stores a default JsonValue.
 */
#include "config/SelectedTrain.h"

namespace {
JsonValue& selected() {
    static JsonValue train;
    return train;
}
} // namespace

JsonValue SelectedTrain::get() {
    return selected();
}

void SelectedTrain::set(const JsonValue& train) {
    selected() = train;
}

bool SelectedTrain::has() {
    return !selected().isNone();
}

void SelectedTrain::reset() {
    selected() = JsonValue();
}
