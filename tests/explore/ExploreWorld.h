#pragma once

#include "sim/SimTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// The fixed world the explorer books in: three trains on one route that differ in every value an
// order carries, the seat classes it switches, and the candidate lists the user may store.
namespace ExploreWorld {

inline constexpr int kTrains = 3;
// G1, G3, G5; G1 is always the user's first choice (cc).
SimTrain train(int index);
QString trainCode(int index);
// The index of the train with that id or code, or -1.
int trainIndexById(const QString& id);
int trainIndexByCode(const QString& code);
// The stored object of a train, as "cc" and "bxcc" hold it.
QString trainJson(int index);

// Seat classes the service switches: 0 hard sleeper (cell 11), 1 hard seat (13), 2 no seat (14).
inline constexpr int kSeatClasses = 3;
QString seatClassName(int seatClass);
// A train's seats with one class changed.
void setSeat(SimSeats& seats, int seatClass, const QString& cell);
QString seatCell(const SimSeats& seats, int seatClass);
// Whether a cell shows tickets to the client ("有" or a count above zero).
bool cellHasTickets(const QString& cell);

// The further candidates of each choice, by train index: 0 none, 1 G3, 2 G3 G5, 3 G5 G3, 4 G1 G5 (the
// first choice again, which the client leaves out).
inline constexpr int kCandidateChoices = 5;
QList<int> candidateIndexes(int choice);
QStringList candidateChoice(int choice);
QString candidateText(int choice); // what "bxcc" holds

} // namespace ExploreWorld
