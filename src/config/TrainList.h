#pragma once

#include "json/JsonValue.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The trains the service runs between two stations on a date, as the train-list reply gives
// them, and the rules of asking for them. The configuration window shows entries() in its
// train box; entry k (from 0) stands for element k + 1 of list(), so the two always stay aligned.
class TrainList {
public:
    // The train-list address under the service's dynamic base.
    static const QString kAddress;
    // Only this many bytes of a reply are read; the rest is left unread.
    static constexpr int kReplyLimit = 10240;

    // The date the list is asked for: the ride date when it lies 1 to 12 days after today,
    // tomorrow otherwise (today, past dates, 13 days or more ahead, a text that is no date).
    static QString queryDate(const QString& rideDate, const QDate& today);
    // The form body of the request, nothing percent-encoded.
    static QString requestBody(const QString& queryDate, const QString& fromCode, const QString& toCode);

    // Takes a reply: wrapped as the member "items" of one object and parsed. A list becomes the
    // train list; an object (the reply was no list) gives an empty list; anything else keeps the
    // list of the last reply that had one. Returns whether the list was replaced.
    bool takeReply(const QString& replyText);

    // The list of the last reply that had one, none before.
    JsonValue list() const { return m_list; }
    // The texts shown for the elements in order: an object's "value" (empty when it has none);
    // an element that is no object shows as an empty entry, which the trip check refuses.
    QStringList entries() const;
    // The element behind entry position (from 0): the very object the list holds;
    // none when position is out of range.
    JsonValue element(int position) const;

    // The text shown for a train restored from the settings, when it is an object with a "value".
    static std::optional<QString> restoredEntry(const JsonValue& train);

private:
    JsonValue m_list;
};
