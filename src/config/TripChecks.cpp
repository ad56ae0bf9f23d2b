/*
 * Checks the four trip fields. Each check returns only the first problem it meets, so correcting
 * one field may bring up the next message. problems() runs all four checks and keeps only the
 * non-empty texts, each tagged with its field's key. Dates are judged against a today passed in by
 * the caller; an invalid today skips the "not after today" and "not before today" tests.
 */
#include "config/TripChecks.h"

#include "config/RideDate.h"

namespace TripChecks {

namespace {

constexpr QChar kNameDot(0x00B7); // "·", between the parts of a name

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A character as the message quotes it: a blank would be invisible.
QString shown(char32_t c) {
    // U+3000 is the full-width ideographic blank, which would show as nothing inside the quotes.
    if (c == U' ' || c == U'\u3000')
        return QStringLiteral("空格");
    return QString::fromUcs4(&c, 1);
}

bool isHan(char32_t c) {
    return QChar::script(c) == QChar::Script_Han;
}

bool isLatinLetter(char32_t c) {
    return QChar::isLetter(c) && QChar::script(c) == QChar::Script_Latin;
}

} // namespace

QChar idCheckCharacter(QStringView first17) {
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char kCheck[] = "10X98765432";
    int sum = 0;
    // Bounded by the view's size, so a shorter view sums fewer terms. Digits are assumed here:
    // idNumberProblem calls this only after all 17 leading characters passed the digit test.
    for (int i = 0; i < 17 && i < first17.size(); ++i)
        sum += (first17[i].unicode() - u'0') * kWeights[i];
    // The sum of digits times weights is never negative, so sum % 11 indexes kCheck within its 11
    // characters.
    return QChar::fromLatin1(kCheck[sum % 11]);
}

QString idNumberProblem(const QString& sfz, const QDate& today) {
    // Length comes first so that every index from 0 to 17 used below exists.
    if (sfz.size() != 18)
        return QStringLiteral("身份证号码应为18位，现在是%1位。").arg(sfz.size());
    for (int i = 0; i < 18; ++i) {
        const QChar c = sfz[i];
        // Only the 18th character may be X, in either case. The check-character test below
        // compares it uppercased, so "x" matches an expected 'X'.
        const bool fits = isAsciiDigit(c) || (i == 17 && (c == u'X' || c == u'x'));
        if (!fits)
            return QStringLiteral("身份证号码只能是数字（最后一位可以是X），第%1位是「%2」。")
                .arg(i + 1)
                .arg(shown(c.unicode()));
    }
    // Characters 7 to 14 are indices 6 to 13.
    const QString birth = sfz.mid(6, 8);
    const QDate born = QDate::fromString(birth, QStringLiteral("yyyyMMdd"));
    // fromString rejects impossible dates, such as month 13 or a February 30th; births before 1900
    // are refused too.
    if (!born.isValid() || born.year() < 1900)
        return QStringLiteral("身份证号码第7到14位是出生日期，「%1」不是真实的日期。").arg(birth);
    if (today.isValid() && born > today)
        return QStringLiteral("身份证号码第7到14位是出生日期，「%1」在今天之后。").arg(birth);
    const QChar expected = idCheckCharacter(QStringView(sfz).left(17));
    if (sfz[17].toUpper() != expected)
        return QStringLiteral("身份证号码的最后一位（校验位）不对：按前17位应为%1，填的是%2。多半是哪一位输错了。")
            .arg(expected)
            .arg(sfz[17]);
    return {};
}

QString mobileProblem(const QString& sjh) {
    // Characters are checked before length, so "13a" reports the letter rather than the length. An
    // empty number passes this loop and fails on length 0.
    for (const QChar c : sjh) {
        if (!isAsciiDigit(c))
            return QStringLiteral("手机号应为以1开头的11位数字，其中有「%1」。").arg(shown(c.unicode()));
    }
    if (sjh.size() != 11)
        return QStringLiteral("手机号应为以1开头的11位数字，现在是%1位。").arg(sjh.size());
    // front() is safe here because the size is already known to be 11.
    if (sjh.front() != u'1')
        return QStringLiteral("手机号应为以1开头的11位数字，现在以%1开头。").arg(sjh.front());
    return {};
}

QString nameProblem(const QString& ccr) {
    const QString kinds = QStringLiteral("乘车人姓名应为汉字，或字母，几部分之间用“·”隔开");
    // Going through UCS-4 lets a character outside the basic plane be judged as one character, not
    // as two halves.
    const QList<uint> chars = ccr.toUcs4();
    bool han = false;
    bool latin = false;
    for (const uint c : chars) {
        if (isHan(c))
            han = true;
        else if (isLatinLetter(c))
            latin = true;
        else if (c != kNameDot.unicode() && c != U' ')
            return kinds + QStringLiteral("；现在含有「%1」。").arg(shown(c));
    }
    if (han && latin)
        return kinds + QStringLiteral("；现在汉字和字母混在一起。");
    // Reached by a name made only of dots and blanks, or an empty name.
    if (!han && !latin)
        return kinds + QStringLiteral("；现在一个字也没有。");
    // Blanks only between the words of a name in letters; a dot only between two parts.
    for (qsizetype i = 0; i < ccr.size(); ++i) {
        const QChar c = ccr[i];
        if (c != kNameDot && c != u' ')
            continue;
        // A separator counts as between only when both neighbours are neither dot nor blank. "John
        // Smith" passes. A leading or trailing separator fails, and so does a doubled one such as
        // "A  B".
        const bool between = i > 0 && i + 1 < ccr.size() && ccr[i - 1] != kNameDot && ccr[i - 1] != u' ' &&
                             ccr[i + 1] != kNameDot && ccr[i + 1] != u' ';
        // A blank is refused in any name containing Chinese characters, wherever it stands.
        if (c == u' ' && (han || !between))
            return kinds + QStringLiteral("；现在含有「空格」。");
        if (c == kNameDot && !between)
            return QStringLiteral("乘车人姓名里的“·”只能在两部分之间。");
    }
    return {};
}

QString rideDateProblem(const QString& ccrq, const QDate& today) {
    const QDate date = RideDate::fromText(ccrq);
    if (!date.isValid())
        return QStringLiteral("乘车日期「%1」不是日期（应如 2012-01-20）。").arg(ccrq);
    if (today.isValid() && date < today)
        return QStringLiteral("乘车日期 %1 已经过去（今天是 %2）。")
            .arg(RideDate::toText(date), RideDate::toText(today));
    return {};
}

QList<Problem> problems(const QString& ccrq, const QString& ccr, const QString& sfz, const QString& sjh,
                        const QDate& today) {
    // The array's order fixes the order of the returned problems.
    const Problem all[] = {
        {QStringLiteral("ccrq"), rideDateProblem(ccrq, today)},
        {QStringLiteral("ccr"), nameProblem(ccr)},
        {QStringLiteral("sfz"), idNumberProblem(sfz, today)},
        {QStringLiteral("sjh"), mobileProblem(sjh)},
    };
    QList<Problem> found;
    for (const Problem& p : all) {
        if (!p.text.isEmpty())
            found.append(p);
    }
    return found;
}

} // namespace TripChecks
