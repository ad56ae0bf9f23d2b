// The train list's rules without a window: the query date, the request body, the reading of
// replies into a list aligned with its entries, the date form, the chosen train.

#include "config/RideDate.h"
#include "config/SelectedTrain.h"
#include "config/TrainList.h"

#include <QLocale>
#include <QTest>

class TestConfigLogic : public QObject {
    Q_OBJECT
private slots:
    // SelectedTrain holds one process-wide choice, and QLocale::setDefault changes the whole
    // process. Both are put back after every test function. Without this, a train set in
    // selectedTrain or a German default left by dateFormIgnoresTheLocale would reach the next
    // function.
    void cleanup() {
        SelectedTrain::reset();
        QLocale::setDefault(QLocale::c());
    }

    // Every row uses the same today. A ride date from tomorrow up to twelve days after today is
    // queried as written. Anything else is replaced by tomorrow: today itself, the past, a later
    // date, and text that is not a yyyy-MM-dd date.
    void queryDate_data() {
        QTest::addColumn<QString>("rideDate");
        QTest::addColumn<QString>("expected");
        // today is 2012-01-19 in every row: tomorrow is 2012-01-20
        QTest::newRow("today") << "2012-01-19"
                               << "2012-01-20";
        QTest::newRow("tomorrow") << "2012-01-20"
                                  << "2012-01-20";
        QTest::newRow("5 days ahead") << "2012-01-24"
                                      << "2012-01-24";
        // This is the last day kept: the 19th plus 12 days is the 31st, so it goes out unchanged.
        // The next row, one day later, is replaced.
        QTest::newRow("12 days ahead, across the month") << "2012-01-31"
                                                         << "2012-01-31";
        QTest::newRow("13 days ahead") << "2012-02-01"
                                       << "2012-01-20";
        QTest::newRow("a year ahead") << "2013-01-19"
                                      << "2012-01-20";
        QTest::newRow("yesterday") << "2012-01-18"
                                   << "2012-01-20";
        QTest::newRow("long past") << "2011-06-01"
                                   << "2012-01-20";
        QTest::newRow("empty") << ""
                               << "2012-01-20";
        QTest::newRow("no date") << "next week"
                                 << "2012-01-20";
        // A real date inside the window, written in another form, is still replaced, because only
        // the dashed year-month-day form is read.
        QTest::newRow("another date form") << "01/24/2012"
                                           << "2012-01-20";
        // February has no 30th, so the text is rejected rather than rolled over into March, and
        // tomorrow is sent.
        QTest::newRow("impossible day") << "2012-02-30"
                                        << "2012-01-20";
    }
    void queryDate() {
        QFETCH(QString, rideDate);
        QFETCH(QString, expected);
        QCOMPARE(TrainList::queryDate(rideDate, QDate(2012, 1, 19)), expected);
    }

    // The window is counted in calendar days and does not stop at a year's end. From the last day
    // of a year, tomorrow is the first of the next. The 12th of January is twelve days on and
    // kept; the 13th is thirteen days on and falls back.
    void queryDateAcrossTheYear() {
        QCOMPARE(TrainList::queryDate(QString(), QDate(2011, 12, 31)), QStringLiteral("2012-01-01"));
        QCOMPARE(TrainList::queryDate(QStringLiteral("2012-01-12"), QDate(2011, 12, 31)), QStringLiteral("2012-01-12"));
        QCOMPARE(TrainList::queryDate(QStringLiteral("2012-01-13"), QDate(2011, 12, 31)), QStringLiteral("2012-01-01"));
    }

