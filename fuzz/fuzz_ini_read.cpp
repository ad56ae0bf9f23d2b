// libFuzzer target for the INI reader: any bytes as the content of a settings file.
//
// IniFile::read must never crash or hang, and for every section and key asked it gives what the
// profile rules give (FuzzSupport.h writes them out plainly): a value never holds a NUL or a line
// break and takes at most 254 GBK bytes, and names match without regard to (ASCII) letter case.
// The names asked are the system's own and those that the file's own lines name.

#include "FuzzSupport.h"
#include "settings/IniFile.h"

#include <QStringList>

#include <cstdint>

namespace {

QString asciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return out;
}

void addOnce(QStringList& names, const QString& name, qsizetype limit) {
    if (names.size() < limit && !names.contains(name))
        names.append(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QString path = Fuzz::folder() + QStringLiteral("/read.ini");
    Fuzz::writeFile(path, bytes);

    QStringList sections{QStringLiteral("购票配置"), QStringLiteral("车站"), QStringLiteral("服务"), QString()};
    QStringList keys{QStringLiteral("qsz"), QStringLiteral("cc"), QStringLiteral("base"), QString()};
    QByteArray bom;
    const QList<Fuzz::Line> lines = Fuzz::splitLines(bytes, &bom);
    for (const Fuzz::Line& line : lines) {
        const QString text = Fuzz::decode(line.content, !bom.isEmpty()).trimmed();
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            addOnce(sections, (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed(), 6);
        } else if (const qsizetype equals = text.indexOf(u'='); equals > 0) {
            addOnce(keys, text.left(equals).trimmed(), 7);
        }
    }

    for (const QString& section : sections) {
        for (const QString& key : keys) {
            const QString value = IniFile::read(section, key, path);
            const QString expected = Fuzz::profileValue(bytes, section, key);
            const QString detail = Fuzz::visible(section) + u' ' + Fuzz::visible(key) + u' ' + Fuzz::visible(value);
            Fuzz::check(value == expected, "value differs from the profile rules",
                        detail + QStringLiteral(" expected ") + Fuzz::visible(expected));
            Fuzz::check(!value.contains(QChar(0)), "NUL in a value", detail);
            Fuzz::check(!value.contains(u'\r') && !value.contains(u'\n'), "line break in a value", detail);
            Fuzz::check(Fuzz::encode(value, false).size() <= 254, "value longer than 254 GBK bytes", detail);
            Fuzz::check(IniFile::read(asciiUpper(section), asciiUpper(key), path) == value,
                        "names matched with regard to letter case", detail);
        }
    }
    return 0;
}
