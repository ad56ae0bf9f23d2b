#pragma once

#include <QString>

// The trip as stored in section "购票配置" of config.ini, one key per field
// ("qsz", "zdz", "ccrq", "zx", "ccr", "sfz", "sjh", "wz", "cc"), and two keys that only this
// program writes, and only once the user has used them: "bxcc" (the further candidate trains)
// and "bxzx" (hard seat when no hard sleeper is left).
// Nothing is cached: every read goes to the file, so the file is the hand-over
// between the configuration window and the booking engine.

// readIni("购票配置", key, configPath()).
QString readSetting(const QString& key);

// The whole value, not cut to the profile buffer's 254 bytes: for the keys this program added
// ("bxcc", the further candidate trains), which no older reader asks for.
QString readWholeSetting(const QString& key);

// Writes the value; on failure shows "写" + key + "出错!" and returns, the caller goes on.
void writeSetting(const QString& key, const QString& value);

// readIni underneath both settings files: the value, or "" for anything missing.
QString readIni(const QString& section, const QString& key, const QString& path);
