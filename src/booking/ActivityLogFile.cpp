/*
 * Appends log lines to a file that is kept open between lines. The file is opened on the first
 * append, and opened again after a rotation or a failed write.
 */
#include "booking/ActivityLogFile.h"

#include "files/PrivateFiles.h"

ActivityLogFile::ActivityLogFile(const QString& path, qint64 limitBytes) : m_file(path), m_limit(limitBytes) {}

ActivityLogFile::~ActivityLogFile() = default;

bool ActivityLogFile::open() {
    if (m_file.isOpen())
        return true;
    // Made for the user alone; a file left by an earlier run is narrowed the same way.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    PrivateFiles::keepPrivate(m_file.handle(), m_file.fileName());
    return true;
}

void ActivityLogFile::rotate() {
    m_file.close();
    // The old file is removed first, because QFile::rename does not replace a file that already
    // exists.
    QFile::remove(oldPath());
    QFile::rename(m_file.fileName(), oldPath());
}

bool ActivityLogFile::append(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    if (!open())
        return false;
    // Rotates only a file that already holds bytes, so a single line longer than the limit still
    // goes into a new file. With a limit of 100, a size of 90 and a 20-byte line, the file
    // rotates.
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_limit) {
        rotate();
        if (!open())
            return false;
    }
    if (m_file.write(bytes) != bytes.size()) {
        // Closing here makes the next append open the file again rather than write on after a
        // partial line.
        m_file.close();
        return false;
    }
    return m_file.flush();
}
