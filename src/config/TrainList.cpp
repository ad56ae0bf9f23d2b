/*
 * Builds the train-list request and turns its reply into the list that entries() and element()
 * read. takeReply() fills m_list and has to run before the readers give anything. The JsonValue
 * list counts from 1 while entry positions count from 0, so both readers shift by one.
 */
#include "config/TrainList.h"

#include "config/RideDate.h"

const QString TrainList::kAddress = QStringLiteral("/otsweb/order/querySingleAction.do?method=queryststrainall");

QString TrainList::queryDate(const QString& rideDate, const QDate& today) {
    const QDate ride = RideDate::fromText(rideDate);
    if (ride.isValid()) {
        // Worked cases: a ride 12 days ahead gives 12 and is kept. A ride 13 days ahead, today
        // (0), or a past date (negative) all fall through to today plus one day.
        const qint64 days = today.daysTo(ride);
        if (days > 0 && days < 13)
            return RideDate::toText(ride);
    }
    return RideDate::toText(today.addDays(1));
}

QString TrainList::requestBody(const QString& queryDate, const QString& fromCode, const QString& toCode) {
    return QStringLiteral("date=") + queryDate + QStringLiteral("&fromstation=") + fromCode +
           QStringLiteral("&tostation=") + toCode + QStringLiteral("&starttime=00:00--24:00");
}

bool TrainList::takeReply(const QString& replyText) {
    // The reader starts only at "{" or "[", so the reply is wrapped as the value of a member. A
    // bare list, or any other reply, can then be read.
    const JsonValue wrapped = parseJson(QStringLiteral("{items:") + replyText + QStringLiteral("}"));
    if (!wrapped.isObject())
        return false;
    const JsonValue items = wrapped.Item(QStringLiteral("items"));
    if (items.isArray()) {
        m_list = items;
        return true;
    }
    // A reply that parses as an object, not a list, empties the list, so entries() then shows
    // nothing.
    if (items.isObject()) {
        m_list = JsonValue::newArray();
        return true;
    }
    return false;
}

QStringList TrainList::entries() const {
    QStringList result;
    const int count = m_list.Count();
    // Runs 1 to count because JsonValue items count from 1. Entry k therefore reads element k + 1.
    for (int i = 1; i <= count; ++i) {
        const JsonValue train = m_list.Item(i);
        result.append(train.isObject() ? train.Item(QStringLiteral("value")).toText() : QString());
    }
    return result;
}

JsonValue TrainList::element(int position) const {
    if (position < 0)
        return {};
    return m_list.Item(position + 1);
}

std::optional<QString> TrainList::restoredEntry(const JsonValue& train) {
    if (!train.isObject() || !train.keys().contains(QStringLiteral("value")))
        return std::nullopt;
    return train.Item(QStringLiteral("value")).toText();
}
