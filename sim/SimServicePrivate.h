#pragma once

#include "sim/SimDelivery.h"
#include "sim/SimRoutes.h"
#include "sim/SimService.h"
#include "sim/SimServiceState.h"
#include "sim/SimStopSignal.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
} // namespace httplib

// The parts of a SimService, shared by the files that implement it: the state (with the locking
// rule, SimServiceState.h), the addresses and their handlers (SimRoutes, SimHandlers.h), the
// delivery of replies and faults (SimDelivery), and the running server (SimServer.cpp).
struct SimService::Private {
    explicit Private(SimService* owner);
    ~Private();

    SimService* q;

    SimServiceState state;
    SimRoutes routes; // filled once by the constructor, then only read
    SimStopSignal stopSignal;
    SimDelivery delivery{state.clock, stopSignal};

    // Running: start() and stop() under runMutex; the rest read by any thread.
    std::mutex runMutex;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<bool> listenerDone{false};
    std::atomic<int> port{0};
    std::atomic<bool> tls{false};

    // A request's way through the service, on a server thread: recorded, its fault taken, served
    // unless the fault replaces the reply, delivered (SimServer.cpp).
    void handle(const httplib::Request& req, httplib::Response& res, const QByteArray& body);
    SimRequest record(const httplib::Request& req, const QByteArray& body);
    // The session opened if the request brought none known, then the handler of its address.
    SimReply serve(const SimRequest& request);
    // The fault the request meets, if any: the most specific switched on, else the schedule's
    // (SimFaults.cpp).
    std::optional<SimFault> takeFault(const SimRequest& request);
};
