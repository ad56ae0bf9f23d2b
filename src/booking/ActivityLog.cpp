/*
 * Builds each log line from ActivityText's words and masks secrets in it. It then puts the time
 * and the round trip in front and sends the line to lineAdded() and, when a path was given, to the
 * file. Reports pass through cleaned() before their words are taken. Only query() moves the query
 * count and the time of the last reply that statusLine() shows.
 */
#include "booking/ActivityLog.h"

#include "booking/ActivityText.h"

namespace {
// Enough of a page for the service's words; the rest of a long page is not looked at.
constexpr qsizetype kPageLooked = 64 * 1024;
} // namespace

// An empty path makes no file object, and filePath() then gives an empty string.
ActivityLog::ActivityLog(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    if (!m_options.filePath.isEmpty())
        m_file = std::make_unique<ActivityLogFile>(m_options.filePath, m_options.fileLimit);
}

ActivityLog::~ActivityLog() = default;

QDateTime ActivityLog::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

QString ActivityLog::filePath() const {
    return m_file ? m_file->path() : QString();
}

QStringList ActivityLog::secrets() const {
    return m_options.secrets ? m_options.secrets() : QStringList();
}

// The reply's secrets are masked before its words are taken, so that a cut never leaves part of one.
ExchangeReport ActivityLog::cleaned(const ExchangeReport& report) const {
    ExchangeReport r = report;
    // Only the first 64 KiB of the reply is searched for words; the reply is masked once here and
    // again as a finished line in add().
    r.reply = ActivityText::redact(report.reply.left(kPageLooked), secrets());
    return r;
}

void ActivityLog::add(const QString& text, qint64 roundTripMs) {
    const QDateTime at = now();
    // The secrets are asked for anew at each line, so cookie values that change during the run are
    // still masked.
    const QString line = ActivityText::redact(text, secrets());
    // Both branches give 9 characters, which keeps the text in one column. For example, 42 is
    // padded to "    42" and becomes "    42 ms", and a line without a round trip gets 9 blanks.
    const QString trip = roundTripMs >= 0 ? QStringLiteral("%1 ms").arg(roundTripMs, 6) : QString(9, u' ');
    const QString rest = QStringLiteral("  ") + trip + QStringLiteral("  ") + line;
    // The window's line carries the time alone; the file's line carries the date as well.
    emit lineAdded(at.toString(QStringLiteral("HH:mm:ss.zzz")) + rest);
    if (m_file)
        m_file->append(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + rest);
}

void ActivityLog::note(const QString& text) {
    add(text, -1);
}

void ActivityLog::query(const ExchangeReport& report, bool tickets, const SeatSettings& seats, const QString& train) {
    ++m_queries;
    // Every query is counted, but only a completed exchange moves the last reply time.
    if (report.completed)
        m_lastReply = now();
    add(ActivityText::query(cleaned(report), tickets, seats, train), report.elapsedMs);
}

void ActivityLog::orderTrain(const QString& train, const QString& seatClass, bool fallback) {
    add(ActivityText::orderTrain(train, seatClass, fallback), -1);
}

void ActivityLog::order(const ExchangeReport& report, int attempt, bool token) {
    add(ActivityText::order(cleaned(report), attempt, token), report.elapsedMs);
}

void ActivityLog::gaveUp(int attempts) {
    add(ActivityText::gaveUp(attempts), -1);
}

void ActivityLog::confirmation(const ExchangeReport& report, ConfirmationOutcome outcome) {
    add(ActivityText::confirmation(cleaned(report), outcome), report.elapsedMs);
}

void ActivityLog::keepAlive(const ExchangeReport& report) {
    add(ActivityText::keepAlive(cleaned(report)), report.elapsedMs);
}

void ActivityLog::unpaidOrders(const ExchangeReport& report, bool listed, const QString& train) {
    add(ActivityText::unpaidOrders(cleaned(report), listed, train), report.elapsedMs);
}

QString ActivityLog::statusLine(qint64 msToNext) const {
    const QString last = m_lastReply.isValid() ? m_lastReply.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("—");
    // Rounds up to whole seconds: 1001 ms gives (1001+999)/1000 = 2, 1000 ms gives 1, and 0 gives
    // 0.
    const QString next = msToNext < 0 ? QStringLiteral("—") : QStringLiteral("%1 秒后").arg((msToNext + 999) / 1000);
    return QStringLiteral("已查询 %1 次　上次回复 %2　下次查询 %3").arg(m_queries).arg(last, next);
}
