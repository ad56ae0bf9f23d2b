#pragma once

#include "SoakSchedule.h"

#include <QString>

// The soak's simulated service, run as a process of its own so that none of its work shares the
// client's event loop, heap or figures: the service with its demo account and G1 on a presale a
// day away, at a distance (SimDistance), with the seeded fault schedule on every query and
// keep-alive. It talks to the client over its standard streams, one line each:
//
//   out: "base URL"               once running: the address the client is to use
//        "captcha login CODE"     each captcha drawn ("captcha order CODE" for the order's)
//        "stats NAME=VALUE ..."   in answer to "stats": what the schedule did so far
//        "presale"                in answer to "presale": G1 is on sale from now on
//   in:  "stats", "presale", "quiet" (no more faults or lost logins); the end of input ends it.
struct SoakServiceOptions {
    SoakSchedule::Options schedule;
    QString distance = QStringLiteral("latency=20,jitter=10,slow-connect=20");
    int refusedForMs = 300; // how long the way in stays closed after a "refused" fault
};

// Runs the service until its input ends; the process's exit code.
int runSoakService(const SoakServiceOptions& options);
