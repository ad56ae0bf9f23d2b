#include "ActivityLog.h"

#include "ActivityText.h"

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

void ActivityLog::add(const QString& text, qint64 roundTripMs) {
    const QDateTime at = now();
    const QString line = ActivityText::redact(text, m_options.secrets ? m_options.secrets() : QStringList());
    const QString trip = roundTripMs >= 0 ? QStringLiteral("%1 ms").arg(roundTripMs, 6) : QString(9, u' ');
    emit lineAdded(at.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") + trip + QStringLiteral("  ") +
                   line);
    if (m_file)
        m_file->append(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("  ") + trip +
                       QStringLiteral("  ") + line);
}

void ActivityLog::note(const QString& text) {
    add(text, -1);
}

void ActivityLog::query(const ExchangeReport& report, bool tickets, const SeatSettings& seats) {
    ++m_queries;
    if (report.completed)
        m_lastReply = now();
    add(ActivityText::query(report, tickets, seats), report.elapsedMs);
}

void ActivityLog::order(const ExchangeReport& report, int attempt, bool token) {
    add(ActivityText::order(report, attempt, token), report.elapsedMs);
}

void ActivityLog::gaveUp(int attempts) {
    add(ActivityText::gaveUp(attempts), -1);
}

void ActivityLog::confirmation(const ExchangeReport& report, ConfirmationOutcome outcome) {
    add(ActivityText::confirmation(report, outcome), report.elapsedMs);
}

void ActivityLog::keepAlive(const ExchangeReport& report) {
    add(ActivityText::keepAlive(report), report.elapsedMs);
}

QString ActivityLog::statusLine(qint64 msToNext) const {
    const QString last = m_lastReply.isValid() ? m_lastReply.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("—");
    const QString next = msToNext < 0 ? QStringLiteral("—") : QStringLiteral("%1 秒后").arg((msToNext + 999) / 1000);
    return QStringLiteral("已查询 %1 次　上次回复 %2　下次查询 %3").arg(m_queries).arg(last, next);
}
