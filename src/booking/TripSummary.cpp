#include "booking/TripSummary.h"

#include "config/CandidateTrains.h"
#include "config/SelectedTrain.h"
#include "settings/TripSettings.h"

TripSummary TripSummary::read() {
    TripSummary s;
    s.qsz = readSetting(QStringLiteral("qsz"));
    s.zdz = readSetting(QStringLiteral("zdz"));
    s.ccrq = readSetting(QStringLiteral("ccrq"));
    s.zx = readSetting(QStringLiteral("zx"));
    // The summary asks for "1" exactly, while the seat settings read "wz" as a Boolean: with
    // "2" the label says "硬座" although no-seat tickets are taken all the same.
    if (s.zx == QStringLiteral("硬座") && readSetting(QStringLiteral("wz")) == u"1")
        s.zx = QStringLiteral("硬座(包含无座)");
    else if (s.zx == QStringLiteral("硬卧") && readSetting(QStringLiteral("bxzx")) == u"1")
        s.zx = QStringLiteral("硬卧(无票时订硬座)");
    s.ccr = readSetting(QStringLiteral("ccr"));
    s.sfz = readSetting(QStringLiteral("sfz"));
    s.sjh = readSetting(QStringLiteral("sjh"));
    const JsonValue train = SelectedTrain::get();
    if (train.isObject())
        s.cc = train.Item(QStringLiteral("value")).toText();
    const QList<JsonValue> candidates = CandidateTrains::all();
    if (candidates.size() > 1)
        s.candidates = CandidateTrains::orderLine(candidates);
    return s;
}
