// The TLS layer is loaded at the first secure connection and not before: a session that speaks
// plain HTTP (the blocking path and a channel) leaves Qt's TLS backend unloaded, which keeps it
// out of the start; the first https request loads it and goes through.
//
// A program of its own: once loaded, the backend stays for the rest of the process.

#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "sim/SimService.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kCaptcha = QStringLiteral("/otsweb/passCodeAction.do?rand=lrand");

// Whether Qt's OpenSSL backend (a plugin) is mapped into this process.
bool tlsBackendLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqopensslbackend");
}

} // namespace

class TestTlsOnDemand : public QObject {
    Q_OBJECT

private slots:
    void loadedAtTheFirstSecureConnection();
};

void TestTlsOnDemand::loadedAtTheFirstSecureConnection() {
    SimService plain;
    QVERIFY(plain.start());
    SiteSession session;
    QVERIFY(!fetchBytes(&session, plain.baseUrl() + kCaptcha, 10000).isEmpty());
    SiteChannel channel(&session, 10000);
    QSignalSpy states(&channel, &SiteChannel::stateChanged);
    QVERIFY(channel.get(plain.baseUrl() + kCaptcha));
    QTRY_VERIFY(!channel.isExecuting());
    QCOMPARE(states.last().at(0).toInt(), SiteChannel::kStateComplete);
    QVERIFY2(!tlsBackendLoaded(), "plain HTTP loaded the TLS backend");

    QTemporaryDir dir;
    QString ca, cert, key, error;
    QVERIFY2(SimService::makeTestCertificates(dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
             qPrintable(error));
    SimService secure;
    QVERIFY(secure.start(0, SimTls{cert, key}));
    QVERIFY(session.addCaFile(ca));
    QVERIFY(!fetchBytes(&session, secure.baseUrl() + kCaptcha, 10000).isEmpty());
    QVERIFY(tlsBackendLoaded());
}

QTEST_MAIN(TestTlsOnDemand)
#include "test_tls_on_demand.moc"
