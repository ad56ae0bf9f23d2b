// libFuzzer target for the INI writer: any bytes as the existing file, then IniFile::write of one
// key and value, then reading back.
//
// The write must succeed, change exactly one line of the file (replace the first line of the key
// in the first section of that name, or add the key's line at the end of that section, or add the
// section and the key at the end of the file: a last line without a line end then gets one), keep
// every other line byte for byte, and give new lines the file's own line end (CR LF where a lone CR
// would join the empty LF line after it into one line end). The value then reads
// back as the documented rules make it: line breaks written as blanks, the text as the file's
// encoding holds it, blanks around it removed, one pair of matching quotes removed, cut to
// 254 GBK bytes, NULs dropped. Every other key of the file reads as before.
//
// Input layout (FuzzedDataProvider): the section and key, chosen from the system's names or made
// of the input, the value, then the rest as the existing file's bytes.

#include "FuzzSupport.h"
#include "settings/IniFile.h"

#include <QStringList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <utility>

namespace {

// A name the profile format can hold and find again: no line breaks or control characters, no
// "=" (keys) or "]" (sections), no "[" at the start of a key, no blanks around it, only
// characters GBK holds. Empty when nothing is left.
QString usableName(const std::string& raw, bool isSection) {
    QString name;
    for (const QChar c : QString::fromStdString(raw)) {
        if (c.unicode() < 0x20 || c == u'\x7F' || c.isSurrogate() || !Fuzz::gbkHolds(QString(c)))
            continue;
        if ((isSection && c == u']') || (!isSection && c == u'='))
            continue;
        name += c;
    }
    name = name.trimmed();
    while (!isSection && name.startsWith(u'['))
        name = name.mid(1).trimmed();
    return name;
}

QString chooseName(FuzzedDataProvider& input, const QStringList& known, bool isSection) {
    const int choice = input.ConsumeIntegralInRange<int>(0, int(known.size()));
    if (choice < known.size())
        return known[choice];
    const QString name = usableName(input.ConsumeRandomLengthString(24), isSection);
    return name.isEmpty() ? known.first() : name;
}

QString show(const QList<Fuzz::Line>& lines) {
    QString out;
    for (const Fuzz::Line& line : lines)
        out += Fuzz::visible(QString::fromLatin1(line.content + line.ending)) + u'\n';
    return out;
}

// The (section, key) pairs that the file names, for the check that other keys keep their values.
QList<std::pair<QString, QString>> namedKeys(const QList<Fuzz::Line>& lines, bool utf8) {
    QList<std::pair<QString, QString>> pairs;
    QString section;
    for (const Fuzz::Line& line : lines) {
        const QString text = Fuzz::decode(line.content, utf8).trimmed();
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            section = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
        } else if (const qsizetype equals = text.indexOf(u'='); equals > 0 && pairs.size() < 16) {
            pairs.append({section, text.left(equals).trimmed()});
        }
    }
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const QString section =
        chooseName(input, {QStringLiteral("购票配置"), QStringLiteral("车站"), QStringLiteral("Service")}, true);
    const QString key = chooseName(
        input, {QStringLiteral("qsz"), QStringLiteral("cc"), QStringLiteral("ZDZ"), QStringLiteral("北京南")}, false);
    const QString value = QString::fromStdString(input.ConsumeRandomLengthString(600));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray before(rest.data(), qsizetype(rest.size()));

    static const QString path = Fuzz::folder() + QStringLiteral("/write.ini");
    Fuzz::writeFile(path, before);
    QByteArray bomBefore;
    const QList<Fuzz::Line> old = Fuzz::splitLines(before, &bomBefore);
    const bool utf8 = !bomBefore.isEmpty();
    const QList<std::pair<QString, QString>> others = namedKeys(old, utf8);
    QStringList othersBefore;
    for (const auto& [s, k] : others)
        othersBefore.append(IniFile::read(s, k, path));

    Fuzz::check(IniFile::write(section, key, value, path), "write failed");

    const QByteArray after = Fuzz::readFile(path);
    QByteArray bomAfter;
    const QList<Fuzz::Line> now = Fuzz::splitLines(after, &bomAfter);
    Fuzz::check(bomAfter == bomBefore, "byte-order mark changed");

    QString flat = value;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray keyLine = Fuzz::encode(key + u'=' + flat, utf8);
    QByteArray newline = "\r\n";
    for (const Fuzz::Line& line : old) {
        if (!line.ending.isEmpty()) {
            newline = line.ending;
            break;
        }
    }
    const QString detail =
        QStringLiteral("section %1 key %2 value %3\nbefore:\n%4after:\n%5")
            .arg(Fuzz::visible(section), Fuzz::visible(key), Fuzz::visible(value), show(old), show(now));

    // The old lines with the last one's missing line end added, as a write that adds lines leaves them.
    QList<Fuzz::Line> ended = old;
    if (!ended.isEmpty() && ended.last().ending.isEmpty())
        ended.last().ending = newline;

    bool oneEdit = false;
    if (now.size() == old.size()) {
        // The first key line replaced in place (or already holding that very text).
        qsizetype changed = 0;
        qsizetype at = -1;
        for (qsizetype i = 0; i < now.size(); ++i) {
            if (!(now[i] == old[i])) {
                ++changed;
                at = i;
            }
        }
        oneEdit = changed == 1 ? now[at].content == keyLine && now[at].ending == old[at].ending
                               : changed == 0 && std::any_of(now.begin(), now.end(),
                                                             [&](const Fuzz::Line& l) { return l.content == keyLine; });
    } else if (now.size() == old.size() + 1) {
        // The key line added inside the section.
        for (qsizetype j = 0; j < now.size() && !oneEdit; ++j) {
            // A lone CR would join an empty LF line that follows into one line end: CR LF then.
            const bool joins = newline == "\r" && j + 1 < now.size() && now[j + 1] == Fuzz::Line{{}, "\n"};
            if (now[j].content != keyLine || now[j].ending != (joins ? QByteArray("\r\n") : newline))
                continue;
            QList<Fuzz::Line> without = now;
            without.removeAt(j);
            oneEdit = without == old || without == ended;
        }
    } else if (now.size() == old.size() + 2) {
        // The section and the key added at the end of the file.
        const Fuzz::Line sectionLine{Fuzz::encode(u'[' + section + u']', utf8), newline};
        oneEdit = now.mid(0, old.size()) == ended && now[old.size()] == sectionLine &&
                  now[old.size() + 1] == Fuzz::Line{keyLine, newline};
    }
    Fuzz::check(oneEdit, "the write did more than change one line", detail);

    const QString expected = Fuzz::valueAsRead(Fuzz::roundTrip(flat, utf8));
    const QString readBack = IniFile::read(section, key, path);
    Fuzz::check(readBack == expected, "value does not read back as written",
                QStringLiteral("read %1 expected %2\n").arg(Fuzz::visible(readBack), Fuzz::visible(expected)) + detail);
    if (utf8 || Fuzz::gbkHolds(flat))
        Fuzz::check(Fuzz::roundTrip(flat, utf8) == flat, "the file's encoding lost a character", detail);

    for (qsizetype i = 0; i < others.size(); ++i) {
        const auto& [s, k] = others[i];
        if (Fuzz::sameName(s, section) && Fuzz::sameName(k, key))
            continue;
        Fuzz::check(IniFile::read(s, k, path) == othersBefore[i], "another key changed its value",
                    Fuzz::visible(s) + u' ' + Fuzz::visible(k) + u'\n' + detail);
    }
    return 0;
}
