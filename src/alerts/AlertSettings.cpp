#include "alerts/AlertSettings.h"

#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"

#include <QStringList>

namespace AlertSettings {

namespace {

bool switchedOn(const QString& key) {
    const QString value = IniFile::read(kSection, key, configPath()).trimmed().toLower();
    static const QStringList off{QStringLiteral("0"),  QStringLiteral("false"), QStringLiteral("off"),
                                 QStringLiteral("no"), QStringLiteral("否"),    QStringLiteral("关")};
    return !off.contains(value);
}

} // namespace

bool soundEnabled() {
    return switchedOn(kSoundKey);
}

bool pushEnabled() {
    return switchedOn(kPushKey);
}

QString pushTag() {
    return IniFile::read(kSection, kPushTagKey, configPath()).trimmed();
}

} // namespace AlertSettings
