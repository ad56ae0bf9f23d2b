// The checks of the passenger's details and the ride date at save, as tables of valid and
// invalid values.

#include "config/TripChecks.h"

#include <QTest>

namespace {
// Fixed "today" handed to every date-dependent check, so the expected texts for past ride dates
// and future birth dates never depend on the machine's clock; 2030-03-10 lies after every valid
// birth date in the tables.
const QDate kToday(2030, 3, 10);
}

// Each *_data slot builds rows of input and expected problem text; the matching slot fetches a row
// and compares it with TripChecks' answer, an empty expected text meaning the value passes.
class TestTripChecks : public QObject {
    Q_OBJECT
private slots:
    void idNumber_data() {
        QTest::addColumn<QString>("sfz");
        QTest::addColumn<QString>("problem"); // "" when valid
        QTest::newRow("valid") << "110101199001011237"
                               << "";
        QTest::newRow("valid, check X") << "11010519491231002X"
                                        << "";
        QTest::newRow("valid, check x") << "11010519491231002x"
                                        << "";
        QTest::newRow("valid, leap day") << "320106200002290019"
                                         << "";
        QTest::newRow("valid, another") << "440304198506123455"
                                        << "";
        // Same first 17 characters as the "valid, another" row with only the last one changed, so
        // the message names both the computed check character (5) and the one typed (6).
        QTest::newRow("wrong check digit")
            << "440304198506123456"
            << "身份证号码的最后一位（校验位）不对：按前17位应为5，填的是6。多半是哪一位输错了。";
        // Swapping two digits changes the computed check character, so a transposition shows up as
        // a check-digit problem rather than a format one.
        QTest::newRow("two digits swapped")
            << "440304198506124355"
            << "身份证号码的最后一位（校验位）不对：按前17位应为1，填的是5。多半是哪一位输错了。";
        QTest::newRow("check digit where X belongs")
            << "110105194912310020"
            << "身份证号码的最后一位（校验位）不对：按前17位应为X，填的是0。多半是哪一位输错了。";
        // Length is reported ahead of characters and date: the 19-character row with a trailing
        // blank gets only the length message.
        QTest::newRow("17 characters") << "44030419850612345"
                                       << "身份证号码应为18位，现在是17位。";
        QTest::newRow("15 characters, old form") << "440304850612345"
                                                 << "身份证号码应为18位，现在是15位。";
        QTest::newRow("blank at the end") << "440304198506123455 "
                                          << "身份证号码应为18位，现在是19位。";
        // Positions in the message count from 1; X passes only in the 18th place, and a full-width
        // digit is not taken as a digit.
        QTest::newRow("letter inside") << "4403041985061234X5"
                                       << "身份证号码只能是数字（最后一位可以是X），第17位是「X」。";
        QTest::newRow("full-width digit") << "44030419850612345５"
                                          << "身份证号码只能是数字（最后一位可以是X），第18位是「５」。";
        // 1900 is not a leap year, so its February 29 is no real date, while 2000's in the valid
        // rows is.
        QTest::newRow("no such day") << "320106190002290012"
                                     << "身份证号码第7到14位是出生日期，「19000229」不是真实的日期。";
        QTest::newRow("month 13") << "110101199013011230"
                                  << "身份证号码第7到14位是出生日期，「19901301」不是真实的日期。";
        // The birth date is compared with kToday, not the system date.
        QTest::newRow("born after today") << "110101209912310015"
                                          << "身份证号码第7到14位是出生日期，「20991231」在今天之后。";
    }
    void idNumber() {
        QFETCH(QString, sfz);
        QFETCH(QString, problem);
        QCOMPARE(TripChecks::idNumberProblem(sfz, kToday), problem);
    }

    void mobile_data() {
        QTest::addColumn<QString>("sjh");
        QTest::addColumn<QString>("problem");
        QTest::newRow("valid") << "13800138000"
                               << "";
        QTest::newRow("valid 19x") << "19912345678"
                                   << "";
        QTest::newRow("10 digits") << "1380013800"
                                   << "手机号应为以1开头的11位数字，现在是10位。";
        QTest::newRow("12 digits") << "138001380001"
                                   << "手机号应为以1开头的11位数字，现在是12位。";
        QTest::newRow("not beginning with 1") << "23800138000"
                                              << "手机号应为以1开头的11位数字，现在以2开头。";
        // A foreign character is reported ahead of a wrong length: this row has 13 characters yet
        // its message names only the dash.
        QTest::newRow("with a dash") << "138-0013-8000"
                                     << "手机号应为以1开头的11位数字，其中有「-」。";
        QTest::newRow("country code") << "+8613800138000"
                                      << "手机号应为以1开头的11位数字，其中有「+」。";
        // A blank is named by the word 空格 instead of being quoted as is.
        QTest::newRow("blank inside") << "138 0013 800"
                                      << "手机号应为以1开头的11位数字，其中有「空格」。";
    }
    void mobile() {
        QFETCH(QString, sjh);
        QFETCH(QString, problem);
        QCOMPARE(TripChecks::mobileProblem(sjh), problem);
    }

