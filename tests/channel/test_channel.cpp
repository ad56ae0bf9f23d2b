#include "Messages.h"
#include "SimService.h"
#include "SiteChannel.h"
#include "SiteSession.h"

#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString kPath = QStringLiteral("/otsweb/test/reply");
const QString kCaptcha = QStringLiteral("/otsweb/passCodeAction.do");

QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 3000 bytes of UTF-8 in which the three bytes of "中" stand at 1023, 1024 and 1025.
QByteArray replyWithCharacterAcross1024() {
    QByteArray bytes(1023, 'a');
    bytes += QStringLiteral("中").toUtf8();
    bytes += QByteArray(3000 - bytes.size(), 'b');
    return bytes;
}

} // namespace

class ChannelTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void decodeUtf8Cases_data();
    void decodeUtf8Cases();
    void readAllKeepsCharacterAcrossChunks();
    void readChunkCutsCharacterAtLimit();
    void readChunkLeavesRestUnread();
    void postSendsFormHeadersAndGbkBody();
    void getSendsNoBodyAndNoFormHeaders();
    void addressLeavesAsGbk();
    void secondRequestRefusedWhileExecuting();
    void timeoutReportsErrorAndEndsWait();
    void failuresReportError_data();
    void failuresReportError();
    void errorStatusIsACompleteReply_data();
    void errorStatusIsACompleteReply();
    void listenerMayStartNextRequest();
    void replyLimitCompletesEarly();
    void openUrlBlocksAndReturnsReply();
    void openUrlFailure();
    void abortAllEndsWaits();
    void fetchToFileServiceDown();
    void fetchToFileTimeout();
    void fetchToFileReplacesWhole();
    void cookieOfWarmUpTravelsEverywhere();
    void httpsTrustedThroughCaOnly();

private:
    QString url(const QString& path = kPath) const { return m_sim->baseUrl() + path; }

    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<SiteSession> m_session;
};

void ChannelTest::init() {
    QVERIFY(m_dir.isValid());
    m_sim = std::make_unique<SimService>();
    QVERIFY(m_sim->start());
    m_session = std::make_unique<SiteSession>();
}

void ChannelTest::cleanup() {
    m_session.reset();
    m_sim.reset();
}

void ChannelTest::decodeUtf8Cases_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("chinese") << QStringLiteral("北京南").toUtf8() << QStringLiteral("北京南");
    QTest::newRow("cut sequence") << QByteArray("a\xE4\xB8") << QString(QStringLiteral("a") + QChar(0xFFFD));
    QTest::newRow("character cut after one byte") << QByteArray("\xE4") << QString(QChar(0xFFFD));
    QTest::newRow("four-byte character cut after three")
        << QByteArray("x\xF0\x9F\x98") << QString(QStringLiteral("x") + QChar(0xFFFD));
    QTest::newRow("whole four-byte character") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("stray continuation byte") << QByteArray("\x80z") << QString(QChar(0xFFFD) + QStringLiteral("z"));
}

void ChannelTest::decodeUtf8Cases() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeUtf8(bytes), text);
}

void ChannelTest::readAllKeepsCharacterAcrossChunks() {
    const QByteArray reply = replyWithCharacterAcross1024();
    m_sim->setFault(kPath, SimFault::canned(200, reply, "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    const QString text = channel.readAll();
    QCOMPARE(text, QString::fromUtf8(reply));
    QVERIFY(text.contains(QStringLiteral("中")));
    QCOMPARE(channel.readAll(), QString()); // what is read is consumed
}

void ChannelTest::readChunkCutsCharacterAtLimit() {
    m_sim->setFault(kPath, SimFault::canned(200, replyWithCharacterAcross1024(), "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    const QString text = channel.readChunk(1024);
    QCOMPARE(text, QString(1023, u'a') + QChar(0xFFFD));
}

void ChannelTest::readChunkLeavesRestUnread() {
    m_sim->setFault(kPath, SimFault::canned(200, QByteArray(5000, 'x'), "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.post(url(), QStringLiteral("a=1")));
    channel.waitIdle();
    QCOMPARE(channel.readChunk(10240).size(), 5000);

    // The next request drops whatever was left of the previous reply.
    m_sim->setFault(kPath, SimFault::canned(200, QByteArray("second"), "text/plain"));
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(channel.readChunk(3), QStringLiteral("sec"));
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(channel.readAll(), QStringLiteral("second"));
}

void ChannelTest::postSendsFormHeadersAndGbkBody() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    const QString body = QStringLiteral("user=张三&pass=a b&x=%41#");
    QVERIFY(channel.post(url(), body));
    channel.waitIdle();
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QStringLiteral("POST"));
    QCOMPARE(requests[0].body, gbk(body)); // unchanged bytes: no encoding of our own
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(requests[0].header("Connection").toLower(), QByteArray("keep-alive"));
}

void ChannelTest::getSendsNoBodyAndNoFormHeaders() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QStringLiteral("GET"));
    QVERIFY(requests[0].body.isEmpty());
    QVERIFY(requests[0].header("Content-Type").isEmpty());
}

void ChannelTest::addressLeavesAsGbk() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url(kPath + QStringLiteral("?name=北京&trainClass=Z%23&t=00%3A00--24%3A00"))));
    channel.waitIdle();
    QCOMPARE(m_sim->requests().size(), 1);
    // GBK bytes of 北京 (B1 B1 BE A9), percent-encoded on the request line; the caller's escapes unchanged.
    QCOMPARE(m_sim->requests()[0].query, QByteArray("name=%B1%B1%BE%A9&trainClass=Z%23&t=00%3A00--24%3A00"));
}

