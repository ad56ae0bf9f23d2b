#pragma once

#include <QString>

// Section "车站" of station_name.ini: one key per station name, whose value is the
// station's "|"-separated record; the record's third field is the telecode that
// the service's requests carry.

// The station's whole record, or "" for a name the table does not hold.
QString readStation(const QString& name);

// The third field of the station's record, or "" (unknown station, record too short).
QString stationCode(const QString& name);
