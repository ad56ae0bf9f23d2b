// The station lookup behind the station boxes' list, over the service's published table (read
// from the shared reference data), over a table of the older form without pinyin fields, and
// over station_name.ini as the tool writes it.

#include "settings/IniFile.h"
#include "settings/StationListConverter.h"
#include "settings/StationSearch.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Records = QList<std::pair<QString, QString>>;

Records publishedRecords() {
    QFile file(qEnvironmentVariable("TICKET_SHARED_DATA") + QStringLiteral("/station_name.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Records records;
    for (const StationListConverter::Station& s : StationListConverter::parse(QString::fromUtf8(file.readAll())))
        records.append({s.name, s.record});
    return records;
}

QStringList names(const QList<StationSearch::Match>& matches) {
    QStringList result;
    for (const StationSearch::Match& m : matches)
        result.append(m.name);
    return result;
}

} // namespace

class TestStationSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_published = publishedRecords();
        QVERIFY2(m_published.size() > 2700, "the published station list was not found (TICKET_SHARED_DATA)");
    }

    void publishedTable_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("first"); // the first matches, in order
        QTest::addColumn<int>("count");
        // Initials: the station itself, whatever the table's order.
        QTest::newRow("initials") << "shhq" << QStringList{"上海虹桥"} << 1;
        QTest::newRow("initials, upper case") << "SHHQ" << QStringList{"上海虹桥"} << 1;
        QTest::newRow("initials of several") << "bjn" << QStringList{"北京南", "宝鸡南"} << 2;
        // Exact initials first (in table order), then the initials that go on, then the rest.
        QTest::newRow("exact initials first")
            << "bj"
            << QStringList{"北京", "白涧", "宝鸡", "滨江", "北滘", "碧江", "北京北", "北京东", "北京南", "北京西"}
            << 10;
        QTest::newRow("full pinyin") << "shanghaihongqiao" << QStringList{"上海虹桥"} << 1;
        QTest::newRow("pinyin prefix") << "shanghai" << QStringList{"上海", "上海南", "上海虹桥", "上海西"} << 4;
        QTest::newRow("name") << "上海" << QStringList{"上海", "上海南", "上海虹桥", "上海西"} << 4;
        QTest::newRow("whole name") << "北京南" << QStringList{"北京南"} << 1;
        // The telecode exactly, then 敖汉 (aohan) by its pinyin.
        QTest::newRow("telecode") << "AOH" << QStringList{"上海虹桥", "敖汉"} << 2;
        QTest::newRow("blanks around") << " shhq " << QStringList{"上海虹桥"} << 1;
        QTest::newRow("nothing typed") << "" << QStringList{} << 0;
        QTest::newRow("blanks only") << "   " << QStringList{} << 0;
        QTest::newRow("no such station") << "qqqqq" << QStringList{} << 0;
    }
    void publishedTable() {
        QFETCH(QString, typed);
        QFETCH(QStringList, first);
        QFETCH(int, count);
        const StationSearch search(m_published);
        const QList<StationSearch::Match> matches = search.find(typed);
        QCOMPARE(matches.size(), count);
        QCOMPARE(names(matches).mid(0, first.size()), first);
    }

    void matchCarriesPinyin() {
        const StationSearch search(m_published);
        const QList<StationSearch::Match> matches = search.find(QStringLiteral("shhq"));
        QCOMPARE(matches.value(0),
                 (StationSearch::Match{QStringLiteral("上海虹桥"), QStringLiteral("shanghaihongqiao")}));
    }

    void exactMatchBeforeTableOrder() {
        // 北京 stands after 北京北 and 北京东 in the table; typed whole, it comes first.
        const StationSearch search(m_published);
        QCOMPARE(names(search.find(QStringLiteral("北京"))).mid(0, 2), (QStringList{"北京", "北京北"}));
        QCOMPARE(names(search.find(QStringLiteral("beijing"))).value(0), QStringLiteral("北京"));
    }

    void limit() {
        const StationSearch search(m_published);
        QCOMPARE(search.find(QStringLiteral("b")).size(), StationSearch::kMaxMatches);
        QCOMPARE(search.find(QStringLiteral("b"), 3).size(), 3);
    }

    // Records of an older table: the name and the telecode, nothing more, or the name alone.
    void tableWithoutPinyin_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("name") << "北京" << QStringList{"北京北", "北京南"};
        QTest::newRow("telecode") << "vnp" << QStringList{"北京南"};
        QTest::newRow("initials are not there") << "bjn" << QStringList{};
        QTest::newRow("pinyin is not there") << "beijing" << QStringList{};
    }
    void tableWithoutPinyin() {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        const StationSearch search(Records{{QStringLiteral("北京北"), QStringLiteral("VAP")},
                                           {QStringLiteral("北京南"), QStringLiteral("|北京南|VNP")},
                                           {QStringLiteral("上海"), QStringLiteral("x|上海|SHH")}});
        const QList<StationSearch::Match> matches = search.find(typed);
        QCOMPARE(names(matches), expected);
        for (const StationSearch::Match& m : matches)
            QVERIFY(m.pinyin.isEmpty());
    }

    // station_name.ini as make_station_table writes it (GBK), read back whole.
    void fromIniFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("station_name.ini"));
        QList<StationListConverter::Station> stations;
        for (const auto& [name, record] : m_published)
            stations.append({name, record});
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(StationListConverter::toIni(stations));
        file.close();
        const StationSearch search = StationSearch::fromFile(path);
        QCOMPARE(search.size(), m_published.size());
        QCOMPARE(names(search.find(QStringLiteral("shhq"))), QStringList{"上海虹桥"});
        QCOMPARE(StationSearch::fromFile(dir.filePath(QStringLiteral("none.ini"))).size(), 0);
    }

    // The whole section, by the profile rules: first key of a name counts, first section counts.
    void readSection() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("t.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QStringEncoder gbk("GBK");
        file.write(
            gbk.encode(QStringLiteral("[其他]\r\n甲=0\r\n[车站]\r\n甲 = \"a|甲|AAA\" \r\n注释行\r\nB=b\r\nb=c\r\n"
                                      "\r\n[车站]\r\n乙=d\r\n")));
        file.close();
        const Records expected{{QStringLiteral("甲"), QStringLiteral("a|甲|AAA")},
                               {QStringLiteral("B"), QStringLiteral("b")}};
        QCOMPARE(IniFile::readSection(QStringLiteral("车站"), path), expected);
        QVERIFY(IniFile::readSection(QStringLiteral("无"), path).isEmpty());
    }

private:
    Records m_published;
};

QTEST_GUILESS_MAIN(TestStationSearch)
#include "test_station_search.moc"