    void dateFormIgnoresTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("German") << "de_DE";
        QTest::newRow("Chinese") << "zh_CN";
        QTest::newRow("American") << "en_US";
    }
    // Each row sets a different default locale. The same ISO text comes out, is read back, and
    // passes through queryDate every time, which shows that none of the three follows the locale's
    // date format.
    void dateFormIgnoresTheLocale() {
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(RideDate::toText(QDate(2012, 1, 20)), QStringLiteral("2012-01-20"));
        QCOMPARE(RideDate::fromText(QStringLiteral("2012-01-20")), QDate(2012, 1, 20));
        QCOMPARE(TrainList::queryDate(QStringLiteral("2012-01-25"), QDate(2012, 1, 20)), QStringLiteral("2012-01-25"));
    }

    // The body joins the date, the from and to telecodes and a fixed all-day time span as form
    // fields, always in this order.
    void requestBody() {
        QCOMPARE(TrainList::requestBody(QStringLiteral("2012-01-20"), QStringLiteral("AAA"), QStringLiteral("BBB")),
                 QStringLiteral("date=2012-01-20&fromstation=AAA&tostation=BBB&starttime=00:00--24:00"));
        // Nothing is percent-encoded, an unknown station leaves its code empty.
        QCOMPARE(TrainList::requestBody(QStringLiteral("2012-01-20"), QString(), QStringLiteral("A&B")),
                 QStringLiteral("date=2012-01-20&fromstation=&tostation=A&B&starttime=00:00--24:00"));
    }

    // Each row runs against a list that already holds T1 and T2, so `replaced` false means that
    // earlier list must survive. Any JSON array or object replaces it, and an object gives no
    // entries. Text that does not parse, an empty reply, and a bare number leave it as it was.
    void takeReply_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QStringList>("entries");
        const QStringList earlier{QStringLiteral("T1"), QStringLiteral("T2")};
        QTest::newRow("three trains") << R"([{"id":"a","value":"G1"},{"id":"b","value":"D5"},{"id":"c","value":"K9"}])"
                                      << true << QStringList{"G1", "D5", "K9"};
        QTest::newRow("empty list") << "[]" << true << QStringList{};
        QTest::newRow("an object") << R"({"error":"busy"})" << true << QStringList{};
        QTest::newRow("html error page") << "<html><body>500</body></html>" << false << earlier;
        QTest::newRow("empty reply") << "" << false << earlier;
        QTest::newRow("plain number") << "42" << false << earlier;
        // Entries stay aligned with the array's elements. An element without a value, or one that
        // is not an object, still takes its place with an empty entry, so entry i always belongs
        // to element i.
        QTest::newRow("object without value")
            << R"([{"id":"a"},{"id":"b","value":"D5"}])" << true << QStringList{"", "D5"};
        QTest::newRow("elements that are no objects") << R"([{"value":"G1"},7,"text",null,[1,2],{"value":"K9"}])"
                                                      << true << QStringList{"G1", "", "", "", "", "K9"};
        // A value that is not a string is turned into its text: 123 becomes "123".
        QTest::newRow("numeric value") << R"([{"value":123}])" << true << QStringList{"123"};
    }
    void takeReply() {
        QFETCH(QString, reply);
        QFETCH(bool, replaced);
        QFETCH(QStringList, entries);
        TrainList list;
        // This first reply is accepted and sets up the earlier list that the row's reply may or
        // may not replace.
        QVERIFY(list.takeReply(QStringLiteral(R"([{"value":"T1"},{"value":"T2"}])")));
        QCOMPARE(list.takeReply(reply), replaced);
        QCOMPARE(list.entries(), entries);
        // The stored JSON list has one element per entry, which keeps an entry index pointing at
        // its element.
        QCOMPARE(list.list().Count(), entries.size());
    }

    // Before any reply has been taken, the list is none rather than an empty array, and a rejected
    // reply does not change that.
    void nothingBeforeTheFirstList() {
        TrainList list;
        QVERIFY(!list.takeReply(QStringLiteral("not json")));
        QVERIFY(list.list().isNone());
        QVERIFY(list.entries().isEmpty());
        QVERIFY(list.element(0).isNone());
    }

    // element() counts from 0 while the list's Item counts from 1, so element(1) is Item(2). It
    // hands out that very object, not a copy. Indexes past either end give none.
    void elementIsTheListsOwnObject() {
        TrainList list;
        QVERIFY(list.takeReply(QStringLiteral(R"([{"value":"G1","id":"1"},{"value":"D5","id":"2"}])")));
        const JsonValue second = list.element(1);
        QVERIFY(second.isSameReference(list.list().Item(2)));
        QCOMPARE(second.Item(QStringLiteral("id")).toText(), QStringLiteral("2"));
        QVERIFY(list.element(2).isNone());
        QVERIFY(list.element(-1).isNone());
    }

    // restoredEntry reads the stored cc text. A JSON object with a value field gives that value,
    // even when it is empty. An object without it, an array, or text that is not JSON gives no
    // entry at all.
    void restoredEntry_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("hasEntry");
        QTest::addColumn<QString>("entry");
        QTest::newRow("train") << R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})" << true << "G1";
        QTest::newRow("empty value") << R"({"value":""})" << true << "";
        QTest::newRow("no value") << R"({"id":"24000000G10B"})" << false << "";
        QTest::newRow("a list") << R"([{"value":"G1"}])" << false << "";
        QTest::newRow("no json") << "G1" << false << "";
    }
    void restoredEntry() {
        QFETCH(QString, stored);
        QFETCH(bool, hasEntry);
        QFETCH(QString, entry);
        const std::optional<QString> restored = TrainList::restoredEntry(parseJson(stored));
        QCOMPARE(restored.has_value(), hasEntry);
        if (hasEntry)
            QCOMPARE(*restored, entry);
    }

    // set keeps the given reference, not a copy. reset returns to having nothing chosen, and get
    // then serializes to empty text.
    void selectedTrain() {
        QVERIFY(!SelectedTrain::has());
        const JsonValue train = parseJson(QStringLiteral(R"({"value":"G1"})"));
        SelectedTrain::set(train);
        QVERIFY(SelectedTrain::has());
        QVERIFY(SelectedTrain::get().isSameReference(train));
        SelectedTrain::reset();
        QVERIFY(!SelectedTrain::has());
        QCOMPARE(toJson(SelectedTrain::get()), QString());
    }
};

// Nothing here shows a widget, so the non-GUI application object is enough.
QTEST_GUILESS_MAIN(TestConfigLogic)
#include "test_config_logic.moc"
