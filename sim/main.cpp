// sim_server: the simulated ticketing service as a program, for the demo.
//
//   sim_server [--port N] [--https [--cert-dir DIR]] [--presale-seconds N] [--clock-offset S]
//              [--distance SETTINGS]
//
// Listens on 127.0.0.1 only. Prints the address, the demo account, the page of unpaid orders
// and, as they are drawn, the captcha codes, so that a demo can go through login and order
// without squinting at images. --clock-offset sets the service clock (its Date headers, the
// presale moment, the payment deadlines) S seconds ahead of this machine's, or behind it when
// negative. --distance puts the service at a distance (SimDistance.h: "latency=30,jitter=10,
// slow-connect,tls-hold=500,late-proxy=200", tinyproxy, ...): the client then uses the address
// and the proxy printed, not the port.

#include "sim/SimDemo.h"
#include "sim/SimDistance.h"
#include "sim/SimService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sim_server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The simulated ticketing service, for the demo."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 8306)."),
                                        QStringLiteral("N"), QStringLiteral("8306"));
    const QCommandLineOption httpsOption(QStringLiteral("https"),
                                         QStringLiteral("Serve HTTPS with a certificate made for this run."));
    const QCommandLineOption certDirOption(
        QStringLiteral("cert-dir"), QStringLiteral("Folder for the certificate files (with --https)."),
        QStringLiteral("DIR"), QDir::temp().absoluteFilePath(QStringLiteral("ticket-sim-certs")));
    const QCommandLineOption presaleOption(
        QStringLiteral("presale-seconds"),
        QStringLiteral("Tickets go on sale N seconds after the first left-ticket query (default 20; 0: at once)."),
        QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption clockOption(
        QStringLiteral("clock-offset"),
        QStringLiteral("Run the service clock S seconds ahead of this machine's (behind when negative; "
                       "fractions allowed; default 0)."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption distanceOption(
        QStringLiteral("distance"),
        QStringLiteral("Put the service at a distance: comma-separated latency=MS, jitter=MS, slow-connect, "
                       "tls-hold=MS, late-proxy=MS, tinyproxy, tinyproxy-login, refusing-proxy, silent-proxy."),
        QStringLiteral("SETTINGS"));
    parser.addOptions({portOption, httpsOption, certDirOption, presaleOption, clockOption, distanceOption});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        err() << "sim_server: bad port " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    const int presaleSeconds = parser.value(presaleOption).toInt(&ok);
    if (!ok || presaleSeconds < 0) {
        err() << "sim_server: bad --presale-seconds " << parser.value(presaleOption) << Qt::endl;
        return 2;
    }

    const double clockOffset = parser.value(clockOption).toDouble(&ok);
    // Ten years either way is more than any demo needs, and keeps the milliseconds in range.
    if (!ok || !(qAbs(clockOffset) <= 10.0 * 365 * 24 * 3600)) {
        err() << "sim_server: bad --clock-offset " << parser.value(clockOption) << Qt::endl;
        return 2;
    }

    std::optional<SimDistance::Settings> distanceSettings;
    if (parser.isSet(distanceOption)) {
        QString error;
        distanceSettings = SimDistance::parse(parser.value(distanceOption), &error);
        if (!distanceSettings) {
            err() << "sim_server: bad --distance: " << error << Qt::endl;
            return 2;
        }
    }

    SimService service;
    service.setClockOffsetMs(qRound64(clockOffset * 1000));
    SimDemo::setUp(service, presaleSeconds);

    std::optional<SimTls> tls;
    QString caFile;
    if (parser.isSet(httpsOption)) {
        SimTls files;
        QString error;
        if (!SimService::makeTestCertificates(parser.value(certDirOption), &caFile, &files.certFile, &files.keyFile,
                                              &error)) {
            err() << "sim_server: " << error << Qt::endl;
            return 1;
        }
        tls = files;
    }
    if (!service.start(quint16(port), tls)) {
        err() << "sim_server: cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }

    SimDistance distance;
    if (distanceSettings) {
        QString error;
        if (!distance.start(service, *distanceSettings, &error)) {
            err() << "sim_server: cannot put the service at a distance: " << error << Qt::endl;
            return 1;
        }
    }

    QObject::connect(&service, &SimService::requestRecorded, &app, [](const SimRequest& r) {
        out() << r.method << ' ' << r.path << (r.query.isEmpty() ? QString() : u'?' + QString::fromLatin1(r.query))
              << Qt::endl;
    });
    QObject::connect(&service, &SimService::captchaIssued, &app,
                     [](const QString& session, SimService::CaptchaKind kind, const QString& code) {
                         out() << (kind == SimService::CaptchaKind::Login ? "login" : "order")
                               << " captcha for session " << session.left(8) << ": " << code << Qt::endl;
                     });
    QObject::connect(&service, &SimService::loginAttempted, &app,
                     [](const QString& session, const QString& user, bool success) {
                         out() << "login of " << user << " in session " << session.left(8)
                               << (success ? ": logged in" : ": refused") << Qt::endl;
                     });
    QObject::connect(&service, &SimService::orderPlaced, &app, [](const SimOrder& o) {
        out() << "order " << o.number << ": " << o.trainCode << ' ' << o.trainDate << ' ' << o.passengerName
              << ", to be paid before " << o.payBefore.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << Qt::endl;
    });

    out() << "sim_server: listening on " << service.baseUrl() << Qt::endl;
    if (distanceSettings) {
        out() << "at a distance (" << SimDistance::describe(*distanceSettings) << "): " << distance.baseUrl()
              << Qt::endl;
        if (!distance.proxyUrl().isEmpty())
            out() << "proxy: " << distance.proxyUrl() << " (config.ini [服务] proxy=)" << Qt::endl;
    }
    if (!caFile.isEmpty())
        out() << "CA certificate: " << caFile << Qt::endl;
    out() << "account: " << SimDemo::kUser << "  password: " << SimDemo::kPassword << Qt::endl;
    out() << "unpaid orders: " << service.baseUrl() << SimService::unpaidOrdersPath() << Qt::endl;
    if (service.clockOffsetMs() != 0) {
        const qint64 offset = service.clockOffsetMs();
        out() << "service clock: " << qAbs(offset) / 1000.0 << (offset > 0 ? " s ahead of" : " s behind")
              << " this machine's, now " << service.serviceNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
              << Qt::endl;
    }
    for (const SimTrain& t : service.trains()) {
        out() << "train " << t.code << " (" << t.id << ") " << service.stationName(t.fromTelecode) << ' ' << t.startTime
              << " -> " << service.stationName(t.toTelecode) << ' ' << t.arriveTime << Qt::endl;
    }
    if (presaleSeconds > 0)
        out() << "tickets go on sale " << presaleSeconds << " s after the first left-ticket query" << Qt::endl;

    // SIGINT and SIGTERM end the event loop through a socket pair, the only safe way out of a handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        err() << "sim_server: cannot set up signal handling" << Qt::endl;
        return 1;
    }
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int code = QCoreApplication::exec();
    distance.stop();
    service.stop();
    out() << "sim_server: stopped" << Qt::endl;
    return code;
}
