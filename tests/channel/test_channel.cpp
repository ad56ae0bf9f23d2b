/*
 * Qt tests for SiteChannel, the blocking helpers fetchBytes, fetchToFile and openUrl, and the
 * cookies and trusted authorities of SiteSession, run against three kinds of server: the simulated
 * service with faults set per path, RawServer and TlsRawServer for replies scripted byte by byte,
 * and loopback listeners whose accept queue is kept full to stall or stop connection set-up. init
 * gives each test a fresh service, a fresh session and a cleared closing flag, and cleanup drops
 * the session and then the service. A typical test starts a request, waits in waitIdle or a
 * blocking call, and then checks four things: the state sent by stateChanged, the decoded reply,
 * the error text or recorded messages, and what the server recorded of the request.
 */
#include "channel/ProgramClosing.h"
#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "messages/Messages.h"
#include "sim/SimService.h"
#include "support/SimRecords.h"

#include "CompressedBytes.h"
#include "RawServer.h"
#include "TlsRawServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// The path of the ordinary test requests. Tests set a SimFault on it to choose the status, body,
// delay or breakage that the simulated service answers with.
const QString kPath = QStringLiteral("/otsweb/test/reply");
// The captcha path. With no fault set, the simulated service answers it with a JPEG, which tests
// recognise by its first two bytes, and the first such answer opens a session, as
// cookieOfWarmUpTravelsEverywhere checks. Tests append a query such as ?rand=lrand where they need
// one.
const QString kCaptcha = QStringLiteral("/otsweb/passCodeAction.do");

// Gives the GBK bytes of a text, which is how the channel is expected to send a post body and the
// non-ASCII part of an address. Tests compare these bytes with what the service received.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Returns the file's bytes, or an empty array when the file cannot be opened. A missing file
// therefore compares equal to an empty expected result, which is how compressedReplies checks that
// a failed download left no file.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 3000 bytes of UTF-8 in which the three bytes of "中" stand at 1023, 1024 and 1025.
QByteArray replyWithCharacterAcross1024() {
    // The 1023 'a' bytes place the three UTF-8 bytes of the character at offsets 1023 to 1025, so
    // a 1024-byte limit falls just after its first byte. The rest is padded with 'b': 3000 - 1026
    // = 1974 bytes.
    QByteArray bytes(1023, 'a');
    bytes += QStringLiteral("中").toUtf8();
    bytes += QByteArray(3000 - bytes.size(), 'b');
    return bytes;
}

// A listener whose accept queue is full when the client connects: the kernel drops the client's
// SYN, and its retry comes about a second later, as on a lossy line. The queue is freed meanwhile,
// so the retry gets through; each accepted connection gets one reply.
class SlowSetUpListener {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, listens with a backlog of 0,
    // and reads the real port back with getsockname. If any of these steps fails it returns early,
    // m_port stays 0, and the test stops at its port() != 0 check.
    explicit SlowSetUpListener(QByteArray reply) : m_reply(std::move(reply)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The port is set here and cleared again below if the queue could not be filled, so a
        // nonzero port means the stall is in place.
        m_port = ntohs(address.sin_port);
        // One connection parked in the queue fills it (a backlog of 0 holds one).
        m_parked = ::socket(AF_INET, SOCK_STREAM, 0);
        // The parked connect is meant to take the single queue slot. If it fails, the listener
        // cannot stall anyone, so the port is reported as 0.
        if (::connect(m_parked, reinterpret_cast<sockaddr*>(&address), length) != 0)
            m_port = 0;
        // The serving thread starts only after the queue is full, so the client's first SYN finds
        // no room.
        m_server = std::thread([this] { serve(); });
    }
    // Raises the stop flag and joins the thread before closing the sockets, so serve never polls
    // or accepts on a closed descriptor. The join waits for at most one 50 ms poll, or for the 300
    // ms sleep at the start of serve.
    ~SlowSetUpListener() {
        m_stop = true;
        m_server.join();
        ::close(m_parked);
        ::close(m_fd);
    }
    // 0 when set-up failed. Tests check this before relying on the stall.
    quint16 port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    // Keeps the queue full for 300 ms so the client's first SYN is dropped. It then accepts the
    // parked connection and closes it at once, which frees the slot for the SYN's retry. After
    // that, each accepted connection is read up to the end of its head, answered with the one
    // reply, and closed.
    void serve() {
        // The client's first SYN meets the full queue; then the queue is freed for its retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(::accept(m_fd, nullptr, nullptr));
        // The 50 ms poll time-out bounds how long the thread takes to notice m_stop after the
        // destructor sets it.
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // Only the head is read, up to its blank line. Any body sent after it stays unread,
            // and the reply is written regardless.
            const int connection = ::accept(m_fd, nullptr, nullptr);
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                // A read of 0 (the client closed) or -1 (an error) ends the loop, and the reply is
                // still written before the socket is closed.
                const ssize_t n = ::read(connection, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            ::write(connection, m_reply.constData(), size_t(m_reply.size()));
            ::close(connection);
        }
    }

    // Written unchanged to each accepted connection, so it must be a whole HTTP reply with its own
    // framing.
    QByteArray m_reply;
    // The listening socket, with a backlog of 0.
    int m_fd = -1;
    // A client socket connected to the listener only to occupy its queue slot. Nothing ever reads
    // from it, and it is closed in the destructor.
    int m_parked = -1;
    // Left at 0 unless bind, listen, getsockname and the parked connect all succeeded.
    quint16 m_port = 0;
    // Set by the destructor and read by the serving thread between polls.
    std::atomic<bool> m_stop{false};
    // Runs serve and is joined by the destructor.
    std::thread m_server;
};

// A listener whose accept queue stays full: the kernel drops every client's SYN, and the client's
// connection never stands, as behind a network that answers nothing.
class FullQueueListener {
public:
    // Builds the same listener as SlowSetUpListener but starts no thread and never accepts, so the
    // parked connection holds the one queue slot for the listener's whole life. Every later SYN is
    // dropped, and a client's connect never completes.
    FullQueueListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // One connection parked in the queue fills it (a backlog of 0 holds one); none is ever accepted.
        m_parked = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is published only after the slot is taken, so a nonzero port() means
        // connections here will stall.
        if (::connect(m_parked, reinterpret_cast<sockaddr*>(&address), length) == 0)
            m_port = ntohs(address.sin_port);
    }
    // Nothing else holds these descriptors. Closing the parked client frees the queue slot, and
    // closing the listener releases the port.
    ~FullQueueListener() {
        ::close(m_parked);
        ::close(m_fd);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    int m_parked = -1;
    // Left at 0 unless the queue was filled. silenceLimit checks it before using the listener.
    quint16 m_port = 0;
};

} // namespace

// Lets QTest data columns and QFETCH carry RawServer::Answer values, and the line below does the
// same for TlsRawServer::End.
Q_DECLARE_METATYPE(RawServer::Answer)
Q_DECLARE_METATYPE(TlsRawServer::End)

class TestChannel : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, and before each data row of a data-driven one.
    void init();
    // Runs after each test function, and after each data row of a data-driven one.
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
    void closeAllEndsWaits();
    void fetchToFileServiceDown();
    void refusedCertificateToldPlainly();
    void fetchToFileTimeout();
    void fetchToFileReplacesWhole();
    void cookieOfWarmUpTravelsEverywhere();
    void lateReplyKeepsTheNewerSession();
    void httpsTrustedThroughCaOnly();

    void everyStatusIsAReply_data();
    void everyStatusIsAReply();
    void certificateNameCheckedAsBrowsersDo_data();
    void certificateNameCheckedAsBrowsersDo();
    void silenceLimit_data();
    void silenceLimit();
    void unknownHostIsNamed_data();
    void unknownHostIsNamed();
    void transportFailures_data();
    void transportFailures();
    void requestHeadIsExactlyOurs();
    void addressBytesGoOutAsGiven();
    void slowConnectionSetUpIsWaitedFor_data();
    void slowConnectionSetUpIsWaitedFor();
    void blockingWaitsRunNoHandler_data();
    void blockingWaitsRunNoHandler();
    void replyThatArrivedIsNoTimeout();
    void closingEndsEveryWait();
    void closingRefusesNewRequests();
    void closingEndsBlockingWaits_data();
    void closingEndsBlockingWaits();
    void replyLimitReadsNoFurther();
    void endlessReplyFailsBounded();
    void compressedReplies_data();
    void compressedReplies();
    void timeoutsKeepTheirLength_data();
    void timeoutsKeepTheirLength();
    void staleKeptAliveConnectionIsReplacedOnce_data();
    void staleKeptAliveConnectionIsReplacedOnce();
    void sendOnceOnItsOwnConnection();
    void replyAddressAfterRedirect();
    void redirectPastTheHopLimitTold();
    void redirectFollowedWithItsCookie();
    void fetchToFileOnAFullDisk();
    void controlCharactersNeverReachARequest_data();
    void controlCharactersNeverReachARequest();
    void redirectToRawBytesKeepsThem_data();
    void redirectToRawBytesKeepsThem();
    void faultyFramingClosesTheConnection_data();
    void faultyFramingClosesTheConnection();
    void closeDelimitedBodyNeedsAnOrderlyEnd_data();
    void closeDelimitedBodyNeedsAnOrderlyEnd();
    void closeDelimitedBodyOverTls_data();
    void closeDelimitedBodyOverTls();

private:
    // An address on the simulated service. Callers pass kPath or kCaptcha with a query appended
    // when they need one.
    QString url(const QString& path = kPath) const { return m_sim->baseUrl() + path; }

    // Created once with the test object, so files left by one test are still there for later ones.
    // For that reason, tests remove or overwrite code.jpg before checking it.
    QTemporaryDir m_dir;
    // Replaced by init for every test, so faults and recorded requests never carry over.
    std::unique_ptr<SimService> m_sim;
    // A new session per test, so no cookie or added authority from an earlier test reaches the
    // next.
    std::unique_ptr<SiteSession> m_session;
};

