// The fault switches: which fault a request meets (SimService::setFault(), setFaultSchedule()).
// How each kind of fault is sent: SimDelivery.

#include "sim/SimServicePrivate.h"

namespace {

// True when every wanted pair occurs somewhere in query with the same raw key and value bytes.
// Order and extra pairs in query do not matter, and an empty wanted list always holds.
bool queryHolds(const QList<SimForm::Pair>& query, const QList<SimForm::Pair>& wanted) {
    for (const SimForm::Pair& w : wanted) {
        bool found = false;
        for (const SimForm::Pair& q : query) {
            if (q.key == w.key && q.value == w.value) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

// The text after "?" narrows the fault to requests whose raw query carries those pairs, compared
// undecoded. E.g. "/x?method=login" is stored as path "/x" and the pairs [method=login]; a path
// without "?" matches any query.
void SimService::setFault(const QString& path, const SimFault& fault) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    const qsizetype mark = path.indexOf(u'?');
    SimFaultEntry entry;
    entry.path = mark < 0 ? path : path.left(mark);
    entry.query = mark < 0 ? QList<SimForm::Pair>() : SimForm::split(path.mid(mark + 1).toLatin1());
    entry.fault = fault;
    QList<SimFaultEntry>& faults = d->state.faults;
    // The loop runs backwards so removeAt does not skip the next entry. An entry with the same
    // path and the same number of pairs, each held by the new one, is replaced. A None fault or a
    // remaining of 0 only removes it, which is how clearFault works.
    for (qsizetype i = faults.size() - 1; i >= 0; --i) {
        const SimFaultEntry& e = faults[i];
        if (e.path == entry.path && e.query.size() == entry.query.size() && queryHolds(e.query, entry.query))
            faults.removeAt(i);
    }
    // A negative remaining keeps the fault in place until it is cleared, because takeFault counts
    // down only a positive remaining.
    if (fault.kind != SimFault::Kind::None && fault.remaining != 0)
        faults.append(entry);
}

void SimService::clearFault(const QString& path) {
    setFault(path, SimFault());
}

void SimService::setFaultSchedule(FaultSchedule schedule) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.schedule = std::move(schedule);
}

void SimService::clearFaults() {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.faults.clear();
}

// Among the entries for the request's path whose pairs all appear in its query, the one with the
// most pairs wins, and on a tie the earliest wins. E.g. for "method=login&a=1", both "/x" (0
// pairs) and "/x?method=login" (1 pair) match, and the second is taken. The schedule is asked only
// when no entry matches.
std::optional<SimFault> SimService::Private::takeFault(const SimRequest& request) {
    std::unique_lock<std::mutex> lock(state.mutex);
    QList<SimFaultEntry>& faults = state.faults;
    const QList<SimForm::Pair> query = SimForm::split(request.query);
    qsizetype best = -1;
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const SimFaultEntry& e = faults[i];
        if (e.path != request.path || !queryHolds(query, e.query))
            continue;
        if (best < 0 || e.query.size() > faults[best].query.size())
            best = i;
    }
    if (best < 0) {
        if (!state.schedule)
            return std::nullopt;
        // A copy, asked outside the lock: the schedule may call the service.
        const SimService::FaultSchedule ask = state.schedule;
        lock.unlock();
        const SimFault drawn = ask(request);
        // A schedule that answers Kind::None means the request meets no fault.
        return drawn.kind == SimFault::Kind::None ? std::nullopt : std::optional<SimFault>(drawn);
    }
    // The copy is taken before the count drops, so the caller sees the remaining as it was. An
    // entry with remaining 1 is sent once and then removed.
    const SimFault fault = faults[best].fault;
    if (faults[best].fault.remaining > 0 && --faults[best].fault.remaining == 0)
        faults.removeAt(best);
    return fault;
}
