/*
 * Tests the INI reading and writing helpers against files in a temporary folder that is set as the
 * program folder. Before each test, init points ProgramFolder at that folder and removes
 * config.ini, so every slot and data row starts with no file. The read rows write raw bytes,
 * mostly GBK, and check what readIni returns. The write rows check the exact bytes IniFile::write
 * leaves behind. The last slots go through writeSetting and readSetting, using MessageRecorder to
 * check which messages a successful or failed write produces.
 */
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/TripSettings.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Test files are built as GBK bytes, so the reader's decoding is exercised on bytes as they would
// lie on disk.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// A missing or unreadable file reads as empty.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// QVERIFY and QCOMPARE inside a helper return only from the helper, so a failed write marks the
// test failed but the caller carries on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and data row; setting the folder again undoes
    // failedWriteShowsMessage pointing it elsewhere, and removing config.ini gives each row a
    // fresh start.
    void init() {
        QVERIFY(m_dir.isValid());
        ProgramFolder::set(m_dir.path());
        QFile::remove(configPath());
    }
    void cleanupTestCase() { ProgramFolder::reset(); }

    void readRules_data();
    void readRules();
    void readMissing();
    void writeRules_data();
    void writeRules();
    void writeThenReadBack_data();
    void writeThenReadBack();
    void failedWriteShowsMessage_data();
    void failedWriteShowsMessage();
    void failedWriteKeepsFile();

private:
    // One temporary folder for the whole run, removed when the test object is destroyed.
    QTemporaryDir m_dir;
};

