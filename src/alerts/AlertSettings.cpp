#include "AlertSettings.h"

#include "IniFile.h"
#include "ProgramFolder.h"

#include <QStringList>

namespace AlertSettings {

bool soundEnabled() {
    const QString value = IniFile::read(kSection, kSoundKey, configPath()).trimmed().toLower();
    static const QStringList off{QStringLiteral("0"),  QStringLiteral("false"), QStringLiteral("off"),
                                 QStringLiteral("no"), QStringLiteral("否"),    QStringLiteral("关")};
    return !off.contains(value);
}

} // namespace AlertSettings
