/*
 * Builds the service's starting state and the helpers that read or change its stations. The
 * constructor seeds ten built-in stations and a random first order number. Session ids and tokens
 * come from the global random generator and touch no member, so they need no lock. The ...Locked
 * functions read or change `stations` and expect the caller to hold `mutex`.
 */
#include "sim/SimServiceState.h"

#include <QRandomGenerator>

namespace {

// Each character is drawn on its own, uniformly from `letters`, which must not be empty: with 16
// hex digits each index is 0 to 15.
QString randomText(int length, const QString& letters) {
    QString text;
    for (int i = 0; i < length; ++i)
        text += letters.at(QRandomGenerator::global()->bounded(letters.size()));
    return text;
}

} // namespace

SimServiceState::SimServiceState() {
    const SimStation builtIn[] = {
        {QStringLiteral("北京南"), QStringLiteral("VNP"), QStringLiteral("beijingnan"), QStringLiteral("bjn")},
        {QStringLiteral("上海虹桥"), QStringLiteral("AOH"), QStringLiteral("shanghaihongqiao"), QStringLiteral("shhq")},
        {QStringLiteral("广州南"), QStringLiteral("IZQ"), QStringLiteral("guangzhounan"), QStringLiteral("gzn")},
        {QStringLiteral("深圳北"), QStringLiteral("IOQ"), QStringLiteral("shenzhenbei"), QStringLiteral("szb")},
        {QStringLiteral("武汉"), QStringLiteral("WHN"), QStringLiteral("wuhan"), QStringLiteral("wh")},
        {QStringLiteral("南京南"), QStringLiteral("NKH"), QStringLiteral("nanjingnan"), QStringLiteral("njn")},
        {QStringLiteral("杭州东"), QStringLiteral("HGH"), QStringLiteral("hangzhoudong"), QStringLiteral("hzd")},
        {QStringLiteral("西安北"), QStringLiteral("EAY"), QStringLiteral("xianbei"), QStringLiteral("xab")},
        {QStringLiteral("郑州东"), QStringLiteral("ZAF"), QStringLiteral("zhengzhoudong"), QStringLiteral("zzd")},
        {QStringLiteral("长沙南"), QStringLiteral("CWQ"), QStringLiteral("changshanan"), QStringLiteral("csn")},
    };
    for (const SimStation& s : builtIn)
        stations.append(s);
    // The value falls from 100000000 up to 399999999, always nine digits and well inside int.
    orderSerial = int(QRandomGenerator::global()->bounded(100000000, 400000000));
}

QString SimServiceState::newSessionId() {
    return randomText(32, QStringLiteral("0123456789ABCDEF"));
}

QString SimServiceState::newToken() {
    return randomText(32, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"));
}

QString SimServiceState::stationNameLocked(const QString& telecode) const {
    // A linear search that returns the first match, or an empty string for an unknown telecode.
    for (const SimStation& s : stations) {
        if (s.telecode == telecode)
            return s.name;
    }
    return {};
}

SimPages::StationNames SimServiceState::namesLocked() const {
    // The function captures `this` and reads `stations` on every call, so it must be called only
    // while the mutex is still held.
    return [this](const QString& telecode) {
        return stationNameLocked(telecode);
    };
}

void SimServiceState::addStationLocked(const SimStation& station) {
    // The walk runs backwards so that removeAt() skips no entry, and it may remove two entries:
    // adding {武汉, XYZ} drops the 武汉/WHN station. The new station then goes to the end.
    for (qsizetype i = stations.size() - 1; i >= 0; --i) {
        if (stations[i].name == station.name || stations[i].telecode == station.telecode)
            stations.removeAt(i);
    }
    stations.append(station);
}
