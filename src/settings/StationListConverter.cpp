/*
 * Turns the published station string into (name, record) pairs. Those pairs are written out either
 * as GBK INI text or back in the published script form, so both outputs come from one parsed list.
 */
#include "settings/StationListConverter.h"

#include <QSet>
#include <QStringEncoder>

namespace StationListConverter {

QList<Station> parse(const QString& script) {
    QString body = script;
    // Inside the JavaScript string literal, when there is one.
    const qsizetype open = script.indexOf(u'\'');
    // Keeps the text between the first two single quotes, or everything after the first quote when
    // there is no closing one. Without any quote, the whole input is split.
    if (open >= 0) {
        const qsizetype close = script.indexOf(u'\'', open + 1);
        body = script.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    QList<Station> stations;
    QSet<QString> seen;
    for (const QString& record : body.split(u'@', Qt::SkipEmptyParts)) {
        const QString trimmed = record.trimmed();
        const QStringList fields = trimmed.split(u'|');
        if (fields.size() < 2)
            continue;
        const QString name = fields[1].trimmed();
        // Names are compared exactly after trimming, so the first record of a name wins.
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        stations.append({name, trimmed});
    }
    return stations;
}

QByteArray toIni(const QList<Station>& stations, int* skipped) {
    QString text = QStringLiteral("[车站]\r\n");
    int left = 0;
    for (const Station& s : stations) {
        // A name with "=" or a leading "[" would read back as another key or as a section, and a
        // line break in either part would split the line. Such stations are counted rather than
        // written.
        const bool breaksLine = s.name.contains(u'=') || s.name.startsWith(u'[') || s.name.contains(u'\n') ||
                                s.name.contains(u'\r') || s.record.contains(u'\n') || s.record.contains(u'\r');
        if (breaksLine) {
            ++left;
            continue;
        }
        text += s.name + u'=' + s.record + QLatin1String("\r\n");
    }
    if (skipped)
        *skipped = left;
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString toScript(const QList<Station>& stations) {
    QString text = QStringLiteral("var station_names ='");
    for (const Station& s : stations)
        text += u'@' + s.record;
    text += QLatin1String("';");
    return text;
}

} // namespace StationListConverter