void TestChannel::init() {
    // closingEndsBlockingWaits calls ProgramClosing::begin, and that state would otherwise remain
    // for the tests that follow. Resetting it here lets every test start with the program not
    // closing.
    ProgramClosing::reset();
    // Registers SimFault with Qt's meta-type system for the SimFault data column of
    // failuresReportError.
    qRegisterMetaType<SimFault>();
    QVERIFY(m_dir.isValid());
    m_sim = std::make_unique<SimService>();
    // A service that fails to start ends the test here, rather than in a confusing failure of its
    // first request.
    QVERIFY(m_sim->start());
    m_session = std::make_unique<SiteSession>();
}

void TestChannel::cleanup() {
    // The session is released before the service that served its requests.
    m_session.reset();
    m_sim.reset();
}

// Each malformed row expects a cut or stray byte sequence to become exactly one U+FFFD, with the
// bytes around it decoded unchanged.
void TestChannel::decodeUtf8Cases_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("chinese") << QStringLiteral("北京南").toUtf8() << QStringLiteral("北京南");
    // A three-byte sequence missing its last byte gives a single replacement character after the
    // 'a', not one per byte.
    QTest::newRow("cut sequence") << QByteArray("a\xE4\xB8") << QString(QStringLiteral("a") + QChar(0xFFFD));
    QTest::newRow("character cut after one byte") << QByteArray("\xE4") << QString(QChar(0xFFFD));
    // A four-byte sequence with only three of its bytes present also collapses to one U+FFFD.
    QTest::newRow("four-byte character cut after three")
        << QByteArray("x\xF0\x9F\x98") << QString(QStringLiteral("x") + QChar(0xFFFD));
    // The same sequence made whole decodes to one character beyond the basic plane, which takes
    // two UTF-16 units in the QString.
    QTest::newRow("whole four-byte character") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUcs4(U"\U0001F600");
    // A continuation byte with no lead byte before it becomes U+FFFD, and the 'z' after it is
    // kept.
    QTest::newRow("stray continuation byte") << QByteArray("\x80z") << QString(QChar(0xFFFD) + QStringLiteral("z"));
}

// Calls decodeUtf8 directly, with no channel or server involved.
void TestChannel::decodeUtf8Cases() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeUtf8(bytes), text);
}

// readAll must decode the whole reply as one piece, so the character spanning offsets 1023 to 1025
// comes out whole. Decoding 1024-byte pieces separately would split it into replacement
// characters.
void TestChannel::readAllKeepsCharacterAcrossChunks() {
    const QByteArray reply = replyWithCharacterAcross1024();
    // canned makes the service answer kPath with this status, body and content type.
    m_sim->setFault(kPath, SimFault::canned(200, reply, "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    const QString text = channel.readAll();
    QCOMPARE(text, QString::fromUtf8(reply));
    QVERIFY(text.contains(QStringLiteral("中")));
    QCOMPARE(channel.readAll(), QString()); // what is read is consumed
}

void TestChannel::readChunkCutsCharacterAtLimit() {
    m_sim->setFault(kPath, SimFault::canned(200, replyWithCharacterAcross1024(), "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    // readChunk(1024) takes exactly 1024 bytes: the 1023 'a' bytes and the character's first byte.
    // That lone byte decodes to U+FFFD, and the character is not completed from the bytes beyond
    // the limit.
    const QString text = channel.readChunk(1024);
    QCOMPARE(text, QString(1023, u'a') + QChar(0xFFFD));
}

// Checks that a read limit leaves the rest of a reply unread, and that a new request throws that
// rest away.
void TestChannel::readChunkLeavesRestUnread() {
    m_sim->setFault(kPath, SimFault::canned(200, QByteArray(5000, 'x'), "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.post(url(), QStringLiteral("a=1")));
    channel.waitIdle();
    // The 5000-byte body fits in one 10240-byte read. The QString size equals the byte count here
    // because the body is ASCII.
    QCOMPARE(channel.readChunk(10240).size(), 5000);

    // The next request drops whatever was left of the previous reply.
    m_sim->setFault(kPath, SimFault::canned(200, QByteArray("second"), "text/plain"));
    // The second get comes after only 3 of the 6 bytes of the reply were read. Its reply must
    // start afresh, rather than giving the leftover "ond".
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(channel.readChunk(3), QStringLiteral("sec"));
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(channel.readAll(), QStringLiteral("second"));
}

void TestChannel::postSendsFormHeadersAndGbkBody() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    // The body has a non-ASCII name, a space, an existing escape %41 and a '#'. All of them must
    // reach the service as the GBK bytes of the text, with nothing percent-encoded, decoded or cut
    // off at the '#'.
    const QString body = QStringLiteral("user=张三&pass=a b&x=%41#");
    QVERIFY(channel.post(url(), body));
    channel.waitIdle();
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QStringLiteral("POST"));
    QCOMPARE(requests[0].body, gbk(body)); // unchanged bytes: no encoding of our own
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Compared in lower case because the exact spelling is checked in requestHeadIsExactlyOurs,
    // where it goes out as Keep-Alive.
    QCOMPARE(requests[0].header("Connection").toLower(), QByteArray("keep-alive"));
}

// The form headers belong to posts only. A get sends neither a body nor a Content-Type.
void TestChannel::getSendsNoBodyAndNoFormHeaders() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QStringLiteral("GET"));
    QVERIFY(requests[0].body.isEmpty());
    // header() returns an empty array for a header the request did not carry.
    QVERIFY(requests[0].header("Content-Type").isEmpty());
}

void TestChannel::addressLeavesAsGbk() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    // The query mixes raw Chinese text with escapes the caller already made (%23, %3A). Only the
    // raw characters may be encoded, and the escapes must go out exactly as given.
    QVERIFY(channel.get(url(kPath + QStringLiteral("?name=北京&trainClass=Z%23&t=00%3A00--24%3A00"))));
    channel.waitIdle();
    QCOMPARE(m_sim->requests().size(), 1);
    // GBK bytes of 北京 (B1 B1 BE A9), percent-encoded on the request line; the caller's escapes unchanged.
    QCOMPARE(m_sim->requests()[0].query, QByteArray("name=%B1%B1%BE%A9&trainClass=Z%23&t=00%3A00--24%3A00"));
}

void TestChannel::secondRequestRefusedWhileExecuting() {
    // delay(500) holds the reply back, so the channel is still executing while the second post and
    // the get are tried.
    m_sim->setFault(kPath, SimFault::delay(500));
    SiteChannel channel(m_session.get());
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.post(url(), QStringLiteral("first=1")));
    QVERIFY(channel.isExecuting());
    // Both refused calls return false, send nothing, and emit nothing.
    QVERIFY(!channel.post(url(), QStringLiteral("second=2")));
    QVERIFY(!channel.get(url()));
    channel.waitIdle();
    QVERIFY(!channel.isExecuting());
    // The single report belongs to the first post. The refused calls added none.
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].body, QByteArray("first=1"));
}

// noAnswer accepts the request but sends nothing back. Only the channel's 300 ms time-out can end
// the wait, and afterwards both read calls give empty text.
void TestChannel::timeoutReportsErrorAndEndsWait() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    // The second constructor argument is the time-out in milliseconds, as timeoutsKeepTheirLength
    // shows by timing it.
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

// Each fault breaks the exchange below HTTP: the connection closes, bytes come that are not HTTP,
// or the reply stops short.
void TestChannel::failuresReportError_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::newRow("connection closed") << SimFault::closeConnection();
    QTest::newRow("garbage") << SimFault::garbage();
    QTest::newRow("truncated") << SimFault::truncated();
}

void TestChannel::failuresReportError() {
    QFETCH(SimFault, fault);
    m_sim->setFault(kPath, fault);
    // The 5000 ms time-out is far longer than any of these faults take, so the error must come
    // from the fault itself, not from the time-out.
    SiteChannel channel(m_session.get(), 5000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    QCOMPARE(channel.readAll(), QString());
}

// An HTTP error status with a body is still a complete reply. Whether it means failure is left to
// whoever reads it.
void TestChannel::errorStatusIsACompleteReply_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("404") << 404 << QStringLiteral("<html>找不到页面</html>").toUtf8();
    QTest::newRow("500") << 500 << QStringLiteral("<html>系统忙</html>").toUtf8();
}

void TestChannel::errorStatusIsACompleteReply() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_sim->setFault(kPath, SimFault::canned(status, body, "text/html;charset=UTF-8"));
    SiteChannel channel(m_session.get());
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.post(url(), QStringLiteral("a=1")));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    // httpStatus gives the service's status as it came, and the body is readable in full.
    QCOMPARE(channel.httpStatus(), status);
    QCOMPARE(channel.readAll(), QString::fromUtf8(body));
}

void TestChannel::listenerMayStartNextRequest() {
    // A listener that answers a failure with a new post on the same channel, as the login does.
    m_sim->setFault(kPath, SimFault::closeConnection());
    SiteChannel channel(m_session.get(), 5000);
    QList<int> states;
    // The handler starts a second post while the channel is still reporting the first one. post
    // must accept it, so by the time the channel emits, it no longer counts as executing.
    connect(&channel, &SiteChannel::stateChanged, this, [&](int state) {
        states.append(state);
        if (state == SiteChannel::kStateError) {
            // With the fault cleared, the second post gets the service's normal answer.
            m_sim->clearFault(kPath);
            QVERIFY(channel.post(url(), QStringLiteral("second=1")));
        }
    });
    QVERIFY(channel.post(url(), QStringLiteral("first=1")));
    // Nothing waits on the second post, so QTRY_COMPARE runs the event loop until its report
    // arrives.
    QTRY_COMPARE(states.size(), 2);
    QCOMPARE(states, (QList<int>{SiteChannel::kStateError, SiteChannel::kStateComplete}));
    QCOMPARE(m_sim->requests().last().body, QByteArray("second=1"));
    QVERIFY(!channel.isExecuting());
}

