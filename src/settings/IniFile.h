#pragma once

#include <QList>
#include <QString>

#include <utility>

// Reading and writing of private-profile (INI) files in GBK, by section and key.
//
// Rules, as the Windows profile functions apply them:
//  - section and key names match without regard to letter case;
//  - a value is read without the blanks around it, and without one pair of matching
//    single or double quotes around it;
//  - a missing file, section or key reads as "";
//  - a value reads as at most its first 254 bytes in GBK (whole characters only);
//  - where a section or a key appears twice, the first one counts.
// Lines that are neither "[section]" nor "key=value" are kept but never match.
//
// Encoding: GBK (code page 936). Bytes that are not valid GBK decode as U+FFFD on reading
// and are kept as they were on writing. A file that starts with a UTF-8 byte-order mark was
// saved as UTF-8 by an editor: it is read as UTF-8 and written back as UTF-8 with its mark.
namespace IniFile {

// Values read cut to this many bytes of GBK, as the profile functions' buffer cuts them.
inline constexpr int kMaxValueBytes = 254;

// The value under key in section of the file at path, or "". maxBytes < 0 reads the whole value,
// for keys of our own that hold more than a profile buffer does.
QString read(const QString& section, const QString& key, const QString& path, int maxBytes = kMaxValueBytes);

// Every key=value of the first section of that name, in file order, each key once (its first
// line counts, as read() has it), values read as read() gives them but whole. A missing file or
// section gives an empty list. For callers that need the whole section at once (the station list).
QList<std::pair<QString, QString>> readSection(const QString& section, const QString& path);

// Writes key=value into section of the file at path: replaces the first line of that key in
// the first such section, or adds the line at the end of the section, creating the section
// and the file when missing (the folder must exist). Every other byte of the file stays as
// it was, line ends included; the new file replaces the old one atomically.
// Line breaks inside the value are written as blanks, so that a value cannot add lines.
// Returns false when the file cannot be written.
bool write(const QString& section, const QString& key, const QString& value, const QString& path);

// The longest prefix of text whose GBK form takes at most maxBytes bytes.
QString cutToGbkBytes(const QString& text, int maxBytes);

} // namespace IniFile
