/*
 * Holds the seven promises an exploration run is judged by, and the timing that sets their time
 * bounds. check() reads every request the simulated service kept and runs the checks in a fixed
 * order, returning the first broken one. They cover the trains and seats in order requests and
 * confirmations, the ranking of chosen trains against same-tick queries, presses against
 * confirmations and spent tokens, the booked status against placed orders, the lost login against
 * the service's forgetting, gaps in each ranked train's queries while polling, and the settings
 * the user gave. All but firstChoice read the record without changing it; firstChoice advances
 * record.choicesJudged so each choice is judged once. Time bounds subtract the run-queue wait the
 * record sampled.
 */
#include "explore/ExplorePromises.h"

#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "config/CandidateTrains.h"
#include "config/SelectedTrain.h"
#include "explore/ExploreWorld.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "sim/SimDistance.h"
#include "sim/SimService.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"
#include "json/JsonValue.h"

#include <QMap>

namespace {

// Each name labels a BrokenPromise and sits in names(), whose order BookingExplorer relies on when
// it records a break by index.
const QString kOneTrain = QStringLiteral("one train and its seat per order");
const QString kFirstChoice = QStringLiteral("first choice among the tickets of one tick");
const QString kTokenOnce = QStringLiteral("no token confirmed twice, no confirmation resent");
const QString kBookedOnlyIfPlaced = QStringLiteral("订到了！ only where the order was placed");
const QString kLoginLost = QStringLiteral("登录已失效 when and only when the session was forgotten");
const QString kPollAlive = QStringLiteral("the poll never silent");
const QString kTypedKept = QStringLiteral("nothing typed lost");

qint64 msOf(const QDateTime& t) {
    return t.toMSecsSinceEpoch();
}

// A form body's fields, each split at its first "="; the values as the bytes read in the given
// decoding (the fields judged here carry no escapes).
QMap<QString, QString> fields(const QByteArray& body, bool utf8) {
    QMap<QString, QString> result;
    for (const QByteArray& piece : body.split('&')) {
        const QString text = utf8 ? QString::fromUtf8(piece) : BookingTest::fromGbk(piece);
        const qsizetype eq = text.indexOf(u'=');
        if (eq > 0)
            result.insert(text.left(eq), text.mid(eq + 1));
    }
    return result;
}

QString queryTrainId(const SimRequest& r) {
    // 22 is the length of the matched prefix; with no such piece the id is empty.
    for (const QByteArray& piece : r.query.split('&')) {
        if (piece.startsWith("orderRequest.train_no="))
            return QString::fromLatin1(piece.mid(22));
    }
    return {};
}

bool isPath(const SimRequest& r, const QString& path, const QByteArray& query) {
    // A prefix match, so parameters after the method do not matter.
    return r.path == path && r.query.startsWith(query);
}

QList<SimRequest> select(const QList<SimRequest>& all, const QString& path, const QByteArray& query) {
    QList<SimRequest> result;
    for (const SimRequest& r : all) {
        if (isPath(r, path, query))
            result.append(r);
    }
    return result;
}

// Each field against the train of the id the body names: the first that differs, or "".
QString mismatch(const QMap<QString, QString>& f, const QList<std::pair<QString, QString>>& expected) {
    for (const auto& [name, value] : expected) {
        if (f.value(name) != value)
            return QStringLiteral("%1=%2, the train's is %3").arg(name, f.value(name), value);
    }
    return {};
}

std::optional<BrokenPromise> oneTrain(const ExploreRecord& record, const QList<SimRequest>& all) {
    // Order request bodies are read as GBK. The train is found from the station_train_code field,
    // and the other listed fields must equal that train's.
    for (const SimRequest& r : select(all, BookingTest::kQueryPath, "method=submutOrderRequest")) {
        const QMap<QString, QString> f = fields(r.body, false);
        const int t = ExploreWorld::trainIndexById(f.value(QStringLiteral("station_train_code")));
        if (t < 0)
            return BrokenPromise{kOneTrain, QStringLiteral("an order request for no known train: ") +
                                                QString::fromLatin1(r.body.left(120))};
        const SimTrain train = ExploreWorld::train(t);
        const QString bad = mismatch(f, {{QStringLiteral("train_start_time"), train.startTime},
                                         {QStringLiteral("trainno"), train.id},
                                         {QStringLiteral("arrive_time"), train.arriveTime},
                                         {QStringLiteral("lishi"), train.duration},
                                         {QStringLiteral("ypInfoDetail"), train.ticketDetail}});
        if (!bad.isEmpty())
            return BrokenPromise{kOneTrain, QStringLiteral("order request for %1: %2").arg(train.code, bad)};
    }
    // The seats a confirmation may name are the booking's seatCode, plus fallbackCode when it is
    // set.
    QList<int> allowed{record.run.seatCode};
    if (record.run.fallbackCode >= 0)
        allowed.append(record.run.fallbackCode);
    // Confirmation bodies are read as UTF-8.
    for (const SimRequest& r : select(all, BookingTest::kConfirmPath, "method=confirmPassengerInfoSingle")) {
        const QMap<QString, QString> f = fields(r.body, true);
        const int t = ExploreWorld::trainIndexById(f.value(QStringLiteral("orderRequest.train_no")));
        if (t < 0)
            return BrokenPromise{kOneTrain, QStringLiteral("a confirmation for no known train")};
        const SimTrain train = ExploreWorld::train(t);
        const QString bad = mismatch(f, {{QStringLiteral("orderRequest.station_train_code"), train.code},
                                         {QStringLiteral("orderRequest.start_time"), train.startTime},
                                         {QStringLiteral("orderRequest.end_time"), train.arriveTime}});
        if (!bad.isEmpty())
            return BrokenPromise{kOneTrain, QStringLiteral("confirmation for %1: %2").arg(train.code, bad)};
        const QString seat = f.value(QStringLiteral("passenger_1_seat"));
        // passengerTickets must begin with the seat and a comma; for example, seat 3 needs "3,…".
        if (!f.value(QStringLiteral("passengerTickets")).startsWith(seat + u','))
            return BrokenPromise{kOneTrain,
                                 QStringLiteral("confirmation: passengerTickets of another seat than %1").arg(seat)};
        // Only the window now open is known; an older window's confirmations came before it opened.
        if (msOf(r.received) >= record.run.openedMs && !allowed.contains(seat.toInt()))
            return BrokenPromise{
                kOneTrain,
                QStringLiteral("confirmation for %1 with seat %2, the booking's is one of %3")
                    .arg(train.code, seat,
                         QString::number(record.run.seatCode) +
                             (record.run.fallbackCode >= 0 ? QStringLiteral(" or %1").arg(record.run.fallbackCode)
                                                           : QString()))};
    }
    return std::nullopt;
}

// For each order the client took, every train ranked before it whose query of the same tick met
// tickets (in the class the booking asks for, with the session logged in) must have been ordered
// instead, unless its reply had not come when the wait for it passed (a slow or silent reply).
std::optional<BrokenPromise> firstChoice(ExploreRecord& record, const QList<SimRequest>& all,
                                         const ExplorePromises::Context& c) {
    const QList<SimRequest> queries = select(all, BookingTest::kQueryPath, "method=queryLeftTicket");
    // choicesJudged moves past each choice once it is judged. A choice of the first-ranked train
    // (rank 0) or of a train outside the ranking (-1) has nothing above it to judge.
    for (; record.choicesJudged < record.choices.size(); ++record.choicesJudged) {
        const ExploreRecord::Choice& choice = record.choices.at(record.choicesJudged);
        const int rank = int(record.run.trains.indexOf(choice.train));
        if (rank <= 0)
            continue;
        const QString takenId = ExploreWorld::train(choice.train).id;
        const SimRequest* taken = nullptr;
        // taken becomes the latest query of the chosen train received by slackMs after the choice;
        // with none, the choice is skipped.
        for (const SimRequest& q : queries) {
            if (queryTrainId(q) == takenId && msOf(q.received) <= choice.atMs + c.timing.slackMs)
                taken = &q;
        }
        if (!taken)
            continue;
        for (int higher = 0; higher < rank; ++higher) {
            const int train = record.run.trains.at(higher);
            const QString id = ExploreWorld::train(train).id;
            for (const SimRequest& q : queries) {
                // Queries within half a tick of the taken one count as the same tick; with 40 ms
                // ticks, a taken query at 1000 pairs with those from 980 to 1020.
                if (queryTrainId(q) != id || qAbs(msOf(q.received) - msOf(taken->received)) > c.timing.tickMs / 2)
                    continue;
                SimSeats seats;
                // A query sent while logged out, or with no seats known for its time, is not held
                // against the choice.
                if (!record.loggedInAt(msOf(q.received)) || !record.seatsAt(train, msOf(q.received), &seats))
                    continue;
                // Column 11 reads the hard sleeper cell; any other column reads the hard seat
                // cell.
                const QString cell = record.run.seatColumn == 11 ? seats.hardSleeper : seats.hardSeat;
                // A reply that had not come may be passed over only once the wait for it has passed.
                const bool passedOver = choice.unanswered.contains(train) && choice.waitedMs >= choice.boundMs;
                if (ExploreWorld::cellHasTickets(cell) && !passedOver)
                    return BrokenPromise{
                        kFirstChoice,
                        QStringLiteral("ordered %1 while %2, ranked before it, showed tickets (%3) in "
                                       "the same tick and was not left unanswered past the wait")
                            .arg(ExploreWorld::trainCode(choice.train), ExploreWorld::trainCode(train), cell)};
            }
        }
    }
    return std::nullopt;
}

std::optional<BrokenPromise> tokenOnce(const ExploreRecord& record, const QList<SimRequest>& all) {
    const QList<SimRequest> confirmations = select(all, BookingTest::kConfirmPath, "method=confirmPassengerInfoSingle");
    // More confirmations than presses means at least one was sent without a press.
    if (confirmations.size() > record.clicks.size())
        return BrokenPromise{kTokenOnce, QStringLiteral("%1 confirmations for %2 presses of 确定")
                                             .arg(confirmations.size())
                                             .arg(record.clicks.size())};
    QMap<QString, int> spent; // token: the confirmation that carried it with the right code
    for (qsizetype i = 0; i < confirmations.size(); ++i) {
        const QMap<QString, QString> f = fields(confirmations.at(i).body, true);
        const QString token = f.value(QStringLiteral("org.apache.struts.taglib.html.TOKEN"));
        const QString code = f.value(QStringLiteral("randCode"));
        bool asked = false;
        bool right = false;
        for (const ExploreRecord::Click& click : record.clicks) {
            // A confirmation counts as asked when some press had its token and code, and as right
            // when any such press was right.
            if (click.token == token && click.code == code) {
                asked = true;
                right = right || click.right;
            }
        }
        if (!asked)
            return BrokenPromise{
                kTokenOnce,
                QStringLiteral("a confirmation nobody pressed 确定 for (token %1, code %2)").arg(token, code)};
        // Only a right confirmation spends a token, so retries after wrong codes are allowed. The
        // message numbers confirmations from 1.
        if (spent.contains(token))
            return BrokenPromise{kTokenOnce,
                                 QStringLiteral("token %1 confirmed again (confirmations %2 and %3) after a "
                                                "confirmation with the right code")
                                     .arg(token)
                                     .arg(spent.value(token) + 1)
                                     .arg(i + 1)};
        if (right)
            spent.insert(token, int(i));
    }
    return std::nullopt;
}

std::optional<BrokenPromise> bookedOnlyIfPlaced(const ExploreRecord& record, const QList<SimOrder>& orders,
                                                const ExplorePromises::Context& c) {
    // Judged only while the window shows 订到了！.
    if (!c.window || c.window->status() != u"订到了！")
        return std::nullopt;
    const QLabel* check = label(const_cast<BookingWindow*>(c.window), "payCheck");
    if (check && check->text() == u"正在核对未完成订单……")
        return std::nullopt; // the unpaid orders are still being read
    const QString token = record.bookedToken;
    // Holds only if some placed order carries the token of the latest placed confirmation; an
    // empty bookedToken never matches.
    for (const SimOrder& o : orders) {
        if (!token.isEmpty() && o.fields.value(QStringLiteral("org.apache.struts.taglib.html.TOKEN")) == token)
            return std::nullopt;
    }
    return BrokenPromise{kBookedOnlyIfPlaced,
                         QStringLiteral("the status reads 订到了！ (%1) but the service placed no order with token %2")
                             .arg(check ? check->text() : QString(), token)};
}

std::optional<BrokenPromise> loginLost(const ExploreRecord& record, const ExplorePromises::Context& c) {
    // A break the status watcher caught between judges comes first, since the status may have
    // moved on.
    if (!record.immediateBreak.isEmpty() && record.immediatePromise == kLoginLost)
        return BrokenPromise{kLoginLost, record.immediateBreak};
    if (!c.window)
        return std::nullopt;
    const bool lost = c.window->engine()->isLoginLost();
    if (lost && !record.forgotten)
        return BrokenPromise{kLoginLost,
                             QStringLiteral("the booking holds the login lost, the service never forgot it")};
    if (c.window->status() == u"登录已失效" && !record.forgotten)
        return BrokenPromise{kLoginLost, QStringLiteral("登录已失效 shows, the service never forgot the session")};
    // The grace is one keep-alive interval, two keep-alive timeouts, the added keep-alive delays,
    // two ticks and two slacks, counted from the later of the forget and the opening, minus the
    // run-queue wait. With the distance timing and no delays that is 800 + 6000 + 300 + 800 = 7900
    // ms.
    if (record.forgotten && !lost) {
        const qint64 since = qMax(record.forgottenAtMs, record.run.openedMs);
        const qint64 grace = c.timing.keepAliveIntervalMs + 2 * c.timing.keepAliveTimeoutMs + record.keepAliveDelayMs +
                             2 * c.timing.tickMs + 2 * c.timing.slackMs;
        if (c.nowMs - since - record.runQueueWaitBetween(since, c.nowMs) > grace)
            return BrokenPromise{kLoginLost, QStringLiteral("the session was forgotten %1 ms ago (allowed %2) and the "
                                                            "booking has not noticed")
                                                 .arg(c.nowMs - since)
                                                 .arg(grace)};
    }
    return std::nullopt;
}

std::optional<BrokenPromise> pollAlive(const ExploreRecord& record, const QList<SimRequest>& all,
                                       const ExplorePromises::Context& c) {
    // Judged only while polling. The bound on a gap is two ticks, one query timeout and the slack,
    // plus clockProbeMs while the engine is aligned; with the distance timing and not aligned that
    // is 300 + 3000 + 400 = 3700 ms.
    if (!c.window || record.pollingSinceMs < 0)
        return std::nullopt;
    const qint64 bound = 2 * c.timing.tickMs + c.timing.queryTimeoutMs + c.timing.slackMs +
                         (c.window->engine()->isAligned() ? c.timing.clockProbeMs : 0);
    const QList<SimRequest> queries = select(all, BookingTest::kQueryPath, "method=queryLeftTicket");
    // Every ranked train must be queried. Gaps run from pollingSinceMs through each of its queries
    // since then, and from the last query to now.
    for (int train : record.run.trains) {
        const QString id = ExploreWorld::train(train).id;
        qint64 last = record.pollingSinceMs;
        const auto gap = [&](qint64 at) -> std::optional<BrokenPromise> {
            // Run-queue waiting inside the gap is not counted against the client.
            if (at - last - record.runQueueWaitBetween(last, at) > bound)
                return BrokenPromise{kPollAlive,
                                     QStringLiteral("no query for %1 from %2 to %3 ms after the poll "
                                                    "started (%4 ms, %6 of them waiting for a processor; allowed %5) "
                                                    "while the status read 正在轮询")
                                         .arg(ExploreWorld::trainCode(train))
                                         .arg(last - record.pollingSinceMs)
                                         .arg(at - record.pollingSinceMs)
                                         .arg(at - last)
                                         .arg(bound)
                                         .arg(record.runQueueWaitBetween(last, at))};
            return std::nullopt;
        };
        for (const SimRequest& q : queries) {
            const qint64 at = msOf(q.received);
            if (at < record.pollingSinceMs || queryTrainId(q) != id)
                continue;
            if (auto broken = gap(at))
                return broken;
            last = at;
        }
        if (auto broken = gap(c.nowMs))
            return broken;
    }
    return std::nullopt;
}

std::optional<BrokenPromise> typedKept(const ExploreRecord& record, const ExplorePromises::Context& c) {
    // Reads the config file on each call, so it sees what the client last wrote.
    const auto stored = [](const QString& key) {
        return IniFile::read(QStringLiteral("购票配置"), key, configPath());
    };
    const auto differs = [](const QString& what, const QString& now, const QString& typed) {
        return BrokenPromise{kTypedKept, QStringLiteral("%1 reads \"%2\", the user gave \"%3\"").arg(what, now, typed)};
    };
    // cc must still hold train 0's JSON and the selected train must stay G1; the other keys must
    // equal what the steps last wrote.
    if (stored(QStringLiteral("cc")) != ExploreWorld::trainJson(0))
        return differs(QStringLiteral("cc"), stored(QStringLiteral("cc")), ExploreWorld::trainJson(0));
    if (stored(CandidateTrains::kKey) != record.candidatesText)
        return differs(CandidateTrains::kKey, stored(CandidateTrains::kKey), record.candidatesText);
    if (stored(QStringLiteral("zx")) != record.seatClass)
        return differs(QStringLiteral("zx"), stored(QStringLiteral("zx")), record.seatClass);
    if (stored(QStringLiteral("bxzx")) != record.fallback)
        return differs(QStringLiteral("bxzx"), stored(QStringLiteral("bxzx")), record.fallback);
    if (CandidateTrains::code(SelectedTrain::get()) != u"G1")
        return differs(QStringLiteral("the chosen train"), CandidateTrains::code(SelectedTrain::get()),
                       QStringLiteral("G1"));
    // The presale box is compared only while a window is open.
    if (c.window) {
        const QLineEdit* presale = box(const_cast<BookingWindow*>(c.window), "presaleTime");
        if (presale && presale->text() != record.presaleText)
            return differs(QStringLiteral("the presale time"), presale->text(), record.presaleText);
    }
    return std::nullopt;
}

} // namespace

