/*
 * Reads and writes the ordered candidate trains. Trains are told apart by their "id" text.
 * fromText() parses the stored JSON array and drops non-trains and repeats. all() puts
 * SelectedTrain first and caps the list at kMax.
 */
#include "config/CandidateTrains.h"

#include "config/SelectedTrain.h"
#include "settings/TripSettings.h"

#include <QStringList>

namespace CandidateTrains {

namespace {

bool isTrain(const JsonValue& value) {
    // Only the presence of "id" is checked, not its value.
    return value.isObject() && value.keys().contains(QStringLiteral("id"));
}

bool contains(const QList<JsonValue>& trains, const JsonValue& train) {
    for (const JsonValue& held : trains) {
        if (sameTrain(held, train))
            return true;
    }
    return false;
}

} // namespace

QString code(const JsonValue& train) {
    return train.Item(QStringLiteral("value")).toText();
}

bool sameTrain(const JsonValue& a, const JsonValue& b) {
    // Two objects without "id" are never the same train; ids are compared as text.
    return isTrain(a) && isTrain(b) && a.Item(QStringLiteral("id")).toText() == b.Item(QStringLiteral("id")).toText();
}

QList<JsonValue> fromText(const QString& text) {
    QList<JsonValue> trains;
    if (text.isEmpty())
        return trains;
    const JsonValue list = parseJson(text);
    const int count = list.isArray() ? list.Count() : 0;
    // Elements are read as Item(1) through Item(Count). Non-array text gives a count of 0 and so
    // no trains.
    for (int i = 1; i <= count; ++i) {
        const JsonValue train = list.Item(i);
        if (isTrain(train) && !contains(trains, train))
            trains.append(train);
    }
    return trains;
}

QString toText(const QList<JsonValue>& trains) {
    if (trains.isEmpty())
        return {};
    JsonValue list = JsonValue::newArray();
    for (const JsonValue& train : trains)
        list.append(train);
    return toJson(list);
}

QList<JsonValue> further() {
    return fromText(readWholeSetting(kKey));
}

QList<JsonValue> all() {
    QList<JsonValue> trains;
    const JsonValue chosen = SelectedTrain::get();
    if (!chosen.isObject())
        return trains; // the further candidates only ever come after a chosen train
    trains.append(chosen);
    for (const JsonValue& train : further()) {
        // The chosen train counts toward kMax, so at most four further trains are taken. A repeat
        // of a train already taken is skipped and uses no slot.
        if (trains.size() >= kMax)
            break;
        if (!contains(trains, train))
            trains.append(train);
    }
    return trains;
}

QString orderLine(const QList<JsonValue>& trains) {
    QStringList codes;
    for (const JsonValue& train : trains)
        codes.append(code(train));
    // An empty list gives the empty text.
    return codes.join(QStringLiteral(" → "));
}

} // namespace CandidateTrains