void ChannelTest::secondRequestRefusedWhileExecuting() {
    m_sim->setFault(kPath, SimFault::delay(500));
    SiteChannel channel(m_session.get());
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.post(url(), QStringLiteral("first=1")));
    QVERIFY(channel.isExecuting());
    QVERIFY(!channel.post(url(), QStringLiteral("second=2")));
    QVERIFY(!channel.get(url()));
    channel.waitIdle();
    QVERIFY(!channel.isExecuting());
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].body, QByteArray("first=1"));
}

void ChannelTest::timeoutReportsErrorAndEndsWait() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    SiteChannel channel(m_session.get(), 300);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QVERIFY(!channel.isExecuting());
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    QCOMPARE(channel.readAll(), QString());
    QCOMPARE(channel.readChunk(1024), QString());
}

void ChannelTest::failuresReportError_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::newRow("connection closed") << SimFault::closeConnection();
    QTest::newRow("garbage") << SimFault::garbage();
    QTest::newRow("truncated") << SimFault::truncated();
}

void ChannelTest::failuresReportError() {
    QFETCH(SimFault, fault);
    m_sim->setFault(kPath, fault);
    SiteChannel channel(m_session.get(), 5000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    QCOMPARE(channel.readAll(), QString());
}

void ChannelTest::errorStatusIsACompleteReply_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("404") << 404 << QStringLiteral("<html>找不到页面</html>").toUtf8();
    QTest::newRow("500") << 500 << QStringLiteral("<html>系统忙</html>").toUtf8();
}

void ChannelTest::errorStatusIsACompleteReply() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_sim->setFault(kPath, SimFault::canned(status, body, "text/html;charset=UTF-8"));
    SiteChannel channel(m_session.get());
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.post(url(), QStringLiteral("a=1")));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(channel.httpStatus(), status);
    QCOMPARE(channel.readAll(), QString::fromUtf8(body));
}

void ChannelTest::listenerMayStartNextRequest() {
    // A listener that answers a failure with a new post on the same channel, as the login does.
    m_sim->setFault(kPath, SimFault::closeConnection());
    SiteChannel channel(m_session.get(), 5000);
    QList<int> states;
    connect(&channel, &SiteChannel::stateChanged, this, [&](int state) {
        states.append(state);
        if (state == SiteChannel::kStateError) {
            m_sim->clearFault(kPath);
            QVERIFY(channel.post(url(), QStringLiteral("second=1")));
        }
    });
    QVERIFY(channel.post(url(), QStringLiteral("first=1")));
    QTRY_COMPARE(states.size(), 2);
    QCOMPARE(states, (QList<int>{SiteChannel::kStateError, SiteChannel::kStateComplete}));
    QCOMPARE(m_sim->requests().last().body, QByteArray("second=1"));
    QVERIFY(!channel.isExecuting());
}

void ChannelTest::replyLimitCompletesEarly() {
    const QByteArray big = QByteArray(1024, 'y') + QByteArray(4 * 1024 * 1024, 'z');
    m_sim->setFault(kPath, SimFault::canned(200, big, "text/plain"));
    SiteChannel channel(m_session.get(), 60000, 1024);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(channel.readChunk(1024), QString(1024, u'y'));
}

void ChannelTest::openUrlBlocksAndReturnsReply() {
    m_sim->setFault(kPath, SimFault::canned(200, "passenger page", "text/html"));
    SiteChannel channel(m_session.get());
    bool ok = false;
    QCOMPARE(channel.openUrl(url(), &ok), QByteArray("passenger page"));
    QVERIFY(ok);
    QVERIFY(!channel.isExecuting());
    channel.waitIdle(); // returns at once
}

