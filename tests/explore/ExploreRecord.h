#pragma once

#include "sim/SimTypes.h"

#include <QList>
#include <QString>

// What the explorer knows of a sequence beside the service's own records: the changes it made at
// the service (with the moment, on the service's clock, in ms since the epoch), what the user did
// and typed, and what the client reported. The promises are judged from this and the service.
struct ExploreRecord {
    struct SeatChange {
        qint64 atMs = 0;
        int train = 0;
        SimSeats seats;
    };
    // A fault armed for the next left-ticket query of a train.
    struct QueryFault {
        qint64 atMs = 0;
        int train = 0;
    };
    // A login (true) or the service forgetting every session (false).
    struct SessionEvent {
        qint64 atMs = 0;
        bool login = false;
    };
    // An order taken by the client: the train, and the higher-ranked trains whose replies had not
    // come when the wait for them passed.
    struct Choice {
        qint64 atMs = 0;
        int train = -1;
        QList<int> unanswered;
        qint64 waitedMs = 0;
        qint64 boundMs = 0;
    };
    // A "确定": the order's token and the code typed, and whether that was the service's code then.
    struct Click {
        QString token;
        QString code;
        bool right = false;
    };
    // The booking window now open, as its load fixed it.
    struct Run {
        qint64 openedMs = 0;
        QList<int> trains;     // the candidates polled, in order, by train index
        int seatColumn = 13;   // 13 hard seat, 11 hard sleeper
        int seatCode = 1;      // 1 hard seat, 3 hard sleeper
        int fallbackCode = -1; // the hard seat's code when the fallback is on
    };

    QList<SeatChange> seatChanges;
    QList<QueryFault> queryFaults;
    QList<SessionEvent> sessionEvents;
    QList<Choice> choices;
    qsizetype choicesJudged = 0;
    QList<Click> clicks;
    Run run;

    // Since when the status has read "正在轮询" (service ms); -1 while it does not.
    qint64 pollingSinceMs = -1;
    // The service has forgotten the session since the last login, and when.
    bool forgotten = false;
    qint64 forgottenAtMs = -1;
    // The order the status announced at its latest turn to "订到了！" (its token), and whether it reads so now.
    QString bookedToken;
    // A keep-alive delayed since the forgetting, by this much (ms).
    qint64 keepAliveDelayMs = 0;

    // What the user typed, which must stay as typed.
    QString candidatesText; // bxcc
    QString seatClass;      // zx
    QString fallback;       // bxzx
    QString presaleText;    // the presale time box of the window now open

    // Samples of the time the window thread has waited, ready to run, for a processor (ms, by
    // the service's clock): on a machine busy with other work every wait of the booking grows by
    // that, whatever the booking does.
    struct RunQueueSample {
        qint64 atMs = 0;
        qint64 waitedMs = 0;
    };
    QList<RunQueueSample> runQueue;
    // The processor wait of the window thread between two moments (at least; from the samples around them).
    qint64 runQueueWaitBetween(qint64 fromMs, qint64 toMs) const;

    // Broken promises seen the moment the client reported something (checked again at the step's end).
    QString immediateBreak;
    QString immediatePromise;

    // The seats of a train at a moment, as the explorer set them; false when a change came too
    // close to the moment to tell.
    bool seatsAt(int train, qint64 atMs, SimSeats* seats) const;
    // Whether the session was logged in at that moment (the latest session event a login).
    bool loggedInAt(qint64 atMs) const;
};