// Each row gives the file's raw bytes, the section and key asked for, and the value readIni should
// return, which is empty whenever nothing is found.
void TestSettings::readRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray trip = gbk(QStringLiteral("[购票配置]\r\n"));
    QTest::newRow("plain") << trip + "qsz=abc\r\n"
                           << "购票配置"
                           << "qsz"
                           << "abc";
    QTest::newRow("chinese value") << trip + gbk(QStringLiteral("qsz=北京南\r\n")) << "购票配置"
                                   << "qsz"
                                   << "北京南";
    // Key and section names match regardless of case.
    QTest::newRow("key case") << trip + "QSZ=abc\r\n"
                              << "购票配置"
                              << "qsz"
                              << "abc";
    QTest::newRow("section case") << QByteArray("[Service]\r\nBase=x\r\n") << "SERVICE"
                                  << "base"
                                  << "x";
    // Blanks around the key and the value are trimmed, tab included; blanks inside the value stay.
    QTest::newRow("blanks around") << trip + "  qsz  =   a b  \t\r\n"
                                   << "购票配置"
                                   << "qsz"
                                   << "a b";
    // One matching pair of quotes is removed after trimming, and what is inside is kept as is,
    // blanks included.
    QTest::newRow("double quotes") << trip + "qsz=\" a \"\r\n"
                                   << "购票配置"
                                   << "qsz"
                                   << " a ";
    QTest::newRow("single quotes") << trip + "qsz='x'\r\n"
                                   << "购票配置"
                                   << "qsz"
                                   << "x";
    // Quotes that do not pair up, or a single quote character, are left in the value.
    QTest::newRow("unmatched quotes kept") << trip + "qsz='x\"\r\n"
                                           << "购票配置"
                                           << "qsz"
                                           << "'x\"";
    QTest::newRow("lone quote kept") << trip + "qsz=\"\r\n"
                                     << "购票配置"
                                     << "qsz"
                                     << "\"";
    QTest::newRow("empty value") << trip + "qsz=\r\n"
                                 << "购票配置"
                                 << "qsz"
                                 << "";
    QTest::newRow("missing key") << trip + "zdz=b\r\n"
                                 << "购票配置"
                                 << "qsz"
                                 << "";
    QTest::newRow("missing section") << QByteArray("[other]\r\nqsz=b\r\n") << "购票配置"
                                     << "qsz"
                                     << "";
    // A key is found only inside its own section: k belongs to [a], so asking [b] gives empty.
    QTest::newRow("key of another section") << QByteArray("[a]\r\nk=1\r\n[b]\r\nx=2\r\n") << "b"
                                            << "k"
                                            << "";
    // Asking for an empty key gives empty, even though a line with an empty key exists.
    QTest::newRow("empty key asked") << trip + "=v\r\n"
                                     << "购票配置"
                                     << ""
                                     << "";
    QTest::newRow("LF line ends") << gbk(QStringLiteral("[购票配置]\nqsz=a\nzdz=b\n")) << "购票配置"
                                  << "zdz"
                                  << "b";
    // CRLF, LF and a lone CR all end a line, even when mixed in one file.
    QTest::newRow("mixed line ends") << gbk(QStringLiteral("[购票配置]\r\nqsz=a\nzdz=b\rccr=c\r\n")) << "购票配置"
                                     << "ccr"
                                     << "c";
    QTest::newRow("no final line end") << trip + "qsz=last"
                                       << "购票配置"
                                       << "qsz"
                                       << "last";
    // A line without = is skipped rather than read as a key with an empty value.
    QTest::newRow("line without equals") << trip + "qsz\r\nqsz=2\r\n"
                                         << "购票配置"
                                         << "qsz"
                                         << "2";
    QTest::newRow("duplicate key: first wins") << trip + "qsz=1\r\nqsz=2\r\n"
                                               << "购票配置"
                                               << "qsz"
                                               << "1";
    // Only the first section of a given name is searched, so qsz in the second 购票配置 block is not
    // found.
    QTest::newRow("duplicate section: first wins") << trip + "zdz=1\r\n" + trip + "qsz=2\r\n"
                                                   << "购票配置"
                                                   << "qsz"
                                                   << "";
    // Only the first = splits key from value.
    QTest::newRow("value holds equals") << trip + "cc={\"a\":\"b=c\"}\r\n"
                                        << "购票配置"
                                        << "cc"
                                        << "{\"a\":\"b=c\"}";
    // A byte that cannot be decoded becomes U+FFFD; 0x81 gets no valid second byte here, so the
    // space after it survives.
    QTest::newRow("invalid GBK bytes") << trip + QByteArray("qsz=a\x81\x20z\r\n") << "购票配置"
                                       << "qsz" << QString(QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral(" z"));
    // A UTF-8 byte-order mark switches decoding to UTF-8 and is not taken into the section name.
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("[购票配置]\r\nqsz=上海\r\n").toUtf8() << "购票配置"
        << "qsz"
        << "上海";
    QTest::newRow("NUL removed") << trip + QByteArray("qsz=a\0b\r\n", 10) << "购票配置"
                                 << "qsz"
                                 << "ab";
    // Values are cut to 254 bytes of the file's encoding: 300 ASCII bytes give 254 characters, and
    // 200 two-byte GBK characters give 127 characters, that is 254 bytes.
    QTest::newRow("300 ASCII cut to 254") << trip + "cc=" + QByteArray(300, 'x') + "\r\n"
                                          << "购票配置"
                                          << "cc" << QString(254, u'x');
    QTest::newRow("200 GBK characters cut to 127") << trip + "ccr=" + gbk(QString(200, QChar(0x4E2D))) + "\r\n"
                                                   << "购票配置"
                                                   << "ccr" << QString(127, QChar(0x4E2D));
    // After a one-byte a, the 254th byte would fall inside a character, so the cut falls back to
    // 253 bytes: a plus 126 characters.
    QTest::newRow("a character never split at byte 254")
        << trip + "ccr=a" + gbk(QString(200, QChar(0x4E2D))) + "\r\n"
        << "购票配置"
        << "ccr" << QString(QStringLiteral("a") + QString(126, QChar(0x4E2D)));
    // A 200000-byte line does not stop later lines from being read.
    QTest::newRow("very long line elsewhere") << trip + "x=" + QByteArray(200000, 'y') + "\r\nqsz=ok\r\n"
                                              << "购票配置"
                                              << "qsz"
                                              << "ok";
    // Quotes are removed before the cut, so 260 q characters inside quotes give 254 q characters.
    QTest::newRow("quoted value cut after unquoting") << trip + "cc=\"" + QByteArray(260, 'q') + "\"\r\n"
                                                      << "购票配置"
                                                      << "cc" << QString(254, u'q');
}

