#pragma once

#include <QByteArray>
#include <QString>

// Every file the client writes goes through here: the new content replaces the file whole, or
// the file is left exactly as it was and the call says why. A full disk, a folder that cannot
// be written, a name taken by a folder: each is a failure, never a short or empty file. The file
// is the user's only (PrivateFiles): 0600, or stricter when the file it replaces was.
namespace WholeFile {

// Replaces the file at path with bytes. False, with *error (when given) saying why, when the
// file could not be replaced; the old file is then untouched.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The file's bytes, or none when it cannot be read.
QByteArray read(const QString& path);

// Text as the client's reply files hold it: GBK bytes followed by CR LF.
bool writeTextLine(const QString& path, const QString& text, QString* error = nullptr);

} // namespace WholeFile
