// make_station_table: writes station_name.ini from the service's published station list.
//
//   make_station_table <list file or http(s) address> <output station_name.ini> [--ca file.pem]

#include "files/WholeFile.h"
#include "settings/StationListConverter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

namespace {

// One stderr stream for the whole run, created on first use; each Qt::endl flushes it.
QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// Fetches the URL synchronously by running a local event loop until the reply finishes. It prints
// why and returns false on a network error, on any status other than 200, or when the certificate
// file holds no certificates.
bool download(const QUrl& url, const QString& caFile, QByteArray* bytes) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // The transfer is dropped once no data has moved for 60000 ms.
    request.setTransferTimeout(60000);
    if (!caFile.isEmpty()) {
        // Starts from the default configuration, so the system's authorities stay trusted and the
        // file's certificates are added to them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        const auto extra = QSslCertificate::fromPath(caFile);
        if (extra.isEmpty()) {
            err() << "no certificate in " << caFile << Qt::endl;
            return false;
        }
        ssl.addCaCertificates(extra);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The reply is still read below; deleteLater only frees it once events run again.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        err() << "cannot fetch " << url.toString() << ": " << reply->errorString() << Qt::endl;
        return false;
    }
    *bytes = reply->readAll();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString caFile;
    // "--ca" may stand anywhere and is removed with its value before the positional arguments are
    // counted, so "a b --ca c.pem" leaves "a b". A trailing "--ca" without a value stays in the
    // list and fails the count below.
    const qsizetype caAt = args.indexOf(QStringLiteral("--ca"));
    if (caAt >= 0 && caAt + 1 < args.size()) {
        caFile = args[caAt + 1];
        args.remove(caAt, 2);
    }
    if (args.size() != 2) {
        err() << "usage: make_station_table <list file or address> <station_name.ini> [--ca file.pem]" << Qt::endl;
        return 2;
    }
    const QString source = args[0];
    QByteArray bytes;
    const QUrl url(source);
    // Only the http and https schemes are fetched; anything else is opened as a local file.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        if (!download(url, caFile, &bytes))
            return 1;
    } else {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            err() << "cannot read " << source << ": " << file.errorString() << Qt::endl;
            return 1;
        }
        bytes = file.readAll();
    }

    // The list is decoded as UTF-8 for parsing and is encoded to GBK only inside toIni.
    const auto stations = StationListConverter::parse(QString::fromUtf8(bytes));
    if (stations.isEmpty()) {
        err() << "no stations in " << source << Qt::endl;
        return 1;
    }
    int skipped = 0;
    const QByteArray ini = StationListConverter::toIni(stations, &skipped);
    QString writeError;
    if (!WholeFile::write(args[1], ini, &writeError)) {
        err() << "cannot write " << args[1] << ": " << writeError << Qt::endl;
        return 1;
    }
    // The number reported is the parsed stations minus those toIni left out.
    QTextStream(stdout) << "wrote " << stations.size() - skipped << " stations to " << args[1] << Qt::endl;
    if (skipped > 0)
        err() << skipped << " records left out: their names cannot stand in an INI line" << Qt::endl;
    return 0;
}
