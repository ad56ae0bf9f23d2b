// The means that put the simulated service at a distance, measured with plain sockets: the
// relay's latency (order kept under jitter), its slow connection set-up and late TLS handshake,
// the late and the silent proxy, tinyproxy resolving the test host name, and the settings' text.
// Only lower bounds are checked against the clock (a loaded machine makes things slower, never
// faster).

#include "sim/SimDistance.h"
#include "sim/SimService.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

namespace {

constexpr int kWaitMs = 10000;

QByteArray get(const QString& path) {
    return "GET " + path.toLatin1() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// The whole reply on a connection that the server closes.
QByteArray readToEnd(QAbstractSocket& socket) {
    QByteArray bytes;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        bytes += socket.readAll();
    return bytes + socket.readAll();
}

// Connects to port on loopback; the milliseconds it took, or -1.
qint64 timedConnect(QTcpSocket& socket, quint16 port) {
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kWaitMs) ? clock.elapsed() : -1;
}

// Sends CONNECT host:port to the proxy; the answer's first line, and how long it took.
QByteArray connectThrough(QTcpSocket& socket, quint16 proxyPort, const QByteArray& target, qint64* ms,
                          int waitMs = kWaitMs) {
    if (timedConnect(socket, proxyPort) < 0)
        return {};
    QElapsedTimer clock;
    clock.start();
    socket.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(waitMs))
        head += socket.readAll();
    *ms = clock.elapsed();
    return head.left(head.indexOf("\r\n"));
}

} // namespace

