#include "settings/IniFile.h"

#include "files/WholeFile.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// One line of the file: its bytes without the line end, and the line end itself
// ("\r\n", "\n", "\r" or "" for a last line without one).
struct RawLine {
    QByteArray content;
    QByteArray ending;
};

struct RawFile {
    bool utf8 = false; // started with a UTF-8 byte-order mark (kept in `bom`)
    QByteArray bom;
    QList<RawLine> lines;
};

RawFile splitLines(const QByteArray& bytes) {
    RawFile file;
    qsizetype pos = 0;
    if (bytes.startsWith(kUtf8Bom)) {
        file.utf8 = true;
        file.bom = kUtf8Bom;
        pos = kUtf8Bom.size();
    }
    const qsizetype size = bytes.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        RawLine line{bytes.mid(pos, end - pos), {}};
        if (end < size) {
            const bool crlf = bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n';
            line.ending = bytes.mid(end, crlf ? 2 : 1);
        }
        pos = end + line.ending.size();
        file.lines.append(line);
    }
    return file;
}

QByteArray encode(const QString& text, bool utf8) {
    if (utf8)
        return text.toUtf8();
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// What a line means to the profile rules.
struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    QString name;  // section or key name
    QString value; // the raw value after "=", blanks not yet removed
};

ParsedLine parseLine(const QString& text) {
    const QString line = text.trimmed();
    if (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        const QString name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
        return {ParsedLine::Section, name.trimmed(), {}};
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0)
        return {};
    return {ParsedLine::Key, line.left(eq).trimmed(), line.mid(eq + 1)};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString unquote(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// Index of the first section line with this name, or -1.
qsizetype findSection(const QList<ParsedLine>& parsed, const QString& section) {
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        if (parsed[i].kind == ParsedLine::Section && sameName(parsed[i].name, section))
            return i;
    }
    return -1;
}

QList<ParsedLine> parseAll(const RawFile& file) {
    QList<ParsedLine> parsed;
    parsed.reserve(file.lines.size());
    // One stateless decoder for the whole file: opening a converter per line costs more than the decoding.
    QStringDecoder decoder(file.utf8 ? "UTF-8" : "GBK", QStringConverter::Flag::Stateless);
    for (const RawLine& line : file.lines)
        parsed.append(parseLine(decoder.decode(line.content)));
    return parsed;
}

} // namespace

namespace IniFile {

QString cutToGbkBytes(const QString& text, int maxBytes) {
    QStringEncoder encoder("GBK");
    if (QByteArray(encoder.encode(text)).size() <= maxBytes)
        return text;
    // Whole characters only: a surrogate pair is one character of two units.
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        QStringEncoder charEncoder("GBK");
        const int charBytes = int(QByteArray(charEncoder.encode(QStringView(text).mid(i, len))).size());
        if (bytes + charBytes > maxBytes)
            break;
        bytes += charBytes;
        i += len;
    }
    return text.left(i);
}

QString read(const QString& section, const QString& key, const QString& path, int maxBytes) {
    if (section.isEmpty() || key.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const RawFile raw = splitLines(file.readAll());
    QStringDecoder decoder(raw.utf8 ? "UTF-8" : "GBK", QStringConverter::Flag::Stateless);
    bool inSection = false;
    for (const RawLine& line : raw.lines) {
        const ParsedLine parsed = parseLine(decoder.decode(line.content));
        if (parsed.kind == ParsedLine::Section) {
            if (inSection)
                return {}; // the first section of that name ended without the key
            inSection = sameName(parsed.name, section);
        } else if (inSection && parsed.kind == ParsedLine::Key && sameName(parsed.name, key)) {
            QString value = unquote(parsed.value);
            if (maxBytes >= 0)
                value = cutToGbkBytes(value, maxBytes);
            value.remove(QChar(0));
            return value;
        }
    }
    return {};
}

QList<std::pair<QString, QString>> readSection(const QString& section, const QString& path) {
    QList<std::pair<QString, QString>> entries;
    if (section.isEmpty())
        return entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const RawFile raw = splitLines(file.readAll());
    QStringDecoder decoder(raw.utf8 ? "UTF-8" : "GBK", QStringConverter::Flag::Stateless);
    QSet<QString> seen; // keys in lower case: keys match without regard to case
    bool inSection = false;
    for (const RawLine& line : raw.lines) {
        const ParsedLine parsed = parseLine(decoder.decode(line.content));
        if (parsed.kind == ParsedLine::Section) {
            if (inSection)
                break; // only the first section of that name counts
            inSection = sameName(parsed.name, section);
        } else if (inSection && parsed.kind == ParsedLine::Key) {
            const QString folded = parsed.name.toLower();
            if (seen.contains(folded))
                continue;
            seen.insert(folded);
            QString value = unquote(parsed.value);
            value.remove(QChar(0));
            entries.append({parsed.name, value});
        }
    }
    return entries;
}

bool write(const QString& section, const QString& key, const QString& value, const QString& path) {
    if (section.isEmpty() || key.isEmpty())
        return false;
    RawFile raw;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        raw = splitLines(existing.readAll());
        existing.close();
    }
    const QList<ParsedLine> parsed = parseAll(raw);

    // New lines take the file's own line end (the first one it uses), CR LF in a new file.
    QByteArray newline = "\r\n";
    for (const RawLine& line : raw.lines) {
        if (!line.ending.isEmpty()) {
            newline = line.ending;
            break;
        }
    }
    QString flatValue = value;
    flatValue.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray keyLine = encode(key + u'=' + flatValue, raw.utf8);

    const qsizetype start = findSection(parsed, section);
    if (start < 0) {
        if (!raw.lines.isEmpty() && raw.lines.last().ending.isEmpty())
            raw.lines.last().ending = newline;
        raw.lines.append({encode(u'[' + section + u']', raw.utf8), newline});
        raw.lines.append({keyLine, newline});
    } else {
        qsizetype end = start + 1; // one past the section's last line
        qsizetype lastContent = start;
        qsizetype found = -1;
        for (; end < parsed.size() && parsed[end].kind != ParsedLine::Section; ++end) {
            if (found < 0 && parsed[end].kind == ParsedLine::Key && sameName(parsed[end].name, key))
                found = end;
            if (!raw.lines[end].content.trimmed().isEmpty())
                lastContent = end;
        }
        if (found >= 0) {
            raw.lines[found].content = keyLine;
        } else {
            // After the section's last non-blank line, so blank lines between sections stay between them.
            if (raw.lines[lastContent].ending.isEmpty())
                raw.lines[lastContent].ending = newline;
            // A lone CR before an empty LF line would join it into one CR LF line end and take
            // that blank line away: the new line then ends in CR LF.
            QByteArray ending = newline;
            const qsizetype next = lastContent + 1;
            if (ending == "\r" && next < raw.lines.size() && raw.lines[next].content.isEmpty() &&
                raw.lines[next].ending == "\n")
                ending = "\r\n";
            raw.lines.insert(next, {keyLine, ending});
        }
    }

    QByteArray bytes = raw.bom;
    for (const RawLine& line : raw.lines)
        bytes += line.content + line.ending;

    return WholeFile::write(path, bytes);
}

} // namespace IniFile
