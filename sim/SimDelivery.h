#pragma once

#include "sim/SimReply.h"
#include "sim/SimTypes.h"

#include <optional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class SimClock;
class SimStopSignal;

// How a reply of the service goes out, and how a fault spoils it (SimFault in SimTypes.h): the
// status, headers and body handed to the server library unchanged (never compressed), or written
// below HTTP on the connection itself (a truncated head, garbage, a reset). Holds no state of the
// service and takes no lock of it; it waits on the stop signal only, so that stop() ends every wait.
//
// For each request the server asks, in this order:
//   if (fault && delivery.sendInsteadOfServing(*fault, req, res)) return;   // not served
//   delivery.sendServed(reply, fault, req, res);
class SimDelivery {
public:
    SimDelivery(const SimClock& clock, SimStopSignal& stop) : m_clock(clock), m_stop(stop) {}

    // The faults that replace the reply (NoAnswer, CloseConnection, Reset, Garbage, Status,
    // Canned, Endless) are sent here, and true returned: the request must not be served. A Delay
    // waits here, then returns false; true if the service stopped meanwhile (the connection closed).
    bool sendInsteadOfServing(const SimFault& fault, const httplib::Request& req, httplib::Response& res);

    // The served reply, spoiled by fault if given (its headers replacing the reply's, then Long,
    // Truncated, ResetMidReply, Throttle, CloseAfterServing; any other kind: sent as usual).
    void sendServed(SimReply reply, const std::optional<SimFault>& fault, const httplib::Request& req,
                    httplib::Response& res);

    // Replies that carry no body, not even an empty one with its length.
    static bool hasNoBody(int status);

private:
    // padTo: the body padded with blanks to at least that many bytes, as it goes out.
    void send(httplib::Response& res, const SimReply& reply, int bytesPerSecond, qint64 padTo = 0);
    // The reply's head promising the whole body, half of the body, then the connection closed
    // (or reset, with reset).
    void sendTruncated(const httplib::Request& req, const SimReply& reply, bool reset = false);
    void sendEndless(httplib::Response& res, const QList<QPair<QByteArray, QByteArray>>& headers);

    const SimClock& m_clock;
    SimStopSignal& m_stop;
};
