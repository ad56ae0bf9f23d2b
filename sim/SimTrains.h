#pragma once

// The trains of the simulated service, each spelled out once: the demo serves them, and the tests
// and benchmarks start from them and say only what their case changes (mostly the seats).

#include "sim/SimTypes.h"

#include <QList>
#include <QString>

namespace SimTrains {

// G1 "24000000G10B" from 北京南 (VNP) to 上海虹桥 (AOH), 09:00 to 13:48, on every date, every seat
// class "--": whoever adds it says what is on sale.
SimTrain g1();

// G1 with tickets in three classes: hard sleeper "12", hard seat "有", no seat "3".
SimTrain g1OnSale();

// Another train on G1's route and timetable, with its own number, code and start.
SimTrain onG1Route(const QString& id, const QString& code, const QString& startTime);

// Every train the demo serves, G1 first, on its routes among the built-in stations.
QList<SimTrain> demo();

} // namespace SimTrains
