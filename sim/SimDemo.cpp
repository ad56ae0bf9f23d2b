/*
 * Loads the demo account and built-in trains into a service, and for a positive delay defers sales
 * until that many seconds after the first query.
 */
#include "sim/SimDemo.h"

#include "sim/SimService.h"
#include "sim/SimTrains.h"

namespace SimDemo {

void setUp(SimService& service, int presaleSeconds) {
    service.addAccount(QString::fromUtf8(kUser), QString::fromUtf8(kPassword));

    for (const SimTrain& t : SimTrains::demo())
        service.addTrain(t);
    if (presaleSeconds > 0)
        service.setPresaleOpensAfterFirstQuery(presaleSeconds * 1000);
}

} // namespace SimDemo
