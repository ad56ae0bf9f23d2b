#pragma once

// The trip the tests book unless their case needs another: G1 from 北京南 to 上海虹桥 on
// 2030-03-15, hard seat, one passenger, seen from 2030-03-10. Written into config.ini as the
// configuration window's save writes it.

#include <QDate>
#include <QList>
#include <QString>

#include <utility>

namespace TestTrip {

inline const QDate kToday(2030, 3, 10);
inline const QString kRideDate = QStringLiteral("2030-03-15");
inline const QString kSection = QStringLiteral("购票配置");
// The chosen train as "cc" stores it.
inline const QString kTrainJson = QStringLiteral(R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})");

// The trip's keys and values in the order the save writes them.
QList<std::pair<QString, QString>> entries();

// One key of the trip section of config.ini (ProgramFolder set); false when it cannot be written.
bool set(const QString& key, const QString& value);

// The whole trip into config.ini. With chooseTrain, the train is also made the chosen one, as
// the configuration window's restore does at start.
bool write(bool chooseTrain = false);

} // namespace TestTrip
