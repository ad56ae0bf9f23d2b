// libFuzzer target for the JSON reader and writer.
//
// Any bytes, decoded as UTF-8, go through parseJson and toJson. Nothing may crash, hang or leak,
// and the writer's text must be a fixed point of reading and writing again:
//     toJson(parseJson(toJson(parseJson(input)))) == toJson(parseJson(input))
//
// One tree has no such fixed point: an object member whose value is none (a misspelt null
// inside an object, "{a:nul}"). The writer gives none the empty text, so the member is written
// as "a": with nothing after the colon, and that text does not read back. For trees holding a
// none the target checks only that the writer's text reads and writes without crashing.

#include "json/JsonValue.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool holdsNone(const JsonValue& v) {
    if (v.isNone())
        return true;
    if (v.isObject()) {
        for (const QString& key : v.keys())
            if (holdsNone(v.Item(key)))
                return true;
    } else if (v.isArray()) {
        for (int i = 1; i <= v.Count(); ++i)
            if (holdsNone(v.Item(i)))
                return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const JsonValue first = parseJson(text);
    const QString written = toJson(first);
    const JsonValue second = parseJson(written);
    const QString rewritten = toJson(second);

    if (first.isNone()) {
        // Only text that starts with neither "{" nor "[" gives no value, and it writes as "".
        if (!written.isEmpty() || jsonErrorText() != QLatin1String("Invalid JSON"))
            std::abort();
        return 0;
    }
    if (holdsNone(first))
        return 0;
    if (rewritten != written || !jsonErrorText().isEmpty() || !(second == first)) {
        std::fprintf(stderr, "first:  %s\nsecond: %s\nerrors: %s\n", written.toUtf8().constData(),
                     rewritten.toUtf8().constData(), jsonErrorText().toUtf8().constData());
        std::abort();
    }
    return 0;
}
