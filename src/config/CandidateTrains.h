#pragma once

#include "json/JsonValue.h"

#include <QList>
#include <QString>

// The trains the booking may take, in the user's order of preference: the chosen train
// (SelectedTrain, stored under "cc") first, then up to four further candidates, stored as one
// JSON array of train objects under "bxcc". Files without "bxcc" (and programs that never read
// it) book the chosen train alone, as they always did.
//
//   CandidateTrains::further();            // the further candidates of config.ini, in order
//   CandidateTrains::all();                // SelectedTrain, then those, at most kMax in all
//   CandidateTrains::toText(trains);       // what save() writes under "bxcc"
namespace CandidateTrains {

// At most this many trains are polled, the chosen one included.
inline constexpr int kMax = 5;
inline const QString kKey = QStringLiteral("bxcc");

// The train objects of a stored "bxcc" text, in order: elements that are no train object (no
// object, or one without "id") are left out, and so are repeats of a train already taken.
QList<JsonValue> fromText(const QString& text);
// The JSON text of an array of these trains; the empty text for none.
QString toText(const QList<JsonValue>& trains);

// The further candidates as config.ini holds them now.
QList<JsonValue> further();
// The chosen train, then the further candidates that are not the chosen train again, cut to kMax
// trains; none without a chosen train.
QList<JsonValue> all();

// The train's "value" (its code as shown), or "" when it has none.
QString code(const JsonValue& train);
// Whether two train objects stand for the same train: the same "id".
bool sameTrain(const JsonValue& a, const JsonValue& b);
// The codes joined in order for one line: "G1 → G3 → G5".
QString orderLine(const QList<JsonValue>& trains);

} // namespace CandidateTrains
