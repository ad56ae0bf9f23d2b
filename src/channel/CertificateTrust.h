#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Whether a server's certificate chain is good by the certificate authorities of the `ca` setting
// alone: the chain leads to one of them, every certificate in it is in its validity period, and
// the first one is issued for host. The system's authorities play no part: the site browser asks
// this only of a chain that it refused itself.
bool chainsToAuthority(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& authorities,
                       const QString& host);
