/*
 * Keeps the client's files and folders owner-only. modeFor() derives a file's mode from any
 * regular file already at the path, and keepPrivate() applies that mode to an already open
 * descriptor. makeFolder() creates each missing folder from the top down.
 */
#include "files/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace PrivateFiles {

namespace {
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kFolderMode = S_IRWXU;
} // namespace

unsigned modeFor(const QString& path) {
    struct stat info {};
    // Only an existing regular file narrows the mode: 0644 & 0600 gives 0600, and 0400 stays 0400.
    // A failed stat or a folder gives 0600.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & kFileMode;
    return kFileMode;
}

bool keepPrivate(int fd, const QString& path) {
    return fd >= 0 && ::fchmod(fd, static_cast<mode_t>(modeFor(path))) == 0;
}

bool makeFolder(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    // The missing folders, from the top down; each made 0700 (the umask can only narrow that).
    QStringList missing;
    // Climbs through parent paths until one exists. At the root, path() returns the same path, and
    // the break stops an endless loop.
    for (QString folder = absolute; !QFileInfo::exists(folder); folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        if (QFileInfo(folder).path() == folder)
            break;
    }
    for (const QString& folder : missing) {
        // A failed mkdir is tolerated when the folder exists afterwards, for instance made by
        // someone else in between.
        if (::mkdir(QFile::encodeName(folder).constData(), kFolderMode) != 0 && !QFileInfo(folder).isDir())
            return false;
    }
    return QFileInfo(absolute).isDir();
}

} // namespace PrivateFiles
