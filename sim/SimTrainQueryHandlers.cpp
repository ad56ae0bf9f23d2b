/*
 * Registers the train-query addresses and answers them from the shared state. Two handlers share
 * one path and are told apart by the second key given to add(). Each handler reads its inputs
 * before taking state.mutex and builds its reply while holding it, using namesLocked() for station
 * names. The station list comes from a public function of SimService and is read without the
 * mutex, which must not be held across such a call.
 */
#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

#include <QStringList>

namespace {

// The trains between two stations on a date, as JSON; needs no login.
SimReply trainList(SimServiceState& state, const SimCall& call) {
    // The body is decoded as GBK. A train matches on both telecodes and on a date that is either
    // empty (any date) or equal to the one asked for.
    const QList<SimForm::Field> form = SimForm::decode(call.request.body, SimForm::Charset::Gbk);
    const QString date = SimForm::value(form, QStringLiteral("date"));
    const QString from = SimForm::value(form, QStringLiteral("fromstation"));
    const QString to = SimForm::value(form, QStringLiteral("tostation"));
    std::lock_guard<std::mutex> lock(state.mutex);
    QList<SimTrain> matching;
    for (const SimTrain& t : state.trains) {
        if (t.fromTelecode == from && t.toTelecode == to && (t.date.isEmpty() || t.date == date))
            matching.append(t);
    }
    SimReply reply;
    reply.contentType = "application/json;charset=UTF-8";
    reply.body = SimPages::trainList(matching, state.namesLocked());
    return reply;
}

// One line per matching train with its seats (those before the presale while it has not opened),
// or "-1".
SimReply leftTicket(SimServiceState& state, const SimCall& call) {
    const auto value = [&call](const char* key) {
        return SimForm::value(call.query, QString::fromLatin1(key));
    };
    const QString date = value("orderRequest.train_date");
    const QString from = value("orderRequest.from_station_telecode");
    const QString to = value("orderRequest.to_station_telecode");
    const QString trainNo = value("orderRequest.train_no");
    // The clock is read before the lock, since it is not under the mutex. The same instant both
    // starts the presale and decides whether each train is open.
    const QDateTime now = state.clock.now();

    std::lock_guard<std::mutex> lock(state.mutex);
    // The first query, even one from an unknown session, arms the presale: with 2000 ms at
    // 10:00:00.000, every train opens at 10:00:02.000. Resetting the setting to -1 stops later
    // queries from pushing the opening further.
    if (state.presaleAfterFirstQueryMs >= 0) {
        for (SimTrain& t : state.trains)
            t.opensAt = now.addMSecs(state.presaleAfterFirstQueryMs);
        state.presaleAfterFirstQueryMs = -1;
    }
    SimReply reply;
    // value() gives a default session with an empty user for an unknown id, so logged-out and
    // unknown sessions get the same "-1".
    if (state.sessions.value(call.sessionId).user.isEmpty()) {
        // The query answers a session it does not know as it answers a train it does not know.
        reply.body = "-1";
        return reply;
    }
    QStringList lines;
    for (const SimTrain& t : state.trains) {
        if (t.fromTelecode != from || t.toTelecode != to || (!t.date.isEmpty() && t.date != date))
            continue;
        // An empty train_no matches every train.
        if (!trainNo.isEmpty() && t.id != trainNo)
            continue;
        // An invalid opensAt means no presale. At exactly opensAt the train counts as open.
        const bool open = !t.opensAt.isValid() || now >= t.opensAt;
        // The index is the line's position among the matches, 0 for the first.
        lines << SimPages::leftTicketLine(int(lines.size()), t, open ? t.seats : t.seatsBeforeOpening,
                                          state.namesLocked());
    }
    reply.body = lines.isEmpty() ? QByteArray("-1") : lines.join(u'\n').toUtf8();
    return reply;
}

// The published station list (SimService::stationListScript()).
SimReply stationList(const SimService& service) {
    SimReply reply;
    reply.contentType = "application/javascript;charset=UTF-8";
    reply.body = service.stationListScript().toUtf8();
    return reply;
}

} // namespace

void SimHandlers::addTrainQueries(SimRoutes& routes, SimServiceState& state, SimService& service) {
    // The lambdas hold `state` and `service` by reference, so both must outlive the routes.
    const QString query = SimRoutes::kPrefix + QLatin1String("/order/querySingleAction.do");
    routes.add(query, QStringLiteral("queryststrainall"),
               [&state](const SimCall& call) { return trainList(state, call); });
    routes.add(query, QStringLiteral("queryLeftTicket"),
               [&state](const SimCall& call) { return leftTicket(state, call); });
    // An empty second key makes this handler answer every request to the path.
    routes.add(SimRoutes::kPrefix + QLatin1String("/js/common/station_name.js"), {},
               [&service](const SimCall&) { return stationList(service); });
}
