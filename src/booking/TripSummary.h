#pragma once

#include <QString>

#include <optional>

// What the booking window shows of the trip about to be booked, read from the settings files
// and the chosen train when the window loads.
struct TripSummary {
    QString qsz;               // departure station, as stored
    QString zdz;               // arrival station
    QString ccrq;              // ride date
    QString zx;                // seat class; "硬座(包含无座)" when it is "硬座" and "wz" is exactly "1",
                               // "硬卧(无票时订硬座)" when it is "硬卧" and "bxzx" is exactly "1"
    QString ccr;               // passenger name
    QString sfz;               // identity-card number
    QString sjh;               // mobile number
    std::optional<QString> cc; // the chosen train's "value"; nothing when no train is chosen
    // With further candidate trains, all of them in order ("G1 → G3 → G5"); "" with one train.
    QString candidates;

    // Reads the settings and the chosen train now.
    static TripSummary read();
};