    void name_data() {
        QTest::addColumn<QString>("ccr");
        QTest::addColumn<QString>("problem");
        // Shared first half of the kind messages; each row appends what was found after a
        // full-width semicolon.
        const QString kinds = QStringLiteral("乘车人姓名应为汉字，或字母，几部分之间用“·”隔开");
        QTest::newRow("two characters") << "张三"
                                        << "";
        QTest::newRow("with dot") << "阿卜杜·热合曼"
                                  << "";
        // Outside the BMP the character is a surrogate pair in QString, yet it still counts as one
        // Chinese character.
        QTest::newRow("rare character (outside the BMP)") << QStringLiteral("王𠀾") << "";
        // A blank between Latin words is accepted, while one between Chinese characters or at the
        // end is refused.
        QTest::newRow("letters") << "JOHN SMITH"
                                 << "";
        QTest::newRow("letters with dot") << "John·Smith"
                                          << "";
        QTest::newRow("digit") << "张3" << kinds + "；现在含有「3」。";
        QTest::newRow("blank between characters") << "张 三" << kinds + "；现在含有「空格」。";
        QTest::newRow("blank at the end") << "JOHN " << kinds + "；现在含有「空格」。";
        // Chinese characters and letters may not mix within one name.
        QTest::newRow("mixed") << "张John" << kinds + "；现在汉字和字母混在一起。";
        QTest::newRow("full stop instead of dot") << "阿卜杜.热合曼" << kinds + "；现在含有「.」。";
        // Dot placement has its own message: a dot may stand only between two non-empty parts, so
        // a leading or doubled dot is refused.
        QTest::newRow("dot at the start") << "·热合曼"
                                          << "乘车人姓名里的“·”只能在两部分之间。";
        QTest::newRow("two dots") << "阿卜杜··热合曼"
                                  << "乘车人姓名里的“·”只能在两部分之间。";
        // A lone blank gets the "no character at all" wording, not the blank one.
        QTest::newRow("only a blank") << " " << kinds + "；现在一个字也没有。";
    }
    void name() {
        QFETCH(QString, ccr);
        QFETCH(QString, problem);
        QCOMPARE(TripChecks::nameProblem(ccr), problem);
    }

    void rideDate_data() {
        QTest::addColumn<QString>("ccrq");
        QTest::addColumn<QString>("problem");
        // Today itself is still valid; only dates before kToday count as past.
        QTest::newRow("today") << "2030-03-10"
                               << "";
        QTest::newRow("ahead") << "2030-03-25"
                               << "";
        QTest::newRow("yesterday") << "2030-03-09"
                                   << "乘车日期 2030-03-09 已经过去（今天是 2030-03-10）。";
        QTest::newRow("last year") << "2029-12-31"
                                   << "乘车日期 2029-12-31 已经过去（今天是 2030-03-10）。";
        // Text that does not parse as a yyyy-MM-dd date gets the format message, never a past-date
        // one.
        QTest::newRow("no date") << "下周一"
                                 << "乘车日期「下周一」不是日期（应如 2012-01-20）。";
    }
    void rideDate() {
        QFETCH(QString, ccrq);
        QFETCH(QString, problem);
        QCOMPARE(TripChecks::rideDateProblem(ccrq, kToday), problem);
    }

    // Every problem, in the window's order; none for a trip in order.
    void problemsInOrder() {
        QVERIFY(TripChecks::problems("2030-03-15", "张三", "110101199001011237", "13800138000", kToday).isEmpty());
        // Every field fails at once: ride date before kToday, a digit in the name, a wrong check
        // digit, ten mobile digits.
        const QList<TripChecks::Problem> all =
            TripChecks::problems("2030-03-01", "张3", "110101199001011234", "1380013800", kToday);
        QStringList keys;
        for (const TripChecks::Problem& p : all)
            keys.append(p.key);
        // Exactly one entry per failing field, keyed by its settings name, in the order ride date,
        // name, ID, mobile.
        QCOMPARE(keys, (QStringList{"ccrq", "ccr", "sfz", "sjh"}));
    }

    void checkCharacter() {
        // These prefixes are the first 17 characters of two valid rows, so each must yield that
        // row's last character.
        QCOMPARE(TripChecks::idCheckCharacter(u"11010519491231002"), QChar(u'X'));
        QCOMPARE(TripChecks::idCheckCharacter(u"11010119900101123"), QChar(u'7'));
    }
};

// Runs with a core application only, as the checks need no widgets.
QTEST_GUILESS_MAIN(TestTripChecks)
#include "test_trip_checks.moc"
