#pragma once

#include "explore/ExploreRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

class BookingWindow;
class SimService;

// The time the booking is given, in the explorer's short ticks; the promises are judged with it.
// Shorter than the product's (3 s tick, 10 s query deadline), in about the same proportions.
struct ExploreTiming {
    int tickMs = 25;
    int queryTimeoutMs = 300;
    int orderTimeoutMs = 500;
    int keepAliveIntervalMs = 200;
    int keepAliveTimeoutMs = 300;
    int captchaTimeoutMs = 1000;
    // What a busy two-core machine may add to a timer or a reply beyond the booking's own times.
    int slackMs = 150;
    // While the poll is aligned to a presale moment and the service's clock is not yet known to a
    // few ms, a query may wait for the next whole second of that clock (the step of its Date
    // header), which no tick shortens: at the product's 3 s tick and 10 s deadline that stays well
    // within two ticks and the deadline; at the explorer's short tick it is allowed on top.
    int clockProbeMs = 1000;

    // These on loopback; at a distance (TICKET_SIM_DISTANCE) times that allow for the round
    // trip and a second's connection set-up, in the same proportions.
    static ExploreTiming forEnvironment();
};

// A promise that did not hold, by its name, with what showed it.
struct BrokenPromise {
    QString promise;
    QString detail;
};

// The booking's promises, judged after every step from the service's records, the explorer's
// record and what the booking window shows.
namespace ExplorePromises {

// Their names, in the order they are checked.
QStringList names();

struct Context {
    const SimService* sim = nullptr;
    const BookingWindow* window = nullptr; // nullptr between two windows
    ExploreTiming timing;
    qint64 nowMs = 0; // the service's clock
};

// Every promise in turn; the first broken one, or none.
std::optional<BrokenPromise> check(ExploreRecord& record, const Context& context);

} // namespace ExplorePromises
