#pragma once

#include <QString>

// The alerts' switches in config.ini, section "提醒":
//   声音      0 turns the alert sound off; any other value, or none, leaves it on.
//   推送      0 turns the pushes through Apprise off; any other value, or none, leaves them on.
//   推送标签  an Apprise tag: only the services of the user's Apprise configuration that carry it
//             get the pushes; empty or none: every service there.
// Read each time they are asked for, so that an edit of config.ini counts from the next alert.
namespace AlertSettings {

inline const QString kSection = QStringLiteral("提醒");
inline const QString kSoundKey = QStringLiteral("声音");
inline const QString kPushKey = QStringLiteral("推送");
inline const QString kPushTagKey = QStringLiteral("推送标签");

bool soundEnabled();
bool pushEnabled();
QString pushTag();

} // namespace AlertSettings
