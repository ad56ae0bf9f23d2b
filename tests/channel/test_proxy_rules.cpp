// Which proxy carries a request (the desktop's variables, no_proxy, the setting), the same rules
// written for the browser, and the browser's own check of a certificate against the `ca` setting.

#include "channel/CertificateTrust.h"
#include "channel/ProxyRules.h"
#include "sim/SimService.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

namespace {

QProcessEnvironment environment(const QStringList& assignments) {
    QProcessEnvironment env;
    for (const QString& assignment : assignments) {
        const qsizetype eq = assignment.indexOf(u'=');
        env.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
    return env;
}

QString proxyText(const std::optional<ProxyServer>& proxy) {
    return proxy ? proxy->address() : QStringLiteral("direct");
}

} // namespace

class TestProxyRules : public QObject {
    Q_OBJECT

private slots:
    void proxyForAddress_data();
    void proxyForAddress();
    void serverAddresses_data();
    void serverAddresses();
    void unreadableProxyTold();
    void browserArguments_data();
    void browserArguments();
    void browserLogin_data();
    void browserLogin();

    void certificateChecks_data();
    void certificateChecks();
};

void TestProxyRules::proxyForAddress_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString real = QStringLiteral("https://dynamic.12306.cn/otsweb/");
    QTest::newRow("nothing set") << "" << QStringList() << real << "direct";
    QTest::newRow("https_proxy for https") << "" << QStringList{"https_proxy=http://p:3128"} << real << "http://p:3128";
    QTest::newRow("http_proxy not for https") << "" << QStringList{"http_proxy=http://p:3128"} << real << "direct";
    QTest::newRow("http_proxy for http") << "" << QStringList{"http_proxy=p:8080"} << "http://h/otsweb/"
                                         << "http://p:8080";
    QTest::newRow("https_proxy not for http") << "" << QStringList{"https_proxy=p:8080"} << "http://h/"
                                              << "direct";
    QTest::newRow("upper case") << "" << QStringList{"HTTPS_PROXY=http://P:1"} << real << "http://p:1";
    QTest::newRow("lower case first") << "" << QStringList{"https_proxy=http://low:1", "HTTPS_PROXY=http://up:2"}
                                      << real << "http://low:1";
    QTest::newRow("all_proxy as fallback")
        << "" << QStringList{"all_proxy=socks5://s:1080"} << real << "socks5://s:1080";
    QTest::newRow("scheme's own before all_proxy")
        << "" << QStringList{"ALL_PROXY=socks5://s:1080", "https_proxy=http://p:3128"} << real << "http://p:3128";
    QTest::newRow("no_proxy name and below")
        << "" << QStringList{"https_proxy=p:1", "no_proxy=12306.cn"} << real << "direct";
    QTest::newRow("no_proxy leading dot")
        << "" << QStringList{"https_proxy=p:1", "NO_PROXY=.12306.cn"} << real << "direct";
    QTest::newRow("no_proxy is no suffix of a label")
        << "" << QStringList{"https_proxy=p:1", "no_proxy=6.cn"} << real << "http://p:1";
    QTest::newRow("no_proxy list with blanks")
        << "" << QStringList{"https_proxy=p:1", "no_proxy=example.org, dynamic.12306.cn"} << real << "direct";
    QTest::newRow("no_proxy star") << "" << QStringList{"https_proxy=p:1", "no_proxy=*"} << real << "direct";
    QTest::newRow("no_proxy other port") << "" << QStringList{"https_proxy=p:1", "no_proxy=12306.cn:8443"} << real
                                         << "http://p:1";
    QTest::newRow("no_proxy same port") << "" << QStringList{"https_proxy=p:1", "no_proxy=12306.cn:443"} << real
                                        << "direct";
    QTest::newRow("no_proxy address range")
        << "" << QStringList{"http_proxy=p:1", "no_proxy=10.0.0.0/8"} << "http://10.1.2.3/"
        << "direct";
    QTest::newRow("no_proxy address range, other address")
        << "" << QStringList{"http_proxy=p:1", "no_proxy=10.0.0.0/8"} << "http://11.1.2.3/"
        << "http://p:1";
    QTest::newRow("loopback address direct") << "" << QStringList{"http_proxy=p:1"} << "http://127.0.0.1:8306/"
                                             << "direct";
    QTest::newRow("localhost direct") << "" << QStringList{"http_proxy=p:1"} << "http://localhost:8306/"
                                      << "direct";
    QTest::newRow("a test name is proxied") << "" << QStringList{"http_proxy=p:1"} << "http://ticket-sim.test:8306/"
                                            << "http://p:1";
    QTest::newRow("setting over the environment")
        << "http://cfg:3128" << QStringList{"https_proxy=http://env:1"} << real << "http://cfg:3128";
    QTest::newRow("setting for http too") << "cfg:3128" << QStringList() << "http://h/"
                                          << "http://cfg:3128";
    QTest::newRow("setting direct") << "direct" << QStringList{"https_proxy=http://env:1"} << real << "direct";
    QTest::newRow("setting ignores no_proxy")
        << "cfg:3128" << QStringList{"no_proxy=12306.cn"} << real << "http://cfg:3128";
}