void ChannelTest::openUrlFailure() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    SiteChannel channel(m_session.get(), 300);
    bool ok = true;
    QVERIFY(channel.openUrl(url(), &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(!channel.errorString().isEmpty());
    QVERIFY(!channel.isExecuting());
}

void ChannelTest::abortAllEndsWaits() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    SiteChannel channel(m_session.get());
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    QTimer::singleShot(100, this, [] { SiteChannel::abortAll(); });
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
}

void ChannelTest::fetchToFileServiceDown() {
    const QString path = m_dir.filePath(QStringLiteral("code.jpg"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier captcha");
    old.close();
    const QString address = url(kCaptcha + QStringLiteral("?rand=lrand"));
    m_sim->stop(); // nothing listens on the port any more

    MessageRecorder recorder;
    QVERIFY(!fetchToFile(m_session.get(), address, path, 5000));
    QCOMPARE(recorder.messages().size(), 1);
    QCOMPARE(recorder.messages()[0].title, QStringLiteral("错误 "));
    QCOMPARE(recorder.messages()[0].icon, MessageIcon::Information);
    QVERIFY(!recorder.messages()[0].text.isEmpty());
    QCOMPARE(fileBytes(path), QByteArray("earlier captcha"));
}

void ChannelTest::fetchToFileTimeout() {
    m_sim->setFault(kCaptcha, SimFault::noAnswer());
    const QString path = m_dir.filePath(QStringLiteral("code.jpg"));
    QFile::remove(path);
    MessageRecorder recorder;
    QVERIFY(!fetchToFile(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), path, 300));
    QCOMPARE(recorder.texts(), QStringList{QStringLiteral("下载验证码失败! ")});
    QVERIFY(!QFile::exists(path));
}

void ChannelTest::fetchToFileReplacesWhole() {
    const QString path = m_dir.filePath(QStringLiteral("code.jpg"));
    const QString address = url(kCaptcha + QStringLiteral("?rand=lrand"));
    MessageRecorder recorder;

    // Two real captcha images from the service, then a smaller reply over the larger file.
    QVERIFY(fetchToFile(m_session.get(), address, path));
    const QByteArray first = fileBytes(path);
    QVERIFY(first.startsWith("\xFF\xD8")); // a JPEG
    QVERIFY(fetchToFile(m_session.get(), address, path));
    QVERIFY(fileBytes(path) != first); // every call reaches the service: a new image
    QCOMPARE(m_sim->requests().size(), 2);

    m_sim->setFault(kCaptcha, SimFault::canned(200, "tiny", "image/jpeg"));
    QVERIFY(fetchToFile(m_session.get(), address, path));
    QCOMPARE(fileBytes(path), QByteArray("tiny"));
    QVERIFY(recorder.messages().isEmpty());
}

void ChannelTest::cookieOfWarmUpTravelsEverywhere() {
    MessageRecorder recorder;
    // The warm-up opens the session; the login post and a later download carry its cookie.
    SiteChannel warmUp(m_session.get());
    bool ok = false;
    warmUp.openUrl(url(kCaptcha + QStringLiteral("?rand=lrand&0.8546229439198434")), &ok);
    QVERIFY(ok);
    QCOMPARE(m_sim->requests().size(), 1);
    QVERIFY(m_sim->requests()[0].sessionId.isEmpty());
    const QString session = m_sim->lastSessionId();
    QVERIFY(!session.isEmpty());

    SiteChannel login(m_session.get());
    QVERIFY(login.post(url(QStringLiteral("/otsweb/loginAction.do?method=login")), QStringLiteral("a=1")));
    login.waitIdle();
    QVERIFY(fetchToFile(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")),
                        m_dir.filePath(QStringLiteral("code.jpg"))));

    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[1].sessionId, session);
    QCOMPARE(requests[2].sessionId, session);
}

void ChannelTest::httpsTrustedThroughCaOnly() {
    QString ca, cert, key, error;
    QVERIFY2(SimService::makeTestCertificates(m_dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
             qPrintable(error));
    SimService tls;
    QVERIFY(tls.start(0, SimTls{cert, key}));
    QVERIFY(tls.baseUrl().startsWith(QStringLiteral("https://")));
    tls.setFault(kPath, SimFault::canned(200, "secure", "text/plain"));

    SiteChannel untrusting(m_session.get(), 10000);
    QSignalSpy refused(&untrusting, &SiteChannel::stateChanged);
    QVERIFY(untrusting.get(tls.baseUrl() + kPath));
    untrusting.waitIdle();
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0][0].toInt(), SiteChannel::kStateError);

    SiteSession trusting;
    QVERIFY(trusting.addCaFile(ca));
    SiteChannel channel(&trusting, 10000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(tls.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(channel.readAll(), QStringLiteral("secure"));
}

QTEST_GUILESS_MAIN(ChannelTest)
#include "test_channel.moc"