void TestChannel::replyLimitCompletesEarly() {
    const QByteArray big = QByteArray(1024, 'y') + QByteArray(4 * 1024 * 1024, 'z');
    m_sim->setFault(kPath, SimFault::canned(200, big, "text/plain"));
    // The third argument is a read limit. With 1024, the channel reports complete after the first
    // 1024 bytes of the 4 MiB + 1 KiB body, and the 60 s time-out leaves only the limit to end the
    // request early.
    SiteChannel channel(m_session.get(), 60000, 1024);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    // Only the 'y' bytes are returned, never a 'z' from beyond the limit.
    QCOMPARE(channel.readChunk(1024), QString(1024, u'y'));
}

void TestChannel::openUrlBlocksAndReturnsReply() {
    m_sim->setFault(kPath, SimFault::canned(200, "passenger page", "text/html"));
    SiteChannel channel(m_session.get());
    bool ok = false;
    // openUrl blocks until the reply is in and returns its raw bytes, setting *ok. No waitIdle is
    // needed before it returns.
    QCOMPARE(channel.openUrl(url(), &ok), QByteArray("passenger page"));
    QVERIFY(ok);
    QVERIFY(!channel.isExecuting());
    channel.waitIdle(); // returns at once
}

void TestChannel::openUrlFailure() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    SiteChannel channel(m_session.get(), 300);
    // ok starts true so the test can see openUrl set it to false on failure.
    bool ok = true;
    QVERIFY(channel.openUrl(url(), &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(!channel.errorString().isEmpty());
    QVERIFY(!channel.isExecuting());
}

void TestChannel::closeAllEndsWaits() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    SiteChannel channel(m_session.get());
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(url()));
    // closeAll is static and reaches this channel. 100 ms into the wait it makes waitIdle return
    // with kStateError instead of waiting for a reply that never comes.
    QTimer::singleShot(100, this, [] { SiteChannel::closeAll(); });
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
}

void TestChannel::fetchToFileServiceDown() {
    const QString path = m_dir.filePath(QStringLiteral("code.jpg"));
    QFile old(path);
    // An earlier captcha is laid down so the test can see that a failed download leaves it as it
    // was.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier captcha");
    old.close();
    const QString address = url(kCaptcha + QStringLiteral("?rand=lrand"));
    m_sim->stop(); // nothing listens on the port any more

    // MessageRecorder collects the messages shown while it exists. One is expected here: under the
    // error title, which ends in a blank, and with the information icon.
    MessageRecorder recorder;
    // Nothing listens on the port, so the connection is refused well before the 5000 ms time-out.
    QVERIFY(!fetchToFile(m_session.get(), address, path, 5000));
    QCOMPARE(recorder.messages().size(), 1);
    QCOMPARE(recorder.messages()[0].title, QStringLiteral("错误 "));
    QCOMPARE(recorder.messages()[0].icon, MessageIcon::Information);
    QVERIFY(!recorder.messages()[0].text.isEmpty());
    // The earlier file is untouched after the failure.
    QCOMPARE(fileBytes(path), QByteArray("earlier captcha"));
}

// A certificate that no trusted authority issued: said in words the user can act on, the TLS
// layer's own words after them, the `ca` setting named, under the warning icon.
void TestChannel::refusedCertificateToldPlainly() {
    // makeTestCertificates writes a CA, a certificate it signed, and that certificate's key. This
    // session is not given the CA, so it does not trust the certificate.
    QString ca, cert, key, error;
    QVERIFY2(SimService::makeTestCertificates(m_dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
             qPrintable(error));
    SimService tls;
    QVERIFY(tls.start(0, SimTls{cert, key}));
    MessageRecorder recorder;
    // fetchBytes returns empty on failure and reports the failure through one shown message.
    QVERIFY(fetchBytes(m_session.get(), tls.baseUrl() + kCaptcha + QStringLiteral("?rand=lrand"), 10000).isEmpty());
    QCOMPARE(recorder.messages().size(), 1);
    const Message shown = recorder.messages()[0];
    QCOMPARE(shown.title, QStringLiteral("错误 "));
    QCOMPARE(shown.icon, MessageIcon::Warning);
    QVERIFY2(shown.text.startsWith(QStringLiteral("安全连接失败：证书的签发机构不受信任（")), qPrintable(shown.text));
    QVERIFY2(shown.text.contains(QStringLiteral("ca=")), qPrintable(shown.text));
    // The service recorded no request, because the handshake failed before any HTTP was sent.
    QVERIFY(tls.requests().isEmpty());
}

void TestChannel::fetchToFileTimeout() {
    m_sim->setFault(kCaptcha, SimFault::noAnswer());
    const QString path = m_dir.filePath(QStringLiteral("code.jpg"));
    // Removed first, since m_dir outlives each test and code.jpg may be left over from an earlier
    // one.
    QFile::remove(path);
    MessageRecorder recorder;
    QVERIFY(!fetchToFile(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), path, 300));
    // Reported like any failed download: the failure's description under "错误 ", information icon.
    QCOMPARE(recorder.messages().size(), 1);
    QCOMPARE(recorder.messages()[0].title, QStringLiteral("错误 "));
    QCOMPARE(recorder.messages()[0].icon, MessageIcon::Information);
    QVERIFY(recorder.messages()[0].text.contains(QStringLiteral("超时")));
    // With no earlier file present, a timed-out download creates none.
    QVERIFY(!QFile::exists(path));
}

void TestChannel::fetchToFileReplacesWhole() {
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

    // A 4-byte reply over the larger JPEG.
    m_sim->setFault(kCaptcha, SimFault::canned(200, "tiny", "image/jpeg"));
    QVERIFY(fetchToFile(m_session.get(), address, path));
    // The file holds exactly the 4 new bytes, with no tail of the old image, so the download
    // replaces the file rather than writing over its start.
    QCOMPARE(fileBytes(path), QByteArray("tiny"));
    QVERIFY(recorder.messages().isEmpty());
}

void TestChannel::cookieOfWarmUpTravelsEverywhere() {
    MessageRecorder recorder;
    // The warm-up opens the session; the login post and a later download carry its cookie.
    SiteChannel warmUp(m_session.get());
    bool ok = false;
    warmUp.openUrl(url(kCaptcha + QStringLiteral("?rand=lrand&0.8546229439198434")), &ok);
    QVERIFY(ok);
    QCOMPARE(m_sim->requests().size(), 1);
    // The warm-up goes out with no session. lastSessionId then gives the one the service opened in
    // its reply.
    QVERIFY(m_sim->requests()[0].sessionId.isEmpty());
    const QString session = m_sim->lastSessionId();
    QVERIFY(!session.isEmpty());

    SiteChannel login(m_session.get());
    QVERIFY(login.post(url(QStringLiteral("/otsweb/loginAction.do?method=login")), QStringLiteral("a=1")));
    login.waitIdle();
    QVERIFY(fetchToFile(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")),
                        m_dir.filePath(QStringLiteral("code.jpg"))));

    const QList<SimRequest> requests = m_sim->requests();
    // Requests 1 and 2, the login post and the download, carry that same session. They travel
    // through another channel and through fetchToFile, but both share m_session.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[1].sessionId, session);
    QCOMPARE(requests[2].sessionId, session);
}

// A reply to a request sent before the session changed does not put its own session back: after
// a restart every query of a tick opens a session, and one answered late (after the user has
// logged in on another) must not replace the logged-in one. A reply to a request that went with
// the jar's own cookie still replaces it, as the service's new session after a restart does.
void TestChannel::lateReplyKeepsTheNewerSession() {
    const QString lateCaptcha = kCaptcha + QStringLiteral("?rand=randp");
    // This captcha request is held for 800 ms, long enough for the fetch below to open a newer
    // session first.
    m_sim->setFault(lateCaptcha, SimFault::delay(800));
    SiteChannel late(m_session.get(), 5000);
    QVERIFY(late.get(url(lateCaptcha)));
    QTRY_COMPARE(m_sim->requests().size(), 1); // the late one is at the service, without a cookie

    QVERIFY(!fetchBytes(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), 5000).isEmpty());
    // sessionIdOf reads the session cookie currently in the jar.
    const QString newer = sessionIdOf(*m_session);
    QVERIFY(!newer.isEmpty());
    late.waitIdle();
    QVERIFY(!late.readAll().isEmpty());
    QCOMPARE(m_sim->sessionIds().size(), 2); // the late reply did bring a session of its own
    QCOMPARE(sessionIdOf(*m_session), newer);
    QVERIFY(!fetchBytes(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), 5000).isEmpty());
    QCOMPARE(m_sim->requests().last().sessionId, newer);

    // After forgetSessions, the service no longer knows the jar's session. A request that went
    // with the jar's own cookie gets a new one back, and that one does replace the jar's.
    m_sim->forgetSessions();
    QVERIFY(!fetchBytes(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), 5000).isEmpty());
    const QString renewed = sessionIdOf(*m_session);
    // The renewed session differs from the one before and is one the service opened.
    QVERIFY(renewed != newer);
    QVERIFY(m_sim->sessionIds().contains(renewed));
}