void TestProxyRules::proxyForAddress() {
    QFETCH(QString, setting);
    QFETCH(QStringList, env);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const ProxyRules rules = ProxyRules::fromSettings(setting, environment(env));
    const QUrl address(url);
    QCOMPARE(proxyText(rules.proxyFor(address.scheme() == QLatin1String("https"), address.host(),
                                      quint16(address.port(address.scheme() == QLatin1String("https") ? 443 : 80)))),
             expected);
}

void TestProxyRules::serverAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("host and port") << "proxy.lan:3128"
                                   << "http://proxy.lan:3128"
                                   << ""
                                   << "";
    QTest::newRow("http default port") << "http://proxy.lan"
                                       << "http://proxy.lan:80"
                                       << ""
                                       << "";
    QTest::newRow("socks default port") << "socks5://s"
                                        << "socks5://s:1080"
                                        << ""
                                        << "";
    QTest::newRow("socks5h") << "socks5h://s:9050"
                             << "socks5://s:9050"
                             << ""
                             << "";
    QTest::newRow("login") << "http://me:s%40cret@p:8080/"
                           << "http://p:8080"
                           << "me"
                           << "s@cret";
    QTest::newRow("IPv6") << "http://[::1]:3128"
                          << "http://[::1]:3128"
                          << ""
                          << "";
    QTest::newRow("https proxy unsupported") << "https://p:443"
                                             << ""
                                             << ""
                                             << "";
    QTest::newRow("garbage") << "http://:80"
                             << ""
                             << ""
                             << "";
}

void TestProxyRules::serverAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, password);
    const std::optional<ProxyServer> server = ProxyRules::parseServer(text);
    QCOMPARE(server ? server->address() : QString(), address);
    if (server) {
        QCOMPARE(server->user, user);
        QCOMPARE(server->password, password);
    }
}

// An address that cannot be read means no proxy, said in words that never repeat its text
// (it may hold a password).
void TestProxyRules::unreadableProxyTold() {
    QString problem;
    const ProxyRules rules = ProxyRules::fromSettings(QStringLiteral("ftp://me:hunter2@p:21"), {}, &problem);
    QVERIFY(rules.isEmpty());
    QVERIFY(!problem.isEmpty());
    QVERIFY(!problem.contains(QLatin1String("hunter2")));
}

void TestProxyRules::browserArguments_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("none") << "" << QStringList() << QStringList{"--no-proxy-server"};
    QTest::newRow("setting direct") << "direct" << QStringList{"https_proxy=p:1"} << QStringList{"--no-proxy-server"};
    QTest::newRow("per scheme") << "" << QStringList{"https_proxy=s:1", "http_proxy=h:2"}
                                << QStringList{"--proxy-server=https=http://s:1;http=http://h:2"};
    QTest::newRow("https only") << "" << QStringList{"https_proxy=s:1"}
                                << QStringList{"--proxy-server=https=http://s:1"};
    QTest::newRow("setting for both") << "socks5://k:1080" << QStringList()
                                      << QStringList{"--proxy-server=https=socks5://k:1080;http=socks5://k:1080"};
    QTest::newRow("bypass list") << "" << QStringList{"all_proxy=p:1", "no_proxy=.a.cn,b.cn:8080,10.0.0.0/8,1.2.3.4"}
                                 << QStringList{"--proxy-server=https=http://p:1;http=http://p:1",
                                                "--proxy-bypass-list=a.cn;*.a.cn;b.cn:8080;*.b.cn:8080;10.0.0.0/"
                                                "8;1.2.3.4"};
    QTest::newRow("no_proxy star") << "" << QStringList{"all_proxy=p:1", "no_proxy=*"}
                                   << QStringList{"--no-proxy-server"};
}

