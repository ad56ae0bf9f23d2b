/*
 * Chooses the folder for the client's files: the executable's own unless it resolves under /usr/
 * or refuses a probe file, and otherwise the user folder, made on demand. provideStationTable()
 * then copies the installed station table into a folder that has none.
 */
#include "settings/FolderChoice.h"

#include "files/PrivateFiles.h"
#include "files/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace FolderChoice {

bool isWritableFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

QString programFolder(const QString& executableFolder, const QString& userFolder) {
    const QString canonical = QFileInfo(executableFolder).canonicalFilePath();
    // Symbolic links are resolved first, so a link into /usr/ still counts as a system folder.
    const bool systemFolder = canonical.startsWith(QLatin1String("/usr/"));
    if (!systemFolder && isWritableFolder(executableFolder))
        return executableFolder;
    PrivateFiles::makeFolder(userFolder);
    return userFolder;
}

QString installedStationTable(const QString& executableFolder) {
    return QDir(executableFolder).filePath(QStringLiteral("../share/ticket-client/station_name.ini"));
}

bool provideStationTable(const QString& folder, const QString& installedCopy) {
    const QString target = QDir(folder).filePath(QStringLiteral("station_name.ini"));
    // An existing table is never overwritten, even when the installed copy differs.
    if (QFileInfo::exists(target))
        return true;
    QFile source(installedCopy);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return WholeFile::write(target, source.readAll());
}

} // namespace FolderChoice