void TestChannel::httpsTrustedThroughCaOnly() {
    QString ca, cert, key, error;
    QVERIFY2(SimService::makeTestCertificates(m_dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
             qPrintable(error));
    SimService tls;
    QVERIFY(tls.start(0, SimTls{cert, key}));
    QVERIFY(tls.baseUrl().startsWith(QStringLiteral("https://")));
    tls.setFault(kPath, SimFault::canned(200, "secure", "text/plain"));

    // m_session was given no CA, so the test certificate is refused.
    SiteChannel untrusting(m_session.get(), 10000);
    QSignalSpy refused(&untrusting, &SiteChannel::stateChanged);
    QVERIFY(untrusting.get(tls.baseUrl() + kPath));
    untrusting.waitIdle();
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0][0].toInt(), SiteChannel::kStateError);

    SiteSession trusting;
    // A separate session with the test CA added accepts the same server and gets the body.
    QVERIFY(trusting.addCaFile(ca));
    SiteChannel channel(&trusting, 10000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(tls.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(channel.readAll(), QStringLiteral("secure"));
}

// Every reply that carries an HTTP status is a reply: complete, its body readable, on a channel
// and through fetchBytes alike. Only failures below HTTP fail.
void TestChannel::everyStatusIsAReply_data() {
    QTest::addColumn<int>("status");
    // The list includes 204 with an empty body, and 401 and 407, which ask for credentials. Every
    // one of them must end as a complete reply.
    for (const int status : {200, 204, 400, 401, 403, 404, 407, 418, 500, 502, 503})
        QTest::addRow("%d", status) << status;
}

void TestChannel::everyStatusIsAReply() {
    QFETCH(int, status);
    // 204 gets no body. The other statuses carry a small page that contains the status number.
    const QByteArray body = status == 204 ? QByteArray() : QStringLiteral("<html>状态%1</html>").arg(status).toUtf8();
    // RawServer answers every request with this same reply, framed by Content-Length.
    RawServer server([&](int, int, const QByteArray&) { return RawServer::Answer{RawServer::reply(status, body)}; });
    SiteChannel channel(m_session.get(), 5000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.post(server.baseUrl() + QStringLiteral("/otsweb/loginAction.do?method=login"), "a=1"));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(channel.httpStatus(), status);
    QCOMPARE(channel.readAll(), QString::fromUtf8(body));

    // A captcha served with that status is the new picture.
    MessageRecorder recorder;
    // The same server answers the captcha path with that status too. fetchBytes returns the body
    // and shows no message.
    QCOMPARE(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha), body);
    QVERIFY(recorder.messages().isEmpty());
}

// Where a certificate lists subject alternative names, they alone name the service, as in browsers
// (and the site browser window): a common name that matches does not stand in for them. A
// certificate without alternative names is judged by its common name, as before.
void TestChannel::certificateNameCheckedAsBrowsersDo_data() {
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QStringList>("alternativeNames");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("blocking");
    QTest::addColumn<bool>("accepted");
    // Alternative names are given with a type prefix, DNS: or IP:, as makeTestCertificates takes
    // them.
    const QStringList other{QStringLiteral("DNS:other.example")};
    const QStringList ours{QStringLiteral("DNS:localhost")};
    QTest::newRow("alternative name matches, common name does not")
        << "other.example" << ours << "localhost" << false << true;
    QTest::newRow("alternative name matches, blocking request")
        << "other.example" << ours << "localhost" << true << true;
    QTest::newRow("common name matches, alternative names do not")
        << "localhost" << other << "localhost" << false << false;
    QTest::newRow("common name matches only, blocking request") << "localhost" << other << "localhost" << true << false;
    // An IP entry does not match the host name localhost. Its presence still makes the list exist,
    // so the matching common name is not consulted and the handshake fails.
    QTest::newRow("common name matches, only an address as alternative name")
        << "localhost" << QStringList{QStringLiteral("IP:127.0.0.1")} << "localhost" << false << false;
    // Connecting by address matches an IP entry in the alternative names.
    QTest::newRow("address in the alternative names")
        << "other.example" << QStringList{QStringLiteral("IP:127.0.0.1")} << "127.0.0.1" << false << true;
    // An address placed only in the common name is not looked at once alternative names exist.
    QTest::newRow("address only as common name, alternative names without it")
        << "127.0.0.1" << other << "127.0.0.1" << false << false;
    QTest::newRow("no alternative names, common name matches")
        << "localhost" << QStringList() << "localhost" << false << true;
    QTest::newRow("no alternative names, common name does not match")
        << "other.example" << QStringList() << "localhost" << false << false;
}

void TestChannel::certificateNameCheckedAsBrowsersDo() {
    QFETCH(QString, commonName);
    QFETCH(QStringList, alternativeNames);
    QFETCH(QString, host);
    QFETCH(bool, blocking);
    QFETCH(bool, accepted);
    SimTls tls;
    QString ca, error;
    QVERIFY2(SimService::makeTestCertificates(m_dir.filePath(QStringLiteral("names")), commonName, alternativeNames,
                                              &ca, &tls.certFile, &tls.keyFile, &error),
             qPrintable(error));
    SimService sim;
    QVERIFY(sim.start(0, tls));
    sim.setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    // The CA is trusted, so only the name check can refuse the certificate.
    QVERIFY(m_session->addCaFile(ca));
    const QString address = QStringLiteral("https://%1:%2").arg(host).arg(sim.port()) + kPath;

    QString told;
    if (blocking) {
        MessageRecorder recorder;
        const QByteArray bytes = fetchBytes(m_session.get(), address, 10000);
        QCOMPARE(bytes, accepted ? QByteArray("ok") : QByteArray());
        if (!accepted) {
            QCOMPARE(recorder.messages().size(), 1);
            QCOMPARE(recorder.messages()[0].icon, MessageIcon::Warning);
            told = recorder.messages()[0].text;
        }
    } else {
        SiteChannel channel(m_session.get(), 10000);
        QVERIFY(channel.get(address));
        channel.waitIdle();
        // A refused handshake leaves httpStatus at 0 and no text to read.
        QCOMPARE(channel.httpStatus(), accepted ? 200 : 0);
        QCOMPARE(channel.readAll(), accepted ? QStringLiteral("ok") : QString());
        told = channel.errorString();
    }
    if (!accepted)
        QVERIFY2(told.contains(QStringLiteral("证书与服务器的名称不符")), qPrintable(told));
    // A refused name means no request reached the service. An accepted one means exactly one did.
    QCOMPARE(sim.requests().size(), accepted ? 1 : 0);
}

// A request given a silence limit gives up then when nothing at all has come back (no connection),
// saying so; once its connection stands it waits its whole time-out, for a slow reply as for none.
void TestChannel::silenceLimit_data() {
    QTest::addColumn<QString>("service"); // "silent network", "slow reply", "no reply"
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("notBeforeMs");
    // In the first row the full-queue listener never completes the connection, so the 500 ms
    // silence limit fires long before the 20 s time-out. In the second, the reply comes after 1.5
    // s on a standing connection and is waited for past the limit. In the third, the 2 s time-out,
    // not the silence limit, ends the wait.
    QTest::newRow("no connection") << "silent network" << 20000 << false << QStringLiteral("没有任何回复") << 500;
    QTest::newRow("connected, reply after 1.5 s") << "slow reply" << 20000 << true << QString() << 1500;
    QTest::newRow("connected, no reply") << "no reply" << 2000 << false << QStringLiteral("操作超时") << 2000;
}

void TestChannel::silenceLimit() {
    QFETCH(QString, service);
    QFETCH(int, timeoutMs);
    QFETCH(bool, complete);
    QFETCH(QString, told);
    QFETCH(int, notBeforeMs);
    // Constructed in every row but used only by the silent network row. Its port is still checked
    // so that row cannot pass by accident.
    FullQueueListener silent;
    QVERIFY(silent.port() != 0);
    const QString captcha = kCaptcha + QStringLiteral("?rand=lrand");
    QString address = url(captcha);
    if (service == QLatin1String("silent network"))
        address = silent.baseUrl() + captcha;
    else if (service == QLatin1String("slow reply"))
        m_sim->setFault(kCaptcha, SimFault::delay(1500));
    else
        m_sim->setFault(kCaptcha, SimFault::noAnswer());
    SiteChannel channel(m_session.get(), timeoutMs);
    channel.setSilenceLimit(500);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(channel.get(address));
    channel.waitIdle();
    const qint64 took = clock.elapsed();
    QCOMPARE(channel.httpStatus(), complete ? 200 : 0);
    QCOMPARE(channel.timedOut(), !complete);
    // The accepted window runs from 50 ms before the expected moment to 3 s after it. For example,
    // the no-reply row must take 1950 to 4999 ms.
    QVERIFY2(took >= notBeforeMs - 50 && took < notBeforeMs + 3000, qPrintable(QString::number(took)));
    if (!complete)
        QVERIFY2(channel.errorString().contains(told), qPrintable(channel.errorString()));
    // For the silent network row, the message must also say the connection was not set up and name
    // the address.
    if (service == QLatin1String("silent network"))
        QVERIFY2(channel.errorString().contains(QStringLiteral("连接未能建立")) &&
                     channel.errorString().contains(QStringLiteral("127.0.0.1")),
                 qPrintable(channel.errorString()));
}

// A service whose name cannot be found is named in the message, over https as over http.
void TestChannel::unknownHostIsNamed_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("blocking");
    QTest::newRow("http, channel") << QStringLiteral("http") << false;
    QTest::newRow("http, blocking request") << QStringLiteral("http") << true;
    QTest::newRow("https, channel") << QStringLiteral("https") << false;
    QTest::newRow("https, blocking request") << QStringLiteral("https") << true;
}

