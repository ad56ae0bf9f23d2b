/*
 * Looks station names up in station_name.ini through the shared readIni. Records therefore come
 * back cut to 254 GBK bytes, and names match without regard to case.
 */
#include "settings/StationTable.h"

#include "settings/ProgramFolder.h"
#include "settings/TripSettings.h"

#include <QStringList>

QString readStation(const QString& name) {
    return readIni(QStringLiteral("车站"), name, stationPath());
}

QString stationCode(const QString& name) {
    const QString record = readStation(name);
    if (record.isEmpty())
        return {};
    const QStringList fields = record.split(u'|');
    return fields.size() < 3 ? QString() : fields[2];
}