void TestSettings::readRules() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeBytes(configPath(), file);
    QCOMPARE(readIni(section, key, configPath()), expected);
}

// Both readSetting with no config.ini and readIni on a path whose folders do not exist give an
// empty string.
void TestSettings::readMissing() {
    QVERIFY(!QFile::exists(configPath()));
    QCOMPARE(readSetting(QStringLiteral("qsz")), QString());
    QCOMPARE(readIni(QStringLiteral("车站"), QStringLiteral("x"), m_dir.filePath(QStringLiteral("none/at/all.ini"))),
             QString());
}

// Each row gives the file before the write (empty meaning no file) and the exact bytes after it,
// so line ends, neighbouring lines and untouched bytes are all checked.
void TestSettings::writeRules_data() {
    QTest::addColumn<QByteArray>("before"); // empty: no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray trip = gbk(QStringLiteral("[购票配置]"));
    // A new file is written as GBK with CRLF line ends.
    QTest::newRow("new file") << QByteArray() << "购票配置"
                              << "qsz"
                              << "北京南" << trip + "\r\n" + gbk(QStringLiteral("qsz=北京南\r\n"));
    // Only the value on the matching line changes; comments and other keys stay as they were.
    QTest::newRow("replace keeps CRLF and neighbours") << trip + "\r\n; note\r\nqsz=old\r\nzdz=b\r\n"
                                                       << "购票配置"
                                                       << "qsz"
                                                       << "new" << trip + "\r\n; note\r\nqsz=new\r\nzdz=b\r\n";
    QTest::newRow("replace keeps LF") << trip + "\nqsz=old\nzdz=b\n"
                                      << "购票配置"
                                      << "qsz"
                                      << "x" << trip + "\nqsz=x\nzdz=b\n";
    // The existing key is found regardless of case but rewritten with the caller's spelling.
    QTest::newRow("replace matches case, writes key as given") << trip + "\r\nQSZ=old\r\n"
                                                               << "购票配置"
                                                               << "qsz"
                                                               << "x" << trip + "\r\nqsz=x\r\n";
    // A new key goes right after the section's last line with content, ahead of the blank line
    // before [other].
    QTest::newRow("append at end of section, before next section")
        << trip + "\r\nqsz=a\r\n\r\n[other]\r\nk=v\r\n"
        << "购票配置"
        << "zdz"
        << "b" << trip + "\r\nqsz=a\r\nzdz=b\r\n\r\n[other]\r\nk=v\r\n";
    // A new section goes at the end, after a line end in the file's LF style is added to the
    // unterminated last line.
    QTest::newRow("new section at end, file without final line end")
        << QByteArray("[other]\nk=v") << "购票配置"
        << "wz"
        << "1" << QByteArray("[other]\nk=v\n") + trip + "\nwz=1\n";
    QTest::newRow("duplicate keys: first replaced") << trip + "\r\nqsz=1\r\nqsz=2\r\n"
                                                    << "购票配置"
                                                    << "qsz"
                                                    << "3" << trip + "\r\nqsz=3\r\nqsz=2\r\n";
    QTest::newRow("empty value") << trip + "\r\nqsz=a\r\n"
                                 << "购票配置"
                                 << "qsz"
                                 << "" << trip + "\r\nqsz=\r\n";
    // Lines other than the changed one are copied as bytes, not decoded and encoded again, so
    // invalid GBK survives.
    QTest::newRow("invalid GBK elsewhere kept byte for byte") << trip + "\r\nx=\x81\x20\xFF\r\nqsz=a\r\n"
                                                              << "购票配置"
                                                              << "qsz"
                                                              << "b" << trip + "\r\nx=\x81\x20\xFF\r\nqsz=b\r\n";
    QTest::newRow("UTF-8 file stays UTF-8")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("[购票配置]\nqsz=a\n").toUtf8() << "购票配置"
        << "qsz"
        << "上海" << QByteArray("\xEF\xBB\xBF") + QStringLiteral("[购票配置]\nqsz=上海\n").toUtf8();
    // The file's first line end is a lone CR: the added line must not join the blank LF line after it.
    QTest::newRow("lone CR line end before a blank LF line") << trip + "\rqsz=a\n\n[other]\rk=v\r"
                                                             << "购票配置"
                                                             << "zdz"
                                                             << "b" << trip + "\rqsz=a\nzdz=b\r\n\n[other]\rk=v\r";
    // Each line break in a value becomes one space, with a CRLF pair counting as one, so a value
    // can never start a new line or a new section.
    QTest::newRow("line break in value cannot add a line") << trip + "\r\nqsz=a\r\n"
                                                           << "购票配置"
                                                           << "qsz"
                                                           << "x\r\n[evil]\ny" << trip + "\r\nqsz=x [evil] y\r\n";
}

