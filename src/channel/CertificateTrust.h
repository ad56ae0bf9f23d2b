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

// Whether the certificate is issued for host as browsers check it: where the certificate lists
// subject alternative names, they alone count (a DNS name for a name, an address for an address)
// and the subject's common name is not looked at; a certificate without them is judged by its
// common name. Qt's own check also takes the common name beside the alternative names; this one
// runs after it.
bool certificateIssuedFor(const QSslCertificate& certificate, const QString& host);