void TestChannel::unknownHostIsNamed() {
    QFETCH(QString, scheme);
    QFETCH(bool, blocking);
    // A name under .invalid never resolves, so the failure always happens at name lookup.
    const QString host = QStringLiteral("no-such-ticket-host.invalid");
    // Port 8443 is used for http as well. The lookup fails before the port or the scheme matter.
    const QString address = scheme + QStringLiteral("://") + host + QStringLiteral(":8443") + kPath;
    // The expected text is a fixed prefix followed by the host, and it is compared whole on both
    // paths.
    const QString expected = QStringLiteral("找不到服务器：") + host;
    if (blocking) {
        MessageRecorder recorder;
        QVERIFY(fetchBytes(m_session.get(), address, 10000).isEmpty());
        QCOMPARE(recorder.messages().size(), 1);
        QCOMPARE(recorder.messages()[0].text, expected);
    } else {
        SiteChannel channel(m_session.get(), 10000);
        QVERIFY(channel.get(address));
        channel.waitIdle();
        QCOMPARE(channel.errorString(), expected);
    }
}

void TestChannel::transportFailures_data() {
    QTest::addColumn<RawServer::Answer>("answer");
    // The Answer fields are set by position as bytes, close, reset. So {{}, true} closes with
    // nothing sent, and {{}, false, true} resets with nothing sent.
    QTest::newRow("closed before any byte") << RawServer::Answer{{}, true};
    QTest::newRow("reset before any byte") << RawServer::Answer{{}, false, true};
    QTest::newRow("bytes that are no HTTP") << RawServer::Answer{"\x00\x01garbage\r\n\r\n", true};
    // The head announces 100 bytes but only 4 are sent before the close, leaving the body 96 bytes
    // short.
    QTest::newRow("body cut short") << RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", true};
    QTest::newRow("reset in the body") << RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", false,
                                                            true};
}

void TestChannel::transportFailures() {
    QFETCH(RawServer::Answer, answer);
    RawServer server([&](int, int, const QByteArray&) { return answer; });
    SiteChannel channel(m_session.get(), 5000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    QCOMPARE(channel.readAll(), QString());
    QVERIFY(!channel.errorString().isEmpty());
    // None of these ends by time-out: the breakage comes long before the 5 s limit.
    QVERIFY(!channel.timedOut());

    MessageRecorder recorder;
    // The blocking path fails in the same way, returning empty and showing one message.
    QVERIFY(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha, 5000).isEmpty());
    QCOMPARE(recorder.messages().size(), 1);
    QCOMPARE(recorder.messages()[0].title, QStringLiteral("错误 "));
}

// The header block of a post is the form header block more than that of a get, nothing else.
void TestChannel::requestHeadIsExactlyOurs() {
    RawServer server([](int, int, const QByteArray&) { return RawServer::Answer{RawServer::reply(200, "ok")}; });
    SiteChannel channel(m_session.get(), 5000);
    const QString address = server.baseUrl() + QStringLiteral("/otsweb/x.do?a=1");
    QVERIFY(channel.get(address));
    channel.waitIdle();
    QVERIFY(channel.post(address, QStringLiteral("b=北")));
    channel.waitIdle();
    const QList<QByteArray> raw = server.requests();
    QCOMPARE(raw.size(), 2);
    // Head lines are split on LF, so each keeps its trailing CR. That is why every expected line
    // below ends in \r.
    const auto headLines = [](const QByteArray& request) {
        return request.left(request.indexOf("\r\n\r\n")).split('\n');
    };
    const QList<QByteArray> get = headLines(raw[0]);
    const QList<QByteArray> post = headLines(raw[1]);
    QCOMPARE(get[0], QByteArray("GET /otsweb/x.do?a=1 HTTP/1.1\r"));
    QCOMPARE(post[0], QByteArray("POST /otsweb/x.do?a=1 HTTP/1.1\r"));
    // Removing each line of the get from the post's lines leaves exactly the post's extra headers.
    // A line the get had and the post lacks fails removeOne.
    QList<QByteArray> extra = post.mid(1);
    for (const QByteArray& line : get.mid(1))
        QVERIFY2(extra.removeOne(line), line.constData());
    // Content-Length is 4: "b=" plus the two GBK bytes of the character.
    QCOMPARE(extra, (QList<QByteArray>{"Content-Type: application/x-www-form-urlencoded\r", "Connection: Keep-Alive\r",
                                       "Content-Length: 4\r"}));
    // The two form lines come in their order, one after the other.
    QCOMPARE(post.indexOf("Connection: Keep-Alive\r"),
             post.indexOf("Content-Type: application/x-www-form-urlencoded\r") + 1);
    QVERIFY(raw[1].endsWith("\r\n\r\nb=\xB1\xB1"));
    // Nothing on the wire asks for HTTP/2 or an upgrade.
    QVERIFY(!raw[0].contains("HTTP/2") && !raw[0].toLower().contains("upgrade"));
}

void TestChannel::addressBytesGoOutAsGiven() {
    m_sim->setFault(kPath, SimFault::canned(200, "ok", "text/plain"));
    SiteChannel channel(m_session.get());
    // The query holds characters a URL parser might escape (|, {, ^, }), escapes already made, and
    // a bare ~. All of them must go out as given. Only the Chinese text and the space are encoded,
    // the space as %20 between the GBK bytes.
    QVERIFY(channel.get(url(kPath + QStringLiteral("?a=%41&b=|{^}&c=~%7E&d=北 京"))));
    channel.waitIdle();
    QCOMPARE(m_sim->requests().size(), 1);
    QCOMPARE(m_sim->requests()[0].query, QByteArray("a=%41&b=|{^}&c=~%7E&d=%B1%B1%20%BE%A9"));
}

// A connection that takes a second to be set up (a dropped SYN) is waited for, within the request's
// own time-out, by every kind of request: the blocking ones too.
void TestChannel::slowConnectionSetUpIsWaitedFor_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("openUrl") << 0;
    QTest::newRow("fetchBytes") << 1;
    QTest::newRow("channel get") << 2;
}

void TestChannel::slowConnectionSetUpIsWaitedFor() {
    QFETCH(int, kind);
    // Content-Length and Connection: close let the reply end cleanly after "hello" on every path.
    SlowSetUpListener listener("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    // 0 would mean the listener could not fill its queue, so there would be no stall to wait
    // through.
    QVERIFY(listener.port() != 0);
    const QString address = listener.baseUrl() + kPath;
    MessageRecorder recorder;
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    // The 10 s time-out is well beyond the roughly one second the retried SYN takes.
    SiteChannel channel(m_session.get(), 10000);
    if (kind == 0) {
        bool ok = false;
        reply = channel.openUrl(address, &ok);
        QVERIFY2(ok, qPrintable(channel.errorString()));
    } else if (kind == 1) {
        reply = fetchBytes(m_session.get(), address, 10000);
    } else {
        QVERIFY(channel.get(address));
        channel.waitIdle();
        // The reply is ASCII, so converting the text back to bytes gives the bytes sent.
        reply = channel.readAll().toUtf8();
    }
    QCOMPARE(reply, QByteArray("hello"));
    QVERIFY(recorder.messages().isEmpty());
    // The fixture did what it is for: the connection waited for the SYN's retry.
    QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
}

// While a blocking call waits, no handler of the client runs: no timer tick, no posted call, no
// other channel's report. What fell due runs after it returns, in order.
void TestChannel::blockingWaitsRunNoHandler_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("openUrl") << 0;
    QTest::newRow("fetchBytes") << 1;
}

