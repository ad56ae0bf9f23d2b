#pragma once

#include <QDate>
#include <QString>

// The one text form of dates in the client: yyyy-MM-dd, whatever the locale. The calendar
// writes the ride date in it, config.ini stores it under "ccrq", and the service receives it.
namespace RideDate {

inline constexpr char kFormat[] = "yyyy-MM-dd";

QString toText(const QDate& date);
// The date the text holds, or an invalid date when it holds none in that form.
QDate fromText(const QString& text);

} // namespace RideDate
