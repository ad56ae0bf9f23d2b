#pragma once

#include <QDate>
#include <QList>
#include <QString>

// Mistakes in the passenger's details and the ride date that the service would find only when
// the order goes in, at the presale moment, where they cost the booking. Each check gives one
// sentence that names the field and says what is wrong, or "" when nothing is seen wrong; the
// user may keep what was typed all the same (the service may accept what these rules do not).
namespace TripChecks {

// The resident ID number: 18 characters, 17 digits and a check character (a digit or X) that
// matches the first 17 by the national standard's weighted sum modulo 11, a real date of birth
// (characters 7 to 14, yyyyMMdd) that is not after today.
QString idNumberProblem(const QString& sfz, const QDate& today);
// The check character that the first 17 digits call for ('0' to '9' or 'X').
QChar idCheckCharacter(QStringView first17);

// The mobile number: 11 digits beginning with 1.
QString mobileProblem(const QString& sjh);

// The passenger's name: Chinese characters, or letters, in parts separated by "·" (letters may
// also have single blanks between words).
QString nameProblem(const QString& ccr);

// The ride date (yyyy-MM-dd): not before today.
QString rideDateProblem(const QString& ccrq, const QDate& today);

struct Problem {
    QString key;  // the field's settings key and control name: "ccrq", "ccr", "sfz", "sjh"
    QString text; // what is wrong, naming the field
};

// The problems of the four fields, in the window's order (ride date, name, ID number, mobile).
QList<Problem> problems(const QString& ccrq, const QString& ccr, const QString& sfz, const QString& sjh,
                        const QDate& today);

} // namespace TripChecks