void TestChannel::blockingWaitsRunNoHandler() {
    QFETCH(int, kind);
    // The blocking captcha request takes 400 ms. Over that time the 5 ms ticker would fall due
    // about 80 times, and the other channel's reply would arrive.
    m_sim->setFault(kCaptcha, SimFault::delay(400));
    m_sim->setFault(kPath, SimFault::canned(200, "other", "text/plain"));
    QStringList ran;
    QTimer ticker;
    ticker.setInterval(5);
    // "tick" is recorded once only, so the later order check concerns just the posted calls.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (!ran.contains(QStringLiteral("tick")))
            ran.append(QStringLiteral("tick"));
    });
    SiteChannel other(m_session.get());
    connect(&other, &SiteChannel::stateChanged, this, [&] { ran.append(QStringLiteral("report")); });
    // The other channel's get is in flight when the blocking call starts, and its report must wait
    // until that call returns.
    QVERIFY(other.get(url()));
    // Two queued calls posted before the blocking call. They must run after it returns, and in the
    // order they were posted.
    QMetaObject::invokeMethod(
        this, [&] { ran.append(QStringLiteral("posted 1")); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [&] { ran.append(QStringLiteral("posted 2")); }, Qt::QueuedConnection);
    ticker.start();

    SiteChannel channel(m_session.get());
    QByteArray reply;
    if (kind == 0)
        reply = channel.openUrl(url(kCaptcha + QStringLiteral("?rand=lrand")));
    else
        reply = fetchBytes(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")));
    QVERIFY(reply.startsWith("\xFF\xD8"));
    // The list is still empty, so nothing ran during the wait.
    QCOMPARE(ran, QStringList());

    // QTRY_VERIFY runs the event loop until the held-back report and tick have happened.
    QTRY_VERIFY(ran.contains(QStringLiteral("report")) && ran.contains(QStringLiteral("tick")));
    QVERIFY(ran.indexOf(QStringLiteral("posted 1")) < ran.indexOf(QStringLiteral("posted 2")));
}

// A reply that arrived within the time-out is a reply, however long a handler elsewhere would run.
void TestChannel::replyThatArrivedIsNoTimeout() {
    // The reply comes after 100 ms, well within the channel's 300 ms time-out.
    m_sim->setFault(kCaptcha, SimFault::delay(100));
    QTimer slow;
    slow.setInterval(1);
    // Each time this handler runs it blocks for 500 ms, longer than the whole time-out. The reply
    // that came within 100 ms must still count as a reply.
    connect(&slow, &QTimer::timeout, this, [] { QThread::msleep(500); });
    slow.start();
    SiteChannel channel(m_session.get(), 300);
    bool ok = false;
    const QByteArray reply = channel.openUrl(url(kCaptcha + QStringLiteral("?rand=lrand")), &ok);
    slow.stop();
    QVERIFY2(ok, qPrintable(channel.errorString()));
    QVERIFY(reply.startsWith("\xFF\xD8"));
}

// Closing during a wait: the wait returns, a listener that answers the failure with a new post is
// refused, and nothing more reaches the service.
void TestChannel::closingEndsEveryWait() {
    m_sim->setFault(kPath, SimFault::noAnswer());
    SiteChannel channel(m_session.get());
    int reposts = 0;
    // Starts true so the test can see post return false once closing has begun.
    bool repostStarted = true;
    connect(&channel, &SiteChannel::stateChanged, this, [&](int state) {
        if (state == SiteChannel::kStateError) {
            ++reposts;
            // Inside the error report, the handler posts again and waits. The post must be
            // refused, and its waitIdle must return at once.
            repostStarted = channel.post(url(), QStringLiteral("again=1"));
            channel.waitIdle();
        }
    });
    QVERIFY(channel.post(url(), QStringLiteral("first=1")));
    QTimer::singleShot(100, this, [] { SiteChannel::closeAll(); });
    QElapsedTimer clock;
    clock.start();
    channel.waitIdle();
    // The wait ends within 1000 ms, though the service never answers.
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(reposts, 1);
    QVERIFY(!repostStarted);
    QVERIFY(!channel.isExecuting());
    // Only the first post reached the service.
    QCOMPARE(m_sim->requests().size(), 1);
}

void TestChannel::closingRefusesNewRequests() {
    // closeAll, called before the channel exists, still refuses every request of a channel made
    // afterwards, on all the paths tried below.
    SiteChannel::closeAll();
    SiteChannel channel(m_session.get());
    MessageRecorder recorder;
    QVERIFY(!channel.get(url()));
    QVERIFY(!channel.post(url(), QStringLiteral("a=1")));
    bool ok = true;
    QVERIFY(channel.openUrl(url(), &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(!fetchToFile(m_session.get(), url(kCaptcha), m_dir.filePath(QStringLiteral("code.jpg"))));
    channel.waitIdle();
    // A refusal because of closing shows no message and sends nothing.
    QVERIFY(recorder.messages().isEmpty());
    QVERIFY(m_sim->requests().isEmpty());
}

// A blocking wait ends as soon as the program starts closing (here from another thread, as a
// signal handler would), not after its 60 s.
void TestChannel::closingEndsBlockingWaits_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("openUrl") << 0;
    QTest::newRow("fetchBytes") << 1;
    QTest::newRow("connection that never completes") << 2;
}

void TestChannel::closingEndsBlockingWaits() {
    QFETCH(int, kind);
    m_sim->setFault(kPath, SimFault::noAnswer());
    // An address that swallows the connection attempt: nothing answers at a blackhole address.
    RawServer silent(
        [](int, int, const QByteArray&) { return RawServer::Answer{{}, false, false, false, false, true}; });
    // Begins closing from a second thread after 200 ms, while the main thread is blocked inside
    // the call.
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ProgramClosing::begin();
    });
    MessageRecorder recorder;
    QElapsedTimer clock;
    clock.start();
    // Row 2 targets the RawServer above, whose Answer has silent set, so the request is taken and
    // nothing comes back.
    SiteChannel channel(m_session.get());
    if (kind == 0)
        QVERIFY(channel.openUrl(url()).isEmpty());
    else if (kind == 1)
        QVERIFY(fetchBytes(m_session.get(), url()).isEmpty());
    else
        QVERIFY(fetchBytes(m_session.get(), silent.baseUrl() + kPath).isEmpty());
    const qint64 elapsed = clock.elapsed();
    // Joined before the checks so the thread never outlives the test, even when a check fails.
    closer.join();
    // Each row must end within 1000 ms of starting, about 800 ms after closing began.
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    // A wait ended by closing shows no message.
    QVERIFY(recorder.messages().isEmpty());
}

// A channel that reads 1024 bytes takes no more: the request is complete while the service is
// still sending, and the rest never comes in.
void TestChannel::replyLimitReadsNoFurther() {
    // The head announces 4194304 bytes (4 MiB), but only 1124 follow: 1024 'y' bytes, then 100 'z'
    // bytes.
    const QByteArray headOnly = "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n";
    RawServer server([&](int, int, const QByteArray&) {
        RawServer::Answer answer{headOnly + QByteArray(1024, 'y') + QByteArray(100, 'z')};
        answer.hold = true; // the other 4 MB never come
        return answer;
    });
    // With a 1024-byte limit and a 5 s time-out, completion can come only from the limit, because
    // the server holds the rest back and the connection open.
    SiteChannel channel(m_session.get(), 5000, 1024);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(channel.readChunk(1024), QString(1024, u'y'));
    // bytesSent counts only what the server wrote: the head and the 1124 body bytes, far below the
    // announced 4 MiB.
    QVERIFY(server.bytesSent() < 4194304);
}

// A reply that never ends fails once it passes the bound, long before the time-out, and never
// holds more than the bound; a reader of 1024 bytes is served as usual.
void TestChannel::endlessReplyFailsBounded() {
    RawServer server([](int, int, const QByteArray&) {
        // A head with neither a length nor chunking, so the body runs until the connection ends,
        // and it never does.
        RawServer::Answer answer{"HTTP/1.1 200 OK\r\n\r\n"};
        answer.endless = true;
        return answer;
    });
    SiteChannel channel(m_session.get(), 30000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    QVERIFY(!channel.timedOut());
    // The error text names the bound, kMaxReplyBytes, as a number.
    QVERIFY(channel.errorString().contains(QString::number(SiteChannel::kMaxReplyBytes)));
    // Well below the 30 s time-out, which shows the bound ended the request.
    QVERIFY(clock.elapsed() < 20000);

    // A reader limited to 1024 bytes on the same endless server completes with the blanks
    // RawServer pumps.
    SiteChannel query(m_session.get(), 30000, 1024);
    QSignalSpy queryStates(&query, &SiteChannel::stateChanged);
    QVERIFY(query.get(server.baseUrl() + kPath));
    query.waitIdle();
    QCOMPARE(queryStates[0][0].toInt(), SiteChannel::kStateComplete);
    QCOMPARE(query.readChunk(1024), QString(1024, u' '));
}

void TestChannel::compressedReplies_data() {
    QTest::addColumn<QByteArray>("contentEncoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("decoded");
    const QByteArray page = QStringLiteral("<html>验证码</html>").toUtf8();
    // A valid gzip body: the row expects the decoded page back.
    QTest::newRow("gzip") << QByteArray("gzip") << gzipped(page) << true << page;
    QTest::newRow("invalid gzip") << QByteArray("gzip") << QByteArray("this is not gzip at all") << false
                                  << QByteArray();
    // A gzip stream of 1 GiB of zeros, built in pieces by gzippedZeros. The row expects the reply
    // to fail, not to be decoded in full.
    QTest::newRow("gzip bomb") << QByteArray("gzip") << gzippedZeros(qint64(1) << 30) << false << QByteArray();
    // br is a coding the row expects refused. The reply fails rather than handing over the
    // undecoded bytes.
    QTest::newRow("unknown coding") << QByteArray("br") << page << false << QByteArray();
    // Given whole, its last byte goes into the inflater while 16 KiB of output are still to come.
    QTest::newRow("raw deflate over 16 KiB")
        << QByteArray("deflate") << zlibCompress(QByteArray(32777, 'a'), -15) << true << QByteArray(32777, 'a');
}

void TestChannel::compressedReplies() {
    QFETCH(QByteArray, contentEncoding);
    QFETCH(QByteArray, body);
    QFETCH(bool, complete);
    QFETCH(QByteArray, decoded);
    // The same server answers both the channel get and the download with the coded body.
    RawServer server([&](int, int, const QByteArray&) {
        return RawServer::Answer{RawServer::reply(200, body, "Content-Encoding: " + contentEncoding + "\r\n")};
    });
    SiteChannel channel(m_session.get(), 10000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), complete ? SiteChannel::kStateComplete : SiteChannel::kStateError);
    // On failure the channel gives no text at all, not a partial decode.
    QCOMPARE(channel.readAll(), QString::fromUtf8(decoded));

    // The captcha download: the decoded image, or no file at all.
    const QString path = m_dir.filePath(QStringLiteral("code.jpg"));
    QFile::remove(path);
    MessageRecorder recorder;
    // fetchToFile returns true exactly in the complete rows. On failure it leaves no file, since
    // fileBytes of a missing file is empty, and shows one message.
    QCOMPARE(fetchToFile(m_session.get(), server.baseUrl() + kCaptcha, path, 10000), complete);
    QCOMPARE(fileBytes(path), decoded);
    QCOMPARE(recorder.messages().size(), complete ? 0 : 1);
}

// A time-out ends within 100 ms of its length.
void TestChannel::timeoutsKeepTheirLength_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("get and waitIdle") << 0;
    QTest::newRow("openUrl") << 1;
}

