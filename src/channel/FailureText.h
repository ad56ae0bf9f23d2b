#pragma once

#include <QList>
#include <QSslError>
#include <QString>

class QAbstractSocket;

// Why a request failed, in words for the user.

// The request ran out of time.
QString timeoutText();
// The request ran out of time before the proxy had opened the way to the service.
QString proxyTimeoutText(const QString& proxy);
// Nothing at all came back within silenceMs: socket (null: none was made) never stood as a
// connection to the service. Names the proxy when it is the one that did not answer.
QString silenceText(QAbstractSocket* socket, int silenceMs);
// The connection failed: refused, reset, no such host, a proxy that refused or could not be
// reached (named), a certificate refused (sslErrors: what the TLS layer found wrong with it).
QString socketFailureText(QAbstractSocket* socket, const QList<QSslError>& sslErrors);
// Whether the connection failed in its TLS handshake.
bool isTlsFailure(QAbstractSocket* socket);
// A refused certificate, in Chinese for the usual causes, the TLS layer's own words after it, and
// a pointer to the `ca` setting where a private certificate authority is the likely cause.
QString tlsFailureText(const QList<QSslError>& errors, const QString& fallback);
