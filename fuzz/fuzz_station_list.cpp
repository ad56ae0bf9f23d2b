// libFuzzer target for the station list: any bytes, read as UTF-8, as the service's published
// list. StationListConverter::parse, then toIni into station_name.ini, then lookups by name.
//
// parse gives each name once, trimmed and not empty, with a record whose second "|" field is that
// name. toIni leaves out exactly the stations whose name or record would break an INI line. Every
// station kept is then found by readStation and stationCode as the profile rules find it: the first
// line whose name matches without regard to letter case, its record as the file holds it, cut to
// 254 GBK bytes; the code is the record's third "|" field.

#include "FuzzSupport.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "settings/StationTable.h"

#include <QSet>
#include <QStringList>

#include <cstdint>

namespace {

bool breaksLine(const StationListConverter::Station& s) {
    return s.name.contains(u'=') || s.name.startsWith(u'[') || s.name.contains(u'\n') || s.name.contains(u'\r') ||
           s.record.contains(u'\n') || s.record.contains(u'\r');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool folderSet = [] {
        ProgramFolder::set(Fuzz::folder());
        return true;
    }();
    (void)folderSet;

    const QString script = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<StationListConverter::Station> stations = StationListConverter::parse(script);

    QSet<QString> names;
    for (const auto& s : stations) {
        const QString detail = Fuzz::visible(s.name) + u' ' + Fuzz::visible(s.record);
        Fuzz::check(!s.name.isEmpty() && s.name == s.name.trimmed(), "name empty or not trimmed", detail);
        Fuzz::check(!names.contains(s.name), "name given twice", detail);
        names.insert(s.name);
        const QStringList fields = s.record.split(u'|');
        Fuzz::check(fields.size() >= 2 && fields[1].trimmed() == s.name, "record does not name the station", detail);
        Fuzz::check(!s.record.contains(u'@'), "record runs into the next one", detail);
        Fuzz::check(script.contains(s.record), "record not taken from the list", detail);
    }

    int skipped = -1;
    const QByteArray ini = StationListConverter::toIni(stations, &skipped);
    QList<StationListConverter::Station> kept;
    for (const auto& s : stations) {
        if (!breaksLine(s))
            kept.append(s);
    }
    Fuzz::check(skipped == stations.size() - kept.size(), "wrong count of stations left out");
    Fuzz::writeFile(stationPath(), ini);
    Fuzz::check(Fuzz::splitLines(ini).size() == kept.size() + 1, "a station took other than one line");

    // The stations asked: the first ones kept, the last one, a name in other letter case, and
    // names the table does not hold.
    QStringList asked;
    for (qsizetype i = 0; i < kept.size() && i < 24; ++i)
        asked.append(kept[i].name);
    if (!kept.isEmpty()) {
        asked.append(kept.last().name);
        asked.append(kept.first().name.toUpper());
    }
    asked.append(QString());
    asked.append(QStringLiteral("不存在的站"));

    // The names and records as the file holds them.
    QStringList fileNames;
    for (const auto& s : kept)
        fileNames.append(Fuzz::roundTrip(s.name, false));

    for (const QString& name : asked) {
        QString record;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (Fuzz::sameName(fileNames[i], name)) {
                record = Fuzz::valueAsRead(Fuzz::roundTrip(kept[i].record, false));
                break;
            }
        }
        if (name.isEmpty())
            record.clear();
        const QStringList fields = record.split(u'|');
        const QString code = record.isEmpty() || fields.size() < 3 ? QString() : fields[2];
        const QString detail = Fuzz::visible(name) + QStringLiteral(" expected ") + Fuzz::visible(record);
        Fuzz::check(readStation(name) == record, "readStation differs",
                    detail + u' ' + Fuzz::visible(readStation(name)));
        Fuzz::check(stationCode(name) == code, "stationCode differs", detail + u' ' + Fuzz::visible(stationCode(name)));
    }
    return 0;
}