class TestSimDistance : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("latency");
        QTest::addColumn<int>("jitter");
        QTest::addColumn<bool>("slowConnect");
        QTest::addColumn<int>("tlsHold");
        QTest::addColumn<int>("proxy");
        QTest::addColumn<int>("proxyDelay");
        QTest::addColumn<int>("slowPercent");
        QTest::newRow("empty") << "" << true << 0 << 0 << false << 0 << int(SimDistance::Proxy::None) << 0 << 100;
        QTest::newRow("all relay") << "latency=50,jitter=10,slow-connect,tls-hold=700" << true << 50 << 10 << true
                                   << 700 << int(SimDistance::Proxy::None) << 0 << 100;
        QTest::newRow("late proxy") << "late-proxy=200" << true << 0 << 0 << false << 0 << int(SimDistance::Proxy::Late)
                                    << 200 << 100;
        QTest::newRow("tinyproxy") << "tinyproxy" << true << 0 << 0 << false << 0 << int(SimDistance::Proxy::Tinyproxy)
                                   << 0 << 100;
        QTest::newRow("slow share") << "latency=20,slow-connect=30" << true << 20 << 0 << true << 0
                                    << int(SimDistance::Proxy::None) << 0 << 30;
        QTest::newRow("unknown part") << "latency=5,fast" << false << 0 << 0 << false << 0 << 0 << 0 << 100;
        QTest::newRow("bad number") << "latency=5ms" << false << 0 << 0 << false << 0 << 0 << 0 << 100;
        QTest::newRow("negative") << "jitter=-1" << false << 0 << 0 << false << 0 << 0 << 0 << 100;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        const auto s = SimDistance::parse(text, &error);
        QCOMPARE(s.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(s->relay.oneWayLatencyMs, "latency");
        QTEST(s->relay.jitterMs, "jitter");
        QTEST(s->relay.slowConnect, "slowConnect");
        QTEST(s->relay.tlsHoldMs, "tlsHold");
        QTEST(int(s->proxy), "proxy");
        QTEST(s->proxyDelayMs, "proxyDelay");
        QTEST(s->relay.slowConnectPercent, "slowPercent");
    }

    // A reply through the relay comes a round trip late at least; a body written in many small
    // pieces reaches the service whole and in order despite the jitter.
    void latencyKeepsOrder() {
        SimService sim;
        QVERIFY(sim.start());
        SimRelay relay;
        SimRelay::Settings settings;
        settings.oneWayLatencyMs = 30;
        settings.jitterMs = 10;
        QVERIFY(relay.start(sim.port(), settings));

        QTcpSocket socket;
        QVERIFY(timedConnect(socket, relay.port()) >= 0);
        QElapsedTimer clock;
        clock.start();
        socket.write(get(QStringLiteral("/otsweb/main.jsp")));
        QVERIFY(socket.waitForReadyRead(kWaitMs));
        QVERIFY2(clock.elapsed() >= 2 * (30 - 10), qPrintable(QString::number(clock.elapsed())));
        const QByteArray reply = socket.readAll() + readToEnd(socket);
        QVERIFY(reply.startsWith("HTTP/1.1 200"));

        QByteArray body;
        for (int i = 0; i < 300; ++i)
            body += QByteArray::number(i).rightJustified(8, '0') + ';';
        QTcpSocket poster;
        QVERIFY(timedConnect(poster, relay.port()) >= 0);
        poster.write("POST /otsweb/loginAction.do?method=login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n");
        // A writer that sends a piece every 3 ms: each piece reaches the relay on its own and
        // gets its own jitter, up to 20 ms apart, so that only the relay keeps them in order.
        for (qsizetype at = 0; at < body.size(); at += 90) {
            poster.write(body.mid(at, 90));
            poster.waitForBytesWritten(kWaitMs);
            QThread::msleep(3);
        }
        QVERIFY(readToEnd(poster).startsWith("HTTP/1.1 200"));
        const QList<SimRequest> requests = sim.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].body, body);
    }

    // Through the slow set-up, each connection takes about a second (the first SYN dropped),
    // one after the other; the service's own port answers at once.
    void slowConnect() {
        SimService sim;
        QVERIFY(sim.start());
        SimRelay relay;
        SimRelay::Settings settings;
        settings.slowConnect = true;
        QVERIFY(relay.start(sim.port(), settings));
        for (int i = 0; i < 2; ++i) {
            QTcpSocket socket;
            const qint64 ms = timedConnect(socket, relay.port());
            QVERIFY2(ms >= 900, qPrintable(QString::number(ms)));
            socket.write(get(QStringLiteral("/otsweb/main.jsp")));
            QVERIFY(readToEnd(socket).startsWith("HTTP/1.1 200"));
        }
        QTcpSocket direct;
        const qint64 ms = timedConnect(direct, sim.port());
        QVERIFY2(ms >= 0 && ms < 900, qPrintable(QString::number(ms)));
    }

    // With a share, some connections take the slow way and the others come in at once; the
    // same seed draws the same lots.
    void slowConnectShare() {
        SimService sim;
        QVERIFY(sim.start());
        SimRelay::Settings settings;
        settings.slowConnect = true;
        settings.slowConnectPercent = 50;
        settings.seed = 7;
        QList<bool> slow[2];
        for (QList<bool>& lots : slow) {
            SimRelay relay;
            QVERIFY(relay.start(sim.port(), settings));
            for (int i = 0; i < 8; ++i) {
                QTcpSocket socket;
                const qint64 ms = timedConnect(socket, relay.port());
                QVERIFY(ms >= 0);
                lots.append(ms >= 900);
                socket.write(get(QStringLiteral("/otsweb/main.jsp")));
                QVERIFY(readToEnd(socket).startsWith("HTTP/1.1 200"));
            }
        }
        QVERIFY2(slow[0].contains(true) && slow[0].contains(false), qPrintable(QDebug::toString(slow[0])));
        QCOMPARE(slow[1], slow[0]);
    }

    // The service's first handshake bytes are held: the TLS handshake ends that much later.
    void tlsHold() {
        QTemporaryDir dir;
        SimTls tls;
        QString ca;
        QVERIFY(SimService::makeTestCertificates(dir.path(), &ca, &tls.certFile, &tls.keyFile));
        SimService sim;
        QVERIFY(sim.start(0, tls));
        SimRelay relay;
        SimRelay::Settings settings;
        settings.tlsHoldMs = 700;
        QVERIFY(relay.start(sim.port(), settings));

        QSslSocket socket;
        QSslConfiguration config = socket.sslConfiguration();
        config.addCaCertificates(ca);
        socket.setSslConfiguration(config);
        QElapsedTimer clock;
        clock.start();
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), relay.port());
        QVERIFY(socket.waitForEncrypted(kWaitMs));
        QVERIFY2(clock.elapsed() >= 700, qPrintable(QString::number(clock.elapsed())));
        socket.write(get(QStringLiteral("/otsweb/main.jsp")));
        QVERIFY(readToEnd(socket).startsWith("HTTP/1.1 200"));
    }

    // CONNECT is answered after the pause, to the test host name; the tunnel then carries HTTP.
    void lateProxy() {
        SimService sim;
        QVERIFY(sim.start());
        SimProxy proxy;
        proxy.addHost(QLatin1String(SimService::kTestHostName), QStringLiteral("127.0.0.1"));
        QVERIFY(proxy.start(200));
        QTcpSocket socket;
        qint64 ms = 0;
        const QByteArray target = QByteArray(SimService::kTestHostName) + ':' + QByteArray::number(sim.port());
        QCOMPARE(connectThrough(socket, proxy.port(), target, &ms), QByteArray("HTTP/1.1 200 Connection established"));
        QVERIFY2(ms >= 200, qPrintable(QString::number(ms)));
        socket.write(get(QStringLiteral("/otsweb/main.jsp")));
        QVERIFY(readToEnd(socket).startsWith("HTTP/1.1 200"));
        QCOMPARE(proxy.connectCount(), 1);

        QTcpSocket unknown;
        QCOMPARE(connectThrough(unknown, proxy.port(), "nowhere.test:80", &ms), QByteArray("HTTP/1.1 502 Bad Gateway"));
    }

    // proxy-far: the latency lies between the client and the proxy, so that CONNECT's answer
    // takes a round trip, and the service is addressed at its own port behind the proxy.
    void proxyFar_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("far");
        QTest::newRow("proxy near, service far") << QStringLiteral("latency=60,late-proxy=0") << false;
        QTest::newRow("proxy far") << QStringLiteral("latency=60,late-proxy=0,proxy-far") << true;
    }
    void proxyFar() {
        QFETCH(QString, settings);
        QFETCH(bool, far);
        SimService sim;
        QVERIFY(sim.start());
        SimDistance distance;
        QString error;
        QVERIFY2(distance.start(sim, *SimDistance::parse(settings), &error), qPrintable(error));
        const quint16 proxyPort = distance.proxyAddress().section(u':', 1).toUShort();
        const quint16 servicePort = QUrl(distance.baseUrl()).port();
        QCOMPARE(servicePort == sim.port(), far);
        QTcpSocket socket;
        qint64 ms = 0;
        const QByteArray target = QByteArray(SimService::kTestHostName) + ':' + QByteArray::number(servicePort);
        QCOMPARE(connectThrough(socket, proxyPort, target, &ms), QByteArray("HTTP/1.1 200 Connection established"));
        QVERIFY2(far ? ms >= 110 : ms < 110, qPrintable(QString::number(ms)));
    }

    void silentProxy() {
        SimProxy proxy;
        QVERIFY(proxy.start(0, SimProxy::Mode::Silent));
        QTcpSocket socket;
        qint64 ms = 0;
        QCOMPARE(connectThrough(socket, proxy.port(), "127.0.0.1:1", &ms, 300), QByteArray());
        QTRY_COMPARE(proxy.connectCount(), 1);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    // The real tinyproxy resolves the test host name (which this machine's resolver does not
    // know) to the service on loopback.
    void tinyproxy() {
        if (!SimTinyproxy::isInstalled())
            QSKIP("tinyproxy is not installed (scripts/install-deps.sh)");
        SimService sim;
        QVERIFY(sim.start());
        SimTinyproxy proxy;
        QString error;
        QVERIFY2(proxy.start(QLatin1String(SimService::kTestHostName), &error), qPrintable(error));
        QTcpSocket socket;
        qint64 ms = 0;
        const QByteArray target = QByteArray(SimService::kTestHostName) + ':' + QByteArray::number(sim.port());
        QVERIFY(connectThrough(socket, proxy.port(), target, &ms).startsWith("HTTP/1.0 200"));
        socket.write(get(QStringLiteral("/otsweb/main.jsp")));
        QVERIFY(readToEnd(socket).startsWith("HTTP/1.1 200"));
        QCOMPARE(sim.requests().size(), 1);
    }

    // SimDistance chains the pieces: behind a proxy, the service is addressed by the test host name.
    void addresses() {
        SimService sim;
        QVERIFY(sim.start());
        SimDistance distance;
        QVERIFY(distance.start(sim, *SimDistance::parse(QStringLiteral("latency=5,late-proxy=10"))));
        QVERIFY(distance.baseUrl().startsWith(QStringLiteral("http://ticket-sim.test:")));
        QVERIFY(!distance.baseUrl().endsWith(u':' + QString::number(sim.port())));
        QCOMPARE(distance.proxyUrl(), QStringLiteral("http://") + distance.proxyAddress());
        SimDistance loopback;
        QVERIFY(loopback.start(sim, *SimDistance::parse(QStringLiteral("latency=5"))));
        QVERIFY(loopback.baseUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(loopback.proxyUrl().isEmpty());
    }
};

QTEST_MAIN(TestSimDistance)
#include "test_sim_distance.moc"
