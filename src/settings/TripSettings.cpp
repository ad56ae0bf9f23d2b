/*
 * Routes every setting through IniFile against the trip section of config.ini. readIni keeps the
 * default 254-byte cut, readWholeSetting passes -1 to lift it, and a failed write is shown to the
 * user instead of being returned.
 */
#include "settings/TripSettings.h"

#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"

namespace {
const QString kTripSection = QStringLiteral("购票配置");
}

QString readIni(const QString& section, const QString& key, const QString& path) {
    return IniFile::read(section, key, path);
}

QString readSetting(const QString& key) {
    return readIni(kTripSection, key, configPath());
}

QString readWholeSetting(const QString& key) {
    return IniFile::read(kTripSection, key, configPath(), -1);
}

void writeSetting(const QString& key, const QString& value) {
    if (!IniFile::write(kTripSection, key, value, configPath()))
        Messages::show(QStringLiteral("写") + key + QStringLiteral("出错!"));
}
