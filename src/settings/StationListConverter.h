#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The service publishes its stations as one JavaScript string of records,
//   var station_names ='@aaa|甲站|AAA|jiazhan|jz|0@...';
// each "@short|name|telecode|pinyin|initials|index". These functions turn that list
// into station_name.ini: section "车站", one key per name, the whole record as value.
namespace StationListConverter {

struct Station {
    QString name;
    QString record; // the whole "|"-separated record, as published
};

// The records of the list, in order. Accepts the JavaScript form above or the bare
// "@..." string; records without a name, and later records of a name already seen, are left out.
QList<Station> parse(const QString& script);

// The INI file (GBK, CR LF) that holds the stations under section "车站".
// Names or records that would break an INI line (line breaks, "=" in a name, a leading "[")
// are left out; the count of those left out goes to skipped when given.
QByteArray toIni(const QList<Station>& stations, int* skipped = nullptr);

// The list in the service's published form, for the simulated service.
QString toScript(const QList<Station>& stations);

} // namespace StationListConverter