void TestChannel::timeoutsKeepTheirLength() {
    QFETCH(int, kind);
    m_sim->setFault(kPath, SimFault::noAnswer());
    // With a 3000 ms time-out, the elapsed time must fall in 3000 to 3099 ms, both by the test's
    // clock and by the channel's own elapsedMs.
    constexpr int kTimeoutMs = 3000;
    SiteChannel channel(m_session.get(), kTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    if (kind == 0) {
        QVERIFY(channel.get(url()));
        channel.waitIdle();
    } else {
        channel.openUrl(url());
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY(channel.timedOut());
    QVERIFY2(elapsed >= kTimeoutMs && elapsed < kTimeoutMs + 100, qPrintable(QString::number(elapsed)));
    QVERIFY(channel.elapsedMs() >= kTimeoutMs && channel.elapsedMs() < kTimeoutMs + 100);
}

// The service closed a kept-alive connection just as the next request went out on it: the request
// goes again on a new connection, once; a second loss is a failure.
void TestChannel::staleKeptAliveConnectionIsReplacedOnce_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("newConnectionAnswers");
    QTest::newRow("get") << QByteArray("GET") << true;
    QTest::newRow("post") << QByteArray("POST") << true;
    QTest::newRow("lost twice") << QByteArray("POST") << false;
}

void TestChannel::staleKeptAliveConnectionIsReplacedOnce() {
    QFETCH(QByteArray, method);
    QFETCH(bool, newConnectionAnswers);
    // Request 0 is answered on connection 0, which stays open. Request 1 goes out on it and is
    // closed with no byte. The retry, request 2, comes on connection 1 and is answered, or closed
    // as well in the lost-twice row.
    RawServer server([&](int request, int connection, const QByteArray&) {
        if (request == 0)
            return RawServer::Answer{RawServer::reply(200, "first")};
        // A request arriving on connection 0 after the first one is closed without a byte.
        if (connection == 0 || !newConnectionAnswers)
            return RawServer::Answer{{}, true}; // closed without a byte
        return RawServer::Answer{RawServer::reply(200, "second")};
    });
    SiteChannel channel(m_session.get(), 5000);
    const auto send = [&] {
        return method == "GET" ? channel.get(server.baseUrl() + kPath)
                               : channel.post(server.baseUrl() + kPath, QStringLiteral("n=1"));
    };
    QVERIFY(send());
    channel.waitIdle();
    QCOMPARE(channel.readAll(), QStringLiteral("first"));
    // The spy is made after the first reply, so it counts only the second request's report.
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(send());
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    if (newConnectionAnswers) {
        QCOMPARE(states[0][0].toInt(), SiteChannel::kStateComplete);
        QCOMPARE(channel.readAll(), QStringLiteral("second"));
    } else {
        QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    }
    // Three requests in all: the lost one and a single retry, whether or not the retry is
    // answered. Two connections means there was no third attempt.
    QCOMPARE(server.requests().size(), 3);
    QCOMPARE(server.connections(), 2);
}

// A channel that sends once takes a new connection for every request, even with a kept-alive one
// idle, and never sends a request again: a connection that closes before any byte of the reply
// is a failure after sending (the service may have acted on it). A request that never got a
// connection was not sent.
void TestChannel::sendOnceOnItsOwnConnection() {
    // Requests 0 and 1 are answered with "ok". From request 2 on, the connection closes with
    // nothing sent.
    RawServer server([](int request, int, const QByteArray&) {
        if (request < 2)
            return RawServer::Answer{RawServer::reply(200, "ok")};
        return RawServer::Answer{{}, true}; // closed without a byte
    });
    SiteChannel plain(m_session.get(), 5000);
    QVERIFY(plain.get(server.baseUrl() + kPath));
    plain.waitIdle();
    QCOMPARE(plain.readAll(), QStringLiteral("ok")); // its connection stays, kept alive

    SiteChannel once(m_session.get(), 5000);
    once.setSendOnce(true);
    QVERIFY(once.sendsOnce());
    QVERIFY(once.post(server.baseUrl() + kPath, QStringLiteral("n=1")));
    once.waitIdle();
    QCOMPARE(once.readAll(), QStringLiteral("ok"));
    QVERIFY(once.requestSent());
    // Two connections: the sendOnce channel did not reuse the plain channel's kept-alive one.
    QCOMPARE(server.connections(), 2);

    QSignalSpy states(&once, &SiteChannel::stateChanged);
    QVERIFY(once.post(server.baseUrl() + kPath, QStringLiteral("n=2")));
    once.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), SiteChannel::kStateError);
    QVERIFY(once.requestSent());
    // Three requests and three connections: the lost post went out once, on a connection of its
    // own, and was not sent again.
    QCOMPARE(server.requests().size(), 3);
    QCOMPARE(server.connections(), 3);

    // Nobody listens there: nothing was sent.
    QVERIFY(once.post(QStringLiteral("http://127.0.0.1:1") + kPath, QStringLiteral("n=3")));
    // The post itself was accepted. The refused connection shows up only after the wait, with
    // requestSent false.
    once.waitIdle();
    QVERIFY(!once.requestSent());
    QCOMPARE(server.requests().size(), 3);
}

// The address a reply came from is the one the redirects led to.
void TestChannel::replyAddressAfterRedirect() {
    RawServer server([](int request, int, const QByteArray&) {
        // The first request gets a 302 with a relative Location, which the channel follows on the
        // same server.
        if (request == 0)
            return RawServer::Answer{RawServer::reply(302, "", "Location: /otsweb/loginAction.do?method=init\r\n")};
        return RawServer::Answer{RawServer::reply(200, "login")};
    });
    SiteChannel channel(m_session.get(), 5000);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(channel.httpStatus(), 200);
    QCOMPARE(channel.replyUrl(), server.baseUrl() + QStringLiteral("/otsweb/loginAction.do?method=init"));
    QVERIFY(channel.get(server.baseUrl() + kPath + QStringLiteral("?again")));
    channel.waitIdle();
    // A later request with no redirect reports its own address, not the earlier redirect's target.
    QCOMPARE(channel.replyUrl(), server.baseUrl() + kPath + QStringLiteral("?again"));
}

// Five redirects are followed; the sixth is the reply, and the channel tells where it pointed.
// A redirect followed leaves nothing to tell.
void TestChannel::redirectPastTheHopLimitTold() {
    RawServer server([](int request, int, const QByteArray&) {
        // Every request is redirected to /hop?n= followed by its index plus one, so request 5, for
        // /hop?n=5, points to n=6.
        return RawServer::Answer{
            RawServer::reply(302, "", "Location: /hop?n=" + QByteArray::number(request + 1) + "\r\n")};
    });
    SiteChannel channel(m_session.get(), 5000);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(channel.httpStatus(), 302);
    // Six requests: the first one plus five followed redirects. The 302 that came from /hop?n=5 is
    // handed over as the reply.
    QCOMPARE(server.requests().size(), 6);
    QCOMPARE(channel.replyUrl(), server.baseUrl() + QStringLiteral("/hop?n=5"));
    QCOMPARE(channel.redirectUrl(), server.baseUrl() + QStringLiteral("/hop?n=6"));

    RawServer once([](int request, int, const QByteArray&) {
        if (request == 0)
            return RawServer::Answer{RawServer::reply(302, "", "Location: /there\r\n")};
        return RawServer::Answer{RawServer::reply(200, "here")};
    });
    QVERIFY(channel.get(once.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(channel.httpStatus(), 200);
    // On the same channel, a followed redirect leaves redirectUrl empty, clearing the value left
    // by the previous request.
    QVERIFY(channel.redirectUrl().isEmpty());
}

// A redirect is followed as a browser would (a POST answered with 302 becomes a GET), and a cookie
// that the redirect set goes with the next request.
void TestChannel::redirectFollowedWithItsCookie() {
    RawServer server([](int request, int, const QByteArray&) {
        if (request == 0)
            return RawServer::Answer{RawServer::reply(302, "moved",
                                                      "Location: /otsweb/main.jsp\r\n"
                                                      "Set-Cookie: JSESSIONID=ABC; Path=/\r\n")};
        return RawServer::Answer{RawServer::reply(200, "isLogin= true")};
    });
    SiteChannel channel(m_session.get(), 5000);
    QVERIFY(channel.post(server.baseUrl() + QStringLiteral("/otsweb/loginAction.do?method=login"), "a=1"));
    channel.waitIdle();
    QCOMPARE(channel.httpStatus(), 200);
    QCOMPARE(channel.readAll(), QStringLiteral("isLogin= true"));
    const QList<QByteArray> raw = server.requests();
    QCOMPARE(raw.size(), 2);
    // The 302 to the post is followed as a GET to the Location path, with no body.
    QVERIFY(raw[1].startsWith("GET /otsweb/main.jsp HTTP/1.1\r\n"));
    // The cookie set by the 302 goes with the redirected request.
    QVERIFY(raw[1].contains("\r\nCookie: JSESSIONID=ABC\r\n"));
    // No form header from the post is carried over to the GET.
    QVERIFY(!raw[1].contains("Content-Type"));
}

// On a full disk the old captcha stays whole, and the download says it failed.
void TestChannel::fetchToFileOnAFullDisk() {
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    const QString mountPoint = m_dir.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(mountPoint));
    // A 64 KiB tmpfs fills after about sixteen 4 KiB blocks.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("cannot mount a tmpfs here");
    // Unmounts on every way out of the test, including a failed QVERIFY.
    const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(mountPoint).constData()); });
    const QString path = mountPoint + QStringLiteral("/code.jpg");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier captcha");
    }
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Writes blocks until a write or a flush falls short, leaving the file system full while
        // the old file remains whole.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    // A 20002-byte image cannot fit on the full disk.
    const QByteArray image = QByteArray("\xFF\xD8") + QByteArray(20000, 'i');
    m_sim->setFault(kCaptcha, SimFault::canned(200, image, "image/jpeg"));
    QVERIFY(!fetchToFile(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), path));
    QCOMPARE(fileBytes(path), QByteArray("earlier captcha"));
    // Once the filler is removed there is room, and the same download succeeds and replaces the
    // file whole.
    QFile::remove(mountPoint + QStringLiteral("/filler"));
    QVERIFY(fetchToFile(m_session.get(), url(kCaptcha + QStringLiteral("?rand=lrand")), path));
    QCOMPARE(fileBytes(path), image);
}

