#pragma once

#include "ExploreRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

class BookingWindow;
class SimService;

// The time the booking is given, in the explorer's short ticks; the promises are judged with it.
// Shorter than the product's (3 s tick, 10 s query deadline), keeping what the promises depend
// on: the query deadline is longer than the one second by which the presale-aligned poll may move
// a query onto a whole second of the service's clock (its Date header's step, which no tick
// shortens), as the product's two ticks and deadline are.
struct ExploreTiming {
    int tickMs = 25;
    int queryTimeoutMs = 1000;
    int orderTimeoutMs = 500;
    int keepAliveIntervalMs = 200;
    int keepAliveTimeoutMs = 300;
    int captchaTimeoutMs = 1000;
    // What a busy two-core machine may add to a timer or a reply beyond the booking's own times.
    int slackMs = 150;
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
