#pragma once

#include <QFile>
#include <QString>

// The activity log's file beside the program: one UTF-8 line per entry, appended and flushed as
// it comes, so that the file holds every line up to a crash. When a line would take the file
// past its limit, the file becomes "<name>.1" (replacing the older one) and a new file begins:
// at most twice the limit on disk. Both files are the user's only (0600, PrivateFiles).
//
// Unlike the client's other files, this one is appended to, not replaced whole: a log rewritten
// at every line would cost the poll more than it tells. A file that cannot be written is passed
// over; the log in the window goes on.
class ActivityLogFile {
public:
    static constexpr qint64 kDefaultLimit = 1024 * 1024;

    explicit ActivityLogFile(const QString& path, qint64 limitBytes = kDefaultLimit);
    ~ActivityLogFile();
    ActivityLogFile(const ActivityLogFile&) = delete;
    ActivityLogFile& operator=(const ActivityLogFile&) = delete;

    // Appends the line and a line end. False when it could not be written.
    bool append(const QString& line);

    QString path() const { return m_file.fileName(); }
    QString oldPath() const { return m_file.fileName() + QStringLiteral(".1"); }
    qint64 limit() const { return m_limit; }

private:
    bool open();
    void rotate();

    QFile m_file;
    qint64 m_limit;
};
