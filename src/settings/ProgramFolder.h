#pragma once

#include <QString>

// The folder the client keeps its files in (config.ini, station_name.ini, code.jpg, the
// reply files): the folder of the executable in the product, a temporary folder in tests.
// Process-wide; set once at start-up before any setting is read.
class ProgramFolder {
public:
    static void set(const QString& folder);
    // The folder set, or the executable's folder when none was set.
    static QString path();
    // A file in the program folder.
    static QString file(const QString& name);
    static void reset();
};

// "<program folder>/config.ini" and "<program folder>/station_name.ini".
QString configPath();
QString stationPath();