ExploreTiming ExploreTiming::forEnvironment() {
    ExploreTiming t;
    // Without a simulated distance the defaults of ExploreTiming stand; with one, every value is
    // replaced by these fixed ones.
    if (!SimDistance::fromEnvironment())
        return t;
    t.tickMs = 150;
    t.queryTimeoutMs = 3000;
    t.orderTimeoutMs = 5000;
    t.keepAliveIntervalMs = 800;
    t.keepAliveTimeoutMs = 3000;
    t.captchaTimeoutMs = 5000;
    t.slackMs = 400;
    t.clockProbeMs = 1000;
    return t;
}

namespace ExplorePromises {

QStringList names() {
    return {kOneTrain, kFirstChoice, kTokenOnce, kBookedOnlyIfPlaced, kLoginLost, kPollAlive, kTypedKept};
}

std::optional<BrokenPromise> check(ExploreRecord& record, const Context& c) {
    // Requests are read once and shared by the checks. The order below decides which promise is
    // reported when several break at once.
    const QList<SimRequest> all = c.sim->requests();
    if (auto b = oneTrain(record, all))
        return b;
    if (auto b = firstChoice(record, all, c))
        return b;
    if (auto b = tokenOnce(record, all))
        return b;
    if (auto b = bookedOnlyIfPlaced(record, c.sim->orders(), c))
        return b;
    if (auto b = loginLost(record, c))
        return b;
    if (auto b = pollAlive(record, all, c))
        return b;
    if (auto b = typedKept(record, c))
        return b;
    return std::nullopt;
}

} // namespace ExplorePromises
