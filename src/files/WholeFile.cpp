#include "files/WholeFile.h"

#include "files/PrivateFiles.h"

#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace WholeFile {

bool write(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    const auto fail = [&file, error] {
        const int code = errno;
        if (error) {
            // After a failed buffered flush Qt may only know "Unknown error"; the system's word is plainer.
            *error = file.error() == QFileDevice::NoError || file.errorString() == QLatin1String("Unknown error")
                         ? QString::fromLocal8Bit(std::strerror(code))
                         : file.errorString();
        }
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // The new file is made with the umask's mode (0644 as a rule) or the old file's: the user's
    // data are narrowed to the user before a byte is written.
    if (!PrivateFiles::keepPrivate(file.handle(), path))
        return fail();
    if (file.write(bytes) != bytes.size())
        return fail();
    // QSaveFile::commit() can report success although its own final flush failed (a full disk):
    // flush here and check, then make the file system take the bytes before the rename.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return fail();
    if (::fsync(file.handle()) != 0)
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeTextLine(const QString& path, const QString& text, QString* error) {
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder.encode(text);
    bytes += "\r\n";
    return write(path, bytes, error);
}

} // namespace WholeFile
