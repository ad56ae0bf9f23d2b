#pragma once

#include "booking/ActivityLogFile.h"
#include "booking/Confirmation.h"
#include "booking/ExchangeReport.h"
#include "booking/SeatSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The booking's activity log: one line per thing the client did or the service answered (the
// words come from ActivityText), each with the local time and, for a request, its round trip.
// Every line goes to lineAdded() (the booking window shows the latest ones) and to the log file
// beside the program. Secrets never reach either: the session's cookie values, and anything
// that looks like a password or a cookie field, are masked before a line leaves.
//
// It also counts the queries and keeps the time of the last reply, for the status line.
class ActivityLog : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString filePath; // empty: no file
        qint64 fileLimit = ActivityLogFile::kDefaultLimit;
        std::function<QDateTime()> now;       // the time put in front of each line; the system's when empty
        std::function<QStringList()> secrets; // values never to be written, asked at each line
    };

    explicit ActivityLog(Options options, QObject* parent = nullptr);
    ~ActivityLog() override;

    // A line of the client's own, without a round trip.
    void note(const QString& text);
    void query(const ExchangeReport& report, bool tickets, const SeatSettings& seats, const QString& train = {});
    void orderTrain(const QString& train, const QString& seatClass, bool fallback);
    void order(const ExchangeReport& report, int attempt, bool token);
    void gaveUp(int attempts);
    void confirmation(const ExchangeReport& report, ConfirmationOutcome outcome);
    void keepAlive(const ExchangeReport& report);
    // The unpaid-orders check after a placed order; train: "G1 2030-03-15".
    void unpaidOrders(const ExchangeReport& report, bool listed, const QString& train);

    int queries() const { return m_queries; }
    // When the last query's reply came in; invalid before the first.
    QDateTime lastReply() const { return m_lastReply; }
    // "已查询 N 次　上次回复 HH:mm:ss　下次查询 N 秒后"; msToNext < 0 while not polling.
    QString statusLine(qint64 msToNext) const;

    // The file's path, or "".
    QString filePath() const;

signals:
    // The line as the window shows it: "HH:mm:ss.zzz" time, round trip, text.
    void lineAdded(const QString& line);

private:
    void add(const QString& text, qint64 roundTripMs);
    QStringList secrets() const;
    ExchangeReport cleaned(const ExchangeReport& report) const;
    QDateTime now() const;

    Options m_options;
    std::unique_ptr<ActivityLogFile> m_file;
    int m_queries = 0;
    QDateTime m_lastReply;
};
