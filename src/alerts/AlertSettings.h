#pragma once

#include <QString>

// The alerts' switches in config.ini, section "提醒":
//   声音  0 turns the alert sound off; any other value, or none, leaves it on.
// Read each time they are asked for, so that an edit of config.ini counts from the next alert.
namespace AlertSettings {

inline const QString kSection = QStringLiteral("提醒");
inline const QString kSoundKey = QStringLiteral("声音");

bool soundEnabled();

} // namespace AlertSettings
