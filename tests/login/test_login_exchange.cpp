// The login exchange without a window: the form body, the encoding of its values, the reading of
// the reply, the login file's record and the message that ends a run of reposts.

#include "login/LoginExchange.h"

#include <QStringEncoder>
#include <QTest>

using LoginExchange::Outcome;

// Each slot ending in _data fills a table, and QtTest runs the slot of the same name without the
// suffix once per row. Every test calls LoginExchange's free functions directly, with no window or
// network.
class TestLoginExchange : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the encoding rule. ASCII letters, digits and the marks - . _ ~ pass through
    // unchanged. Every other character becomes %XX of its GBK bytes in upper-case hex, so a blank
    // is %20 and never +.
    void encodeFormValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("letters and digits go as they are") << "demo1234"
                                                           << "demo1234";
        QTest::newRow("the four unreserved marks go as they are") << "a-b.c_d~e"
                                                                  << "a-b.c_d~e";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("ampersand") << "pa&ss"
                                   << "pa%26ss";
        QTest::newRow("equals") << "a=b"
                                << "a%3Db";
        QTest::newRow("plus") << "a+b"
                              << "a%2Bb";
        QTest::newRow("percent") << "100%"
                                 << "100%25";
        QTest::newRow("blank") << "pa ss"
                               << "pa%20ss";
        // All sixteen marks each become their own %XX. This includes / ? # and the double quote,
        // which some URL encoders leave as they are.
        QTest::newRow("other ASCII marks") << "!*'();:@$,/?#[]\""
                                           << "%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%23%5B%5D%22";
        QTest::newRow("control characters") << QStringLiteral("a\tb\r\n") << "a%09b%0D%0A";
        // The GBK bytes of 张三 are D5 C5 C8 FD.
        QTest::newRow("Chinese, as GBK bytes") << QStringLiteral("张三") << "%D5%C5%C8%FD";
        // The full-width blank is not treated as a blank. It becomes its two GBK bytes, %A1%A1,
        // rather than %20.
        QTest::newRow("full-width blank") << QStringLiteral("a　b") << "a%A1%A1b";
    }
    // QCOMPARE is exact string equality, so the case of the hex digits in the expected values
    // matters.
    void encodeFormValue() {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(LoginExchange::encodeFormValue(value), encoded);
    }

    // The pause before each automatic repost: 0.25 s, doubled each time, at most 4 s.
    void repostPause_data() {
        QTest::addColumn<int>("repost");
        QTest::addColumn<int>("pauseMs");
        // The default rule gives 250·2^(repost−1) ms, capped at 4000. Repost 5 gives 250·16 =
        // 4000, so the cap is reached exactly at the fifth repost.
        QTest::newRow("first") << 1 << 250;
        QTest::newRow("second") << 2 << 500;
        QTest::newRow("third") << 3 << 1000;
        QTest::newRow("fourth") << 4 << 2000;
        QTest::newRow("fifth reaches the longest") << 5 << 4000;
        QTest::newRow("sixth") << 6 << 4000;
        QTest::newRow("twentieth") << 20 << 4000;
        // Repost 1000 expects the cap. 250·2^999 cannot fit in an int, so this row only passes if
        // the result never wraps to a wrong or negative value.
        QTest::newRow("far beyond") << 1000 << 4000;
    }
    void repostPause() {
        QFETCH(int, repost);
        QFETCH(int, pauseMs);
        QCOMPARE(LoginExchange::repostPauseMs(repost), pauseMs);
    }

    // A whole run of reposts takes about a minute; pauses given by a test follow the same rule.
    void repostPauseRun() {
        int total = 0;
        // The sum expects four pauses below the cap and sixteen at it, which holds only if
        // kRepostLimit is 20. The total is 3750 + 64000 = 67750 ms.
        for (int repost = 1; repost <= LoginExchange::kRepostLimit; ++repost)
            total += LoginExchange::repostPauseMs(repost);
        QCOMPARE(total, 250 + 500 + 1000 + 2000 + 16 * 4000);
        // The extra arguments give the first pause and the cap: 60, then 120, then 240 cut to 200.
        // With both set to zero, every pause is zero.
        QCOMPARE(LoginExchange::repostPauseMs(1, 60, 200), 60);
        QCOMPARE(LoginExchange::repostPauseMs(2, 60, 200), 120);
        QCOMPARE(LoginExchange::repostPauseMs(3, 60, 200), 200);
        QCOMPARE(LoginExchange::repostPauseMs(7, 0, 0), 0);
    }

    // Decoding the encoded value as a servlet container does gives back the GBK bytes of the value.
    void encodingRoundTrips() {
        // The value mixes Chinese characters, blanks and every mark the body uses as a separator
        // (& = + %).
        const QString value = QStringLiteral("密码 & = + % ~ 张三 abc-._~!");
        const QString encoded = LoginExchange::encodeFormValue(value);
        // Every output character must be a letter, digit, % or unreserved mark. This means no raw
        // &, =, + or blank can reach the form body.
        for (const QChar c : encoded)
            QVERIFY2(c.isLetterOrNumber() || QStringLiteral("%-._~").contains(c), qPrintable(encoded));
        QStringEncoder gbk("GBK");
        // Percent-decoding the result must give exactly the GBK bytes of the value, so each
        // character is encoded once, in GBK.
        QCOMPARE(QByteArray::fromPercentEncoding(encoded.toLatin1()), QByteArray(gbk.encode(value)));
    }

    // The body is six fields in a fixed order: user name, password and code, each followed by an
    // empty ErrorFocus field. The fields are joined by &, and only the three values are encoded.
    void body_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain values, byte for byte")
            << "demo"
            << "demo1234"
            << "AB12"
            << "loginUser.user_name=demo&nameErrorFocus=&user.password=demo1234&passwordErrorFocus=&randCode=AB12"
               "&randErrorFocus=";
        QTest::newRow("a password with & and a blank")
            << "demo"
            << "pa&ss word"
            << "AB12"
            << "loginUser.user_name=demo&nameErrorFocus=&user.password=pa%26ss%20word&passwordErrorFocus="
               "&randCode=AB12&randErrorFocus=";
        // The & and = inside the password are encoded, so it cannot inject a second randCode
        // field.
        QTest::newRow("a password that would add a field")
            << "demo"
            << "x&randCode=0000"
            << "AB12"
            << "loginUser.user_name=demo&nameErrorFocus=&user.password=x%26randCode%3D0000&passwordErrorFocus="
               "&randCode=AB12&randErrorFocus=";
        // Empty values still produce their name and =, so the body always keeps six fields.
        QTest::newRow("empty fields are posted as they are")
            << ""
            << ""
            << ""
            << "loginUser.user_name=&nameErrorFocus=&user.password=&passwordErrorFocus=&randCode=&randErrorFocus=";
        // The code's leading blank becomes %20, so values are not trimmed before encoding.
        QTest::newRow("a Chinese user name")
            << QStringLiteral("张三") << "a+b"
            << " x"
            << "loginUser.user_name=%D5%C5%C8%FD&nameErrorFocus=&user.password=a%2Bb&passwordErrorFocus="
               "&randCode=%20x&randErrorFocus=";
    }
    void body() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, body);
        QCOMPARE(LoginExchange::body(user, password, code), body);
    }

    void classify_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("outcome");
        // The success marker must match exactly, with one blank after the = and this letter case.
        // The following rows show that other spacing or case gives Neither.
        QTest::newRow("logged in") << "<script>var isLogin= true;</script>" << int(Outcome::LoggedIn);
        // When both markers appear, the outcome is LoggedIn, so success takes priority over the
        // captcha marker.
        QTest::newRow("both markers count as logged in")
            << "var isLogin= true; 请输入正确的验证码！" << int(Outcome::LoggedIn);
        QTest::newRow("captcha wrong") << "var isLogin=false; var message = \"请输入正确的验证码！\";"
                                       << int(Outcome::CaptchaWrong);
        QTest::newRow("the success marker without its blank") << "var isLogin=true;" << int(Outcome::Neither);
        QTest::newRow("the success marker in other letter case") << "var islogin= true;" << int(Outcome::Neither);
        QTest::newRow("two blanks") << "var isLogin=  true;" << int(Outcome::Neither);
        // A wrong password has no outcome of its own. Any reply without one of the two full
        // markers is Neither.
        QTest::newRow("wrong password") << "var isLogin=false; var message = \"密码输入错误\";"
                                        << int(Outcome::Neither);
        QTest::newRow("empty reply") << "" << int(Outcome::Neither);
        // Only the whole captcha marker counts; a truncated prefix of it gives Neither.
        QTest::newRow("part of the captcha marker") << "请输入正确的验证" << int(Outcome::Neither);
    }
    void classify() {
        QFETCH(QString, reply);
        QFETCH(int, outcome);
        QCOMPARE(int(LoginExchange::classify(reply)), outcome);
    }

    // The recorded reply has the password replaced by six asterisks. This covers its plain
    // spelling, its HTML-escaped spelling and its form-encoded spelling.
    void withoutPassword_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("no password in the reply") << "var isLogin= true;"
                                                  << "secret"
                                                  << "var isLogin= true;";
        QTest::newRow("the form echoed") << "<input type=\"password\" value=\"secret\">"
                                         << "secret"
                                         << "<input type=\"password\" value=\"******\">";
        // Both the escaped copy inside the attribute and the raw copy after it are masked in the
        // same reply.
        QTest::newRow("echoed HTML-escaped") << "value=\"a&amp;b&lt;c\" and a&b<c"
                                             << "a&b<c"
                                             << "value=\"******\" and ******";
        QTest::newRow("echoed as the body sent it") << "user.password=pa%26ss%20word&x"
                                                    << "pa&ss word"
                                                    << "user.password=******&x";
        // With an empty password, the reply comes back unchanged.
        QTest::newRow("an empty password changes nothing") << "value=\"\""
                                                           << ""
                                                           << "value=\"\"";
    }
    void withoutPassword() {
        QFETCH(QString, reply);
        QFETCH(QString, password);
        QFETCH(QString, recorded);
        QCOMPARE(LoginExchange::withoutPassword(reply, password), recorded);
    }

    void giveUpMessage_data() {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
        // The message is this fixed head plus one reason. The head names 20 reposts, the same
        // limit the pause sum implies.
        const QString head = QStringLiteral("登录失败，请稍后重试。\n已连续自动重试20次，");
        // The reason comes from the page's message variable, the text of an error_text element, or
        // the title. A blank page, an HTTP error status and a failed request each get their own
        // wording.
        QTest::newRow("the page's own message")
            << false << "" << 200 << "<script>var message = \"系统忙，请稍后再试！\";</script>"
            << head + QStringLiteral("服务的回复是：“系统忙，请稍后再试！”。");
        // The inner <b> tags are removed, and only the element's text is quoted.
        QTest::newRow("an element marked as error")
            << false << "" << 200 << "<div class=\"error_text\"><b>登录名不存在</b></div>"
            << head + QStringLiteral("服务的回复是：“登录名不存在”。");
        QTest::newRow("the title") << false << "" << 200 << "<html><head><title>排队中</title></head></html>"
                                   << head + QStringLiteral("服务的回复是：“排队中”。");
        QTest::newRow("nothing to say") << false << "" << 200 << "<html><body>x</body></html>"
                                        << head + QStringLiteral("服务的回复中没有登录结果。");
        // A reply holding only whitespace counts as a blank page.
        QTest::newRow("empty page") << false << "" << 200 << " \r\n" << head + QStringLiteral("服务返回了空白页。");
        // A non-200 status is reported with its number, and the page title is quoted after it.
        QTest::newRow("error page") << false << "" << 503 << "<html><head><title>503</title></head></html>"
                                    << head + QStringLiteral("服务返回了错误页（HTTP 503）：“503”。");
        // A failed request reports the error text; the status and reply play no part in the
        // message.
        QTest::newRow("no reply") << true << "Connection closed" << 0 << ""
                                  << head + QStringLiteral("请求没有成功：Connection closed。");
        // The password appears inside the page's message and must come out masked, just as
        // withoutPassword masks it.
        QTest::newRow("a page that names the password")
            << false << "" << 200 << "<script>var message = \"密码 s3cret! 不对\";</script>"
            << head + QStringLiteral("服务的回复是：“密码 ****** 不对”。");
    }
    void giveUpMessage() {
        QFETCH(bool, failed);
        QFETCH(QString, error);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, message);
        LoginExchange::LastAttempt last;
        last.failed = failed;
        last.error = error;
        last.httpStatus = status;
        last.reply = reply;
        // Every row passes the same password. The check below therefore requires that no message,
        // whatever its source, shows it.
        const QString shown = LoginExchange::giveUpMessage(last, QStringLiteral("s3cret!"));
        QCOMPARE(shown, message);
        QVERIFY(!shown.contains(QStringLiteral("s3cret!")));
    }

    // A long page message is cut, so the message box stays readable.
    void giveUpMessageIsShort() {
        LoginExchange::LastAttempt last;
        last.httpStatus = 200;
        // The title is 500 characters long, far longer than a message box line.
        last.reply = QStringLiteral("<title>") + QString(500, u'忙') + QStringLiteral("</title>");
        // With an empty password ({}), nothing is masked, so only the cut shortens the text.
        const QString shown = LoginExchange::giveUpMessage(last, {});
        QVERIFY(shown.size() < 140);
        // The quoted text is cut to its first 80 characters followed by an ellipsis, and the whole
        // message must stay under 140 characters.
        QVERIFY(shown.contains(QString(80, u'忙') + QStringLiteral("…")));
    }
};

// QTEST_APPLESS_MAIN builds main without creating any application object, so none of these tests
// may need an event loop.
QTEST_APPLESS_MAIN(TestLoginExchange)
#include "test_login_exchange.moc"