void TestSettings::writeRules() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    if (!before.isEmpty())
        writeBytes(configPath(), before);
    // write returns true on success, and the file is then compared byte for byte.
    QVERIFY(IniFile::write(section, key, value, configPath()));
    QCOMPARE(readBytes(configPath()), after);
    QVERIFY(QDir(m_dir.path()).entryList({QStringLiteral("*.ini*")}, QDir::Files) ==
            QStringList{QStringLiteral("config.ini")}); // no temporary file left behind
}

// Values go through writeSetting and come back through readSetting, so the reading rules apply:
// trimming, and the 254-byte cut.
void TestSettings::writeThenReadBack_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("chinese") << "硬座"
                             << "硬座";
    QTest::newRow("blanks trimmed on reading") << "  a  "
                                               << "a";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("long json cut") << QString(300, u'z') << QString(254, u'z');
}

void TestSettings::writeThenReadBack() {
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    // Both writes succeed, so no message may be recorded.
    MessageRecorder recorder;
    // Writing earlier first makes the second write replace an existing value rather than create
    // the file.
    writeSetting(QStringLiteral("zx"), QStringLiteral("earlier"));
    writeSetting(QStringLiteral("zx"), value);
    QCOMPARE(readSetting(QStringLiteral("zx")), readBack);
    QVERIFY(recorder.messages().isEmpty());
}

void TestSettings::failedWriteShowsMessage_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");
    QTest::newRow("qsz") << "qsz"
                         << "写qsz出错!";
    QTest::newRow("cc") << "cc"
                        << "写cc出错!";
}

void TestSettings::failedWriteShowsMessage() {
    QFETCH(QString, key);
    QFETCH(QString, message);
    // A program folder whose parent is a plain file cannot hold config.ini, whoever runs the test.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    writeBytes(blocker, "x");
    ProgramFolder::set(blocker + QStringLiteral("/folder"));
    MessageRecorder recorder;
    writeSetting(key, QStringLiteral("v"));
    // One failed write gives exactly one message, whose text names the key.
    QCOMPARE(recorder.messages().size(), 1);
    QCOMPARE(recorder.messages().first().text, message);
    QCOMPARE(recorder.messages().first().title, QString()); // the application's title
}

void TestSettings::failedWriteKeepsFile() {
    // config.ini replaced by a folder: the write fails and nothing inside it changes.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("config.ini")));
    MessageRecorder recorder;
    writeSetting(QStringLiteral("sjh"), QStringLiteral("1"));
    QCOMPARE(recorder.texts(), QStringList{QStringLiteral("写sjh出错!")});
    // The folder standing in place of config.ini is still there and still empty: the write neither
    // replaced it nor left a file inside it.
    QVERIFY(QFileInfo(configPath()).isDir());
    QVERIFY(QDir(configPath()).isEmpty());
    // Removed here because init deletes config.ini only as a file, and a folder left behind would
    // make later writes fail.
    QVERIFY(QDir(m_dir.path()).rmdir(QStringLiteral("config.ini")));
}

// QTEST_GUILESS_MAIN is enough, since no widget is shown here.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