void TestProxyRules::browserArguments() {
    QFETCH(QString, setting);
    QFETCH(QStringList, env);
    QFETCH(QStringList, arguments);
    QCOMPARE(ProxyRules::fromSettings(setting, environment(env)).browserArguments(), arguments);
}

// The login the browser gives a proxy that asks for one: that proxy's own, and to no other host.
void TestProxyRules::browserLogin_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("askingHost");
    QTest::addColumn<QString>("user"); // empty: none given
    QTest::addColumn<QString>("password");

    QTest::newRow("the setting's proxy") << "http://u:p%40ss@proxy.lan:3128" << QStringList() << "proxy.lan"
                                         << "u"
                                         << "p@ss";
    QTest::newRow("host in other case") << "http://u:p@Proxy.LAN:3128" << QStringList() << "proxy.lan"
                                        << "u"
                                        << "p";
    QTest::newRow("another host asks") << "http://u:p@proxy.lan:3128" << QStringList() << "evil.lan"
                                       << ""
                                       << "";
    QTest::newRow("proxy without a login") << "http://proxy.lan:3128" << QStringList() << "proxy.lan"
                                           << ""
                                           << "";
    QTest::newRow("the http proxy's own")
        << "" << QStringList{"https_proxy=s.lan:1", "http_proxy=http://h:q@h.lan:2"} << "h.lan"
        << "h"
        << "q";
    QTest::newRow("address in brackets") << "http://u:p@[fd00::1]:3128" << QStringList() << "[fd00::1]"
                                         << "u"
                                         << "p";
    QTest::newRow("no proxy set") << "direct" << QStringList{"https_proxy=http://u:p@s.lan:1"} << "s.lan"
                                  << ""
                                  << "";
}

void TestProxyRules::browserLogin() {
    QFETCH(QString, setting);
    QFETCH(QStringList, env);
    QFETCH(QString, askingHost);
    QFETCH(QString, user);
    QFETCH(QString, password);
    const std::optional<ProxyServer> login = ProxyRules::fromSettings(setting, environment(env)).loginFor(askingHost);
    QCOMPARE(login.has_value(), !user.isEmpty());
    if (login) {
        QCOMPARE(login->user, user);
        QCOMPARE(login->password, password);
    }
}

// The browser accepts a certificate it refused only when it chains to the configured authority
// and is issued for the host it came from.
void TestProxyRules::certificateChecks_data() {
    QTest::addColumn<QString>("authority"); // "ours", "other"
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("our authority, address") << "ours"
                                            << "127.0.0.1" << true;
    QTest::newRow("our authority, name") << "ours"
                                         << "localhost" << true;
    QTest::newRow("our authority, other name") << "ours"
                                               << "dynamic.12306.cn" << false;
    QTest::newRow("our authority, other address") << "ours"
                                                  << "127.0.0.2" << false;
    QTest::newRow("another authority") << "other"
                                       << "127.0.0.1" << false;
    QTest::newRow("no authority") << "none"
                                  << "127.0.0.1" << false;
}

void TestProxyRules::certificateChecks() {
    QFETCH(QString, authority);
    QFETCH(QString, host);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    QString ca, cert, key, otherCa, otherCert, otherKey, error;
    QVERIFY2(SimService::makeTestCertificates(dir.filePath(QStringLiteral("a")), &ca, &cert, &key, &error),
             qPrintable(error));
    QVERIFY2(
        SimService::makeTestCertificates(dir.filePath(QStringLiteral("b")), &otherCa, &otherCert, &otherKey, &error),
        qPrintable(error));
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(cert);
    QCOMPARE(chain.size(), 1);
    QList<QSslCertificate> authorities;
    if (authority == QLatin1String("ours"))
        authorities = QSslCertificate::fromPath(ca);
    else if (authority == QLatin1String("other"))
        authorities = QSslCertificate::fromPath(otherCa);
    QCOMPARE(chainsToAuthority(chain, authorities, host), accepted);
}

QTEST_GUILESS_MAIN(TestProxyRules)
#include "test_proxy_rules.moc"
