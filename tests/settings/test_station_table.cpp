/*
 * Checks the station table lookups readStation and stationCode against a GBK station_name.ini
 * written in a temporary program folder, StationListConverter::parse against script text, and the
 * make_station_table tool run as a child process. init points ProgramFolder at the temporary
 * directory and deletes stationPath() before every test, so each test starts with no table and
 * either writes one itself or has the tool write it; cleanupTestCase calls ProgramFolder::reset at
 * the end. The tool tests read the result back only through stationCode, comparing each station's
 * name with the telecode in field 2 of its record.
 */
#include "messages/Messages.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "settings/StationTable.h"
#include "sim/SimService.h"

#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The table is read as GBK, so every file these tests write goes through this encoder.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Files of the shared reference data live under the directory named by TICKET_SHARED_DATA.
QString sharedFile(const QString& name) {
    return qEnvironmentVariable("TICKET_SHARED_DATA") + u'/' + name;
}

} // namespace

class TestStationTable : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        ProgramFolder::set(m_dir.path());
        // Removing the table here is what lets missingTable see no file and
        // toolRejectsMissingInput prove that the tool created nothing.
        QFile::remove(stationPath());
    }
    void cleanupTestCase() { ProgramFolder::reset(); }

    void stationCodeOfRecords_data();
    void stationCodeOfRecords();
    void missingTable();
    void parseList_data();
    void parseList();
    void toolMakesTableOfPublishedList();
    void toolRejectsMissingInput();
    void toolReadsListFromService();

private:
    QTemporaryDir m_dir;
};

// Each row writes one record under its name in the [车站] section. It then expects readStation to
// return the record unchanged, and stationCode to return field 2 of the record split on "|", or an
// empty string when that field is absent or blank.
void TestStationTable::stationCodeOfRecords_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("published record") << "shn|上海南|SNH|shanghainan|shn|9"
                                      << "上海南"
                                      << "SNH"
                                      << "shn|上海南|SNH|shanghainan|shn|9";
    QTest::newRow("two fields") << "a|b"
                                << "乙站"
                                << ""
                                << "a|b";
    QTest::newRow("four fields") << "a|b|CCC|d"
                                 << "丙站"
                                 << "CCC"
                                 << "a|b|CCC|d";
    QTest::newRow("empty third field") << "a|b||d"
                                       << "丁站"
                                       << ""
                                       << "a|b||d";
    // An empty name can be no key, so the record is stored under 其他 and the lookup of "" must find
    // nothing at all.
    QTest::newRow("name not in table") << "a|b|C"
                                       << ""
                                       << ""
                                       << "";
}

void TestStationTable::stationCodeOfRecords() {
    QFETCH(QString, record);
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QString, readBack);
    QFile file(stationPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString key = name.isEmpty() ? QStringLiteral("其他") : name;
    file.write(gbk(QStringLiteral("[车站]\r\n") + key + u'=' + record + QStringLiteral("\r\n")));
    file.close();
    QCOMPARE(readStation(name), readBack);
    QCOMPARE(stationCode(name), code);
}

void TestStationTable::missingTable() {
    QCOMPARE(readStation(QStringLiteral("北京")), QString());
    QCOMPARE(stationCode(QStringLiteral("北京")), QString());
}

void TestStationTable::parseList_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("records");
    // The list is split on "@". Pieces without a name, with an empty name, or whose name was
    // already seen are dropped. Blank pieces and the trailing line feed leave nothing behind.
    QTest::newRow("javascript form") << "var station_names ='@a|甲|AAA|jia|j|0@b|乙|BBB|yi|y|1';"
                                     << QStringList{"甲", "乙"} << QStringList{"a|甲|AAA|jia|j|0", "b|乙|BBB|yi|y|1"};
    QTest::newRow("bare string, blank lines") << "@a|甲|AAA\n@\n" << QStringList{"甲"} << QStringList{"a|甲|AAA"};
    QTest::newRow("duplicate name: first kept") << "@a|甲|AAA@b|甲|BBB" << QStringList{"甲"} << QStringList{"a|甲|AAA"};
    QTest::newRow("record without name") << "@a@b||X@c|丙|CCC" << QStringList{"丙"} << QStringList{"c|丙|CCC"};
    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
}

void TestStationTable::parseList() {
    QFETCH(QString, script);
    QFETCH(QStringList, names);
    QFETCH(QStringList, records);
    const auto stations = StationListConverter::parse(script);
    QStringList gotNames, gotRecords;
    for (const auto& s : stations) {
        gotNames << s.name;
        gotRecords << s.record;
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotRecords, records);
}

void TestStationTable::toolMakesTableOfPublishedList() {
    const QString list = sharedFile(QStringLiteral("station_name.js"));
    QFile source(list);
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(list));
    const QString script = QString::fromUtf8(source.readAll());

    QProcess tool;
    tool.start(QStringLiteral(MAKE_STATION_TABLE_PATH), {list, stationPath()});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);

    // Every published record, split here independently of the tool, resolves to its telecode.
    const QString body = script.section(u'\'', 1, 1);
    // The body is taken between the first pair of single quotes. SkipEmptyParts drops the empty
    // piece before the leading "@".
    const QStringList records = body.split(u'@', Qt::SkipEmptyParts);
    // Pins the record count of the shared list file, so a different data file fails here first.
    QCOMPARE(records.size(), 2750);
    int resolved = 0;
    for (const QString& record : records) {
        const QStringList fields = record.split(u'|');
        QVERIFY(fields.size() >= 3);
        // A mismatch is logged rather than verified, so one run lists every unresolved name
        // instead of stopping at the first.
        if (stationCode(fields[1]) == fields[2])
            ++resolved;
        else
            qWarning() << "unresolved" << fields[1] << stationCode(fields[1]);
    }
    QCOMPARE(resolved, records.size());
}

void TestStationTable::toolRejectsMissingInput() {
    QProcess tool;
    tool.start(QStringLiteral(MAKE_STATION_TABLE_PATH), {m_dir.filePath(QStringLiteral("missing.js")), stationPath()});
    QVERIFY(tool.waitForFinished(60000));
    // Exit code 1 for an input that cannot be read. Since init removed any earlier table, the
    // exists check proves that the tool wrote none.
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(!QFile::exists(stationPath()));
}

void TestStationTable::toolReadsListFromService() {
    SimService sim;
    QVERIFY(sim.start());
    QVERIFY(!sim.stations().isEmpty());
    QProcess tool;
    // The tool also takes an address in place of a file and fetches the list from the running
    // service.
    tool.start(QStringLiteral(MAKE_STATION_TABLE_PATH),
               {sim.baseUrl() + QStringLiteral("/otsweb/js/common/station_name.js"), stationPath()});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    for (const SimStation& station : sim.stations())
        QCOMPARE(stationCode(station.name), station.telecode);
    QCOMPARE(stationCode(QStringLiteral("不存在的车站")), QString());
}

QTEST_GUILESS_MAIN(TestStationTable)
#include "test_station_table.moc"
