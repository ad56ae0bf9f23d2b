/*
 * Builds a throwaway certificate chain so the service can run over TLS in tests. It runs the
 * openssl command-line program three times in the target folder: once for a self-signed CA, once
 * for a server key and its signing request, and once to sign the server certificate with that CA
 * using server-only extensions. The short overload supplies a localhost common name plus loopback,
 * localhost and test-host alternative names. The request and extension files are removed
 * afterwards. On success, the CA, certificate and key paths are written through whichever
 * out-pointers are non-null.
 */
#include "sim/SimService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace {

// Runs openssl with the arguments in folder; false with the program's output in *error.
bool runOpenssl(const QString& folder, const QStringList& arguments, QString* error) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // With merged channels, openssl's error text lands in the same stream that readAll() returns
    // on failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Starting is allowed 10 s and finishing 60 s. A missing openssl binary fails at this first
    // wait.
    if (!process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("cannot start openssl: ") + process.errorString();
        return false;
    }
    // A timeout, an abnormal exit or a nonzero exit code all count as failure.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error) {
            *error = QStringLiteral("openssl ") + arguments.join(u' ') + QStringLiteral(" failed: ") +
                     QString::fromLocal8Bit(process.readAll());
        }
        return false;
    }
    return true;
}

} // namespace

bool SimService::makeTestCertificates(const QString& folder, QString* caFile, QString* certFile, QString* keyFile,
                                      QString* error) {
    return makeTestCertificates(folder, QStringLiteral("localhost"),
                                {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost"),
                                 QStringLiteral("DNS:") + QLatin1String(SimService::kTestHostName)},
                                caFile, certFile, keyFile, error);
}

bool SimService::makeTestCertificates(const QString& folder, const QString& commonName,
                                      const QStringList& alternativeNames, QString* caFile, QString* certFile,
                                      QString* keyFile, QString* error) {
    QDir dir(folder);
    // mkpath(".") creates the folder and any missing parents, and succeeds if the folder already
    // exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        if (error)
            *error = QStringLiteral("cannot create ") + folder;
        return false;
    }
    const QString ca = dir.absoluteFilePath(QStringLiteral("ca.pem"));
    const QString caKey = dir.absoluteFilePath(QStringLiteral("ca.key"));
    const QString cert = dir.absoluteFilePath(QStringLiteral("server.pem"));
    const QString key = dir.absoluteFilePath(QStringLiteral("server.key"));
    const QString request = dir.absoluteFilePath(QStringLiteral("server.csr"));
    const QString extensions = dir.absoluteFilePath(QStringLiteral("server.ext"));

    QFile ext(extensions);
    // The extension file limits the server certificate to a non-CA key used for TLS server
    // authentication. With no alternative names, the subjectAltName line is left out.
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        ext.write("basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n" +
                  (alternativeNames.isEmpty() ? QByteArray()
                                              : "subjectAltName=" + alternativeNames.join(u',').toUtf8() + "\n")) < 0) {
        if (error)
            *error = QStringLiteral("cannot write ") + extensions;
        return false;
    }
    ext.close();

    // Both keys are unencrypted P-256 EC keys (-nodes), so they load without a passphrase.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The three steps are chained with &&, so a failing step skips the rest and leaves its own
    // message in *error. The serial is drawn at random from [1000000, 2000000000), so repeated
    // runs are unlikely to reuse one.
    const bool made =
        runOpenssl(folder,
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                       QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), ca,
                                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=Ticket Simulator Test CA"), QStringLiteral("-addext"),
                                   QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                   QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   error) &&
        runOpenssl(folder,
                   QStringList{QStringLiteral("req")} + ecKey +
                       QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName},
                   error) &&
        runOpenssl(folder,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                    QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), caKey, QStringLiteral("-set_serial"),
                    QString::number(QRandomGenerator::global()->bounded(1000000, 2000000000)), QStringLiteral("-days"),
                    QStringLiteral("825"), QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), cert},
                   error);
    // These intermediate files are removed whether or not the chain succeeded. ca.key stays in the
    // folder.
    QFile::remove(request);
    QFile::remove(extensions);
    if (!made)
        return false;
    // Out-pointers are written only on success. On failure they keep their previous contents,
    // though files from completed steps may remain.
    if (caFile)
        *caFile = ca;
    if (certFile)
        *certFile = cert;
    if (keyFile)
        *keyFile = key;
    return true;
}