// A CR or NUL inside a Set-Cookie value never ends a line of a later request: the cookie comes
// back with a blank in its place, on both paths, and no header of the service's making goes out.
void TestChannel::controlCharactersNeverReachARequest_data() {
    QTest::addColumn<QByteArray>("setCookie");
    // A bare CR inside the cookie value, followed by text shaped like a header.
    QTest::newRow("CR") << QByteArray("crc=a\rX-Injected: yes; Path=/");
    // Built with QByteArray(1, '\0') because a string literal would end at the NUL.
    QTest::newRow("NUL") << "crc=a" + QByteArray(1, '\0') + "X-Injected: yes; Path=/";
    // A folded header line, where the continuation starts with a blank. The CR after 'b' sits
    // inside the folded value.
    QTest::newRow("CR in a folded line") << QByteArray("crc=a\r\n b\rX-Injected: yes; Path=/");
}

void TestChannel::controlCharactersNeverReachARequest() {
    QFETCH(QByteArray, setCookie);
    // Only the first request gets the Set-Cookie. The later ones show what the jar sends back.
    RawServer server([&](int request, int, const QByteArray&) {
        return RawServer::Answer{RawServer::reply(200, "ok", request == 0 ? "Set-Cookie: " + setCookie + "\r\n" : "")};
    });
    MessageRecorder recorder;
    QCOMPARE(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha, 5000), QByteArray("ok"));
    SiteChannel channel(m_session.get(), 5000);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(channel.readAll(), QStringLiteral("ok"));
    QCOMPARE(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha, 5000), QByteArray("ok"));
    const QList<QByteArray> raw = server.requests();
    QCOMPARE(raw.size(), 3);
    // Requests 1 and 2 are the channel's get and the second blocking fetch.
    for (const QByteArray& request : raw.mid(1)) {
        const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
        QByteArrayList cookies;
        for (const QByteArray& line : lines) {
            // Only the line's own closing CR is removed, so any CR or NUL left in the content
            // fails the check.
            const QByteArray content = line.endsWith('\r') ? line.chopped(1) : line;
            QVERIFY2(!content.contains('\r') && !content.contains('\0'), line.constData());
            QVERIFY2(!line.startsWith("X-Injected"), line.constData());
            if (line.startsWith("Cookie: "))
                cookies.append(line);
        }
        // Exactly one Cookie line, starting with the cookie's name and the first byte of its
        // value.
        QCOMPARE(cookies.size(), 1);
        QVERIFY2(cookies[0].startsWith("Cookie: crc=a"), cookies[0].constData());
    }
}

// A Location with bytes outside ASCII leads to those bytes, percent-encoded as they came, on both paths.
void TestChannel::redirectToRawBytesKeepsThem_data() {
    QTest::addColumn<bool>("absolute");
    QTest::newRow("absolute") << true;
    QTest::newRow("relative") << false;
}

void TestChannel::redirectToRawBytesKeepsThem() {
    QFETCH(bool, absolute);
    // An absolute Location needs the server's address, but the server is not built yet when the
    // script is made. self is filled in right after construction, before any request can arrive.
    RawServer* self = nullptr;
    RawServer server([&](int, int, const QByteArray& raw) {
        // The followed request must carry the Location's raw bytes percent-encoded as they came,
        // which gives this start of the request line.
        if (raw.startsWith("GET /caf%C3%A9"))
            return RawServer::Answer{RawServer::reply(200, "cafe")};
        const QByteArray base = absolute ? self->baseUrl().toLatin1() : QByteArray();
        return RawServer::Answer{
            RawServer::reply(302, "moved", "Location: " + base + "/caf\xC3\xA9?q=\xE5\x8C\x97\r\n")};
    });
    self = &server;
    SiteChannel channel(m_session.get(), 5000);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(channel.readAll(), QStringLiteral("cafe"));
    MessageRecorder recorder;
    QCOMPARE(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha, 5000), QByteArray("cafe"));
    const QList<QByteArray> raw = server.requests();
    // Four requests: on each path, one redirect and one followed request.
    QCOMPARE(raw.size(), 4);
    QVERIFY2(raw[1].startsWith("GET /caf%C3%A9?q=%E5%8C%97 HTTP/1.1\r\n"), raw[1].constData());
    QVERIFY2(raw[3].startsWith("GET /caf%C3%A9?q=%E5%8C%97 HTTP/1.1\r\n"), raw[3].constData());
}

// A reply with faulty framing is read as framed by its transfer coding, and its connection then
// carries nothing more; a soundly framed one carries the next request.
void TestChannel::faultyFramingClosesTheConnection_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("connections");
    // One chunk of 3 bytes, "abc", then the last chunk and the end of the body.
    const QByteArray chunks = "3\r\nabc\r\n0\r\n\r\n";
    QTest::newRow("sound: chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks << 1;
    // A chunked reply from HTTP/1.0 is read as chunked, but its connection is not reused, so the
    // two gets take two connections.
    QTest::newRow("chunked from HTTP/1.0 with keep-alive")
        << "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks << 2;
    // A reply with both Content-Length 3 and chunked is read as chunked, and its connection is
    // then dropped.
    QTest::newRow("chunked beside a length")
        << "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks << 2;
}

void TestChannel::faultyFramingClosesTheConnection() {
    QFETCH(QByteArray, reply);
    QFETCH(int, connections);
    RawServer server([&](int, int, const QByteArray&) { return RawServer::Answer{reply}; });
    SiteChannel channel(m_session.get(), 5000);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(channel.get(server.baseUrl() + kPath));
        channel.waitIdle();
        QCOMPARE(channel.readAll(), QStringLiteral("abc"));
    }
    QCOMPARE(server.requests().size(), 2);
    // One connection for the sound reply, two for either faulty one.
    QCOMPARE(server.connections(), connections);
}

// A body that the connection's end frames is whole after a FIN, and cut short after a reset,
// on both paths.
void TestChannel::closeDelimitedBodyNeedsAnOrderlyEnd_data() {
    QTest::addColumn<RawServer::Answer>("answer");
    QTest::addColumn<bool>("complete");
    // The head has no Content-Length and no chunking, so the body ends only with the connection.
    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nhalf of a page";
    // Answer{reply, true} closes after sending, which sends a FIN. Answer{reply, false, true}
    // resets instead.
    QTest::newRow("FIN") << RawServer::Answer{reply, true} << true;
    QTest::newRow("reset") << RawServer::Answer{reply, false, true} << false;
}

void TestChannel::closeDelimitedBodyNeedsAnOrderlyEnd() {
    QFETCH(RawServer::Answer, answer);
    QFETCH(bool, complete);
    RawServer server([&](int, int, const QByteArray&) { return answer; });
    SiteChannel channel(m_session.get(), 5000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][0].toInt(), complete ? SiteChannel::kStateComplete : SiteChannel::kStateError);
    QCOMPARE(channel.readAll(), complete ? QStringLiteral("half of a page") : QString());
    if (!complete)
        QVERIFY2(channel.errorString().contains(QStringLiteral("不完整")), qPrintable(channel.errorString()));

    MessageRecorder recorder;
    QCOMPARE(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha, 5000),
             complete ? QByteArray("half of a page") : QByteArray());
    QCOMPARE(recorder.messages().size(), complete ? 0 : 1);
    if (!complete)
        QVERIFY2(recorder.messages()[0].text.contains(QStringLiteral("不完整")),
                 qPrintable(recorder.messages()[0].text));
}

// Over TLS, a body that the connection's end frames is whole once close_notify came, whether
// the TCP connection then closes or stays open, and cut short when TCP closed without it; on
// both paths, each well within its time-out.
void TestChannel::closeDelimitedBodyOverTls_data() {
    QTest::addColumn<TlsRawServer::End>("end");
    QTest::addColumn<bool>("complete");
    QTest::newRow("close_notify, then TCP close") << TlsRawServer::End::CloseNotifyThenClose << true;
    QTest::newRow("close_notify, TCP left open") << TlsRawServer::End::CloseNotifyKeepOpen << true;
    QTest::newRow("TCP close without close_notify") << TlsRawServer::End::CloseWithoutNotify << false;
}

void TestChannel::closeDelimitedBodyOverTls() {
    QFETCH(TlsRawServer::End, end);
    QFETCH(bool, complete);
    QString ca, cert, key, error;
    QVERIFY2(SimService::makeTestCertificates(m_dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
             qPrintable(error));
    // The server sends this reply on each connection and then ends the session as the row's End
    // says.
    TlsRawServer server(cert, key, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nhalf of a page", end);
    // The CA is trusted, so the handshake succeeds in every row and only the ending differs.
    QVERIFY(m_session->addCaFile(ca));
    constexpr int kTimeoutMs = 10000;

    SiteChannel channel(m_session.get(), kTimeoutMs);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(server.baseUrl() + kPath));
    channel.waitIdle();
    QCOMPARE(states.size(), 1);
    // No row may end by time-out. The keep-open row must complete on close_notify alone, while its
    // TCP connection stays open.
    QVERIFY(!channel.timedOut());
    QCOMPARE(states[0][0].toInt(), complete ? SiteChannel::kStateComplete : SiteChannel::kStateError);
    QCOMPARE(channel.readAll(), complete ? QStringLiteral("half of a page") : QString());
    if (!complete)
        QVERIFY2(channel.errorString().contains(QStringLiteral("不完整")), qPrintable(channel.errorString()));

    MessageRecorder recorder;
    QCOMPARE(fetchBytes(m_session.get(), server.baseUrl() + kCaptcha, kTimeoutMs),
             complete ? QByteArray("half of a page") : QByteArray());
    QCOMPARE(recorder.messages().size(), complete ? 0 : 1);
    if (!complete)
        QVERIFY2(recorder.messages()[0].text.contains(QStringLiteral("不完整")),
                 qPrintable(recorder.messages()[0].text));
    // Two requests, one per path. Each came on its own connection, because the server ends every
    // connection after its reply.
    QCOMPARE(server.requests().size(), 2);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestChannel)
#include "test_channel.moc"
