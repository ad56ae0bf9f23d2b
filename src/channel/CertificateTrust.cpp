/*
 * Checks a server's certificates with OpenSSL directly. Each QSslCertificate becomes an X509
 * through its DER bytes, held by a unique_ptr whose deleter calls the matching OpenSSL free, so
 * every early return releases what was made so far. chainsToAuthority builds a store of the given
 * authorities alone and verifies the chain's first certificate, with the rest as intermediates,
 * for the server purpose and the host. certificateIssuedFor matches the host against the
 * alternative names, or against the common name where there are none.
 */
#include "channel/CertificateTrust.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct NamesFree {
    void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// Yields null where the DER bytes do not parse, as for a null certificate; callers skip or refuse
// such a certificate.
std::unique_ptr<X509, X509Free> toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &bytes, der.size()));
}

} // namespace

bool chainsToAuthority(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& authorities,
                       const QString& host) {
    if (chain.isEmpty() || authorities.isEmpty() || host.isEmpty())
        return false;
    const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return false;
    // An authority that does not parse is left out; if none parse, the store is empty and
    // verification fails.
    for (const QSslCertificate& authority : authorities) {
        const auto x = toX509(authority);
        if (x)
            X509_STORE_add_cert(store.get(), x.get()); // the store takes its own reference
    }
    const auto leaf = toX509(chain.first());
    if (!leaf)
        return false;
    const std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    // Index 0 is the leaf. The stack takes ownership only when the push succeeds; otherwise the
    // unique_ptr frees the certificate and it is left out of the chain.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto x = toX509(chain.at(i));
        if (x && sk_X509_push(intermediates.get(), x.get()) > 0)
            x.release();
    }
    const std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    if (QHostAddress(host).isNull())
        X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
    else
        X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    return X509_verify_cert(context.get()) == 1;
}

bool certificateIssuedFor(const QSslCertificate& certificate, const QString& host) {
    const auto x = toX509(certificate);
    if (!x || host.isEmpty())
        return false;
    const QByteArray name = host.toUtf8();
    const bool address = !QHostAddress(host).isNull();
    const std::unique_ptr<GENERAL_NAMES, NamesFree> alternatives(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr)));
    // Covers both a certificate without the extension and one whose list is empty.
    if (!alternatives || sk_GENERAL_NAME_num(alternatives.get()) == 0) {
        // No alternative names: the common name, as the name or the address written out.
        if (!address)
            return X509_check_host(x.get(), name.constData(), size_t(name.size()), 0, nullptr) == 1;
        // Addresses are compared parsed, not as text, so two spellings of the same IPv6 address
        // match.
        const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
        return std::any_of(commonNames.begin(), commonNames.end(),
                           [&host](const QString& common) { return QHostAddress(common).isEqual(QHostAddress(host)); });
    }
    if (address)
        return X509_check_ip_asc(x.get(), name.constData(), 0) == 1;
    // The flag keeps the common name out of the match once alternative names exist.
    return X509_check_host(x.get(), name.constData(), size_t(name.size()), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                           nullptr) == 1;
}
