#pragma once

// The client pointed at its simulated service, on loopback or at a distance (SimDistance), the
// way a user points it: config.ini's section "服务" (base, proxy, ca), and the session told what
// the client's start tells it from there.

#include "channel/ProxyRules.h"
#include "channel/SiteSession.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "sim/SimDistance.h"
#include "sim/SimService.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class ServiceAtDistance {
public:
    // Starts sim (over HTTPS when https, with certificates made in folder/tls), puts it at the
    // distance (none: loopback) and points config.ini (ProgramFolder set first) and the session
    // at it. False, with the reason in error, when a piece cannot start.
    bool start(SimService& sim, SiteSession& session, const QString& folder, bool https,
               const std::optional<SimDistance::Settings>& settings, QString* error = nullptr) {
        std::optional<SimTls> tls;
        if (https) {
            SimTls files;
            if (!SimService::makeTestCertificates(QDir(folder).filePath(QStringLiteral("tls")), &caFile,
                                                  &files.certFile, &files.keyFile, error))
                return false;
            tls = files;
        }
        if (!sim.start(0, tls)) {
            if (error)
                *error = QStringLiteral("the service cannot start");
            return false;
        }
        if (settings && !distance.start(sim, *settings, error))
            return false;
        m_atDistance = settings.has_value();
        const QString section = QStringLiteral("服务");
        bool written = IniFile::write(section, QStringLiteral("base"), baseUrl(sim), configPath());
        if (!proxyUrl().isEmpty())
            written = written && IniFile::write(section, QStringLiteral("proxy"), proxyUrl(), configPath());
        if (https) {
            written = written && IniFile::write(section, QStringLiteral("ca"), caFile, configPath());
            written = written && session.addCaFile(caFile);
        }
        applyProxy(session);
        if (!written && error)
            *error = QStringLiteral("cannot write config.ini or read the certificate authority");
        return written;
    }

    // Where the client finds the service: the distance's address, or the service's own.
    QString baseUrl(const SimService& sim) const { return m_atDistance ? distance.baseUrl() : sim.baseUrl(); }
    QString proxyUrl() const { return m_atDistance ? distance.proxyUrl() : QString(); }
    bool atDistance() const { return m_atDistance; }

    SimDistance distance;
    QString caFile;

private:
    // The client's start takes the proxy from config.ini's proxy= key into the session and into
    // the web engine's switches (read when the engine first starts); a test's own session and
    // browser are told the same here. The desktop's proxy variables play no part in a test.
    void applyProxy(SiteSession& session) const {
        if (proxyUrl().isEmpty())
            return;
        const ProxyRules rules = ProxyRules::fromSettings(proxyUrl(), QProcessEnvironment());
        session.setProxyRules(rules);
        QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ', Qt::SkipEmptyParts);
        flags.removeIf([](const QString& flag) {
            return flag.startsWith(QLatin1String("--proxy-server=")) || flag == QLatin1String("--no-proxy-server") ||
                   flag.startsWith(QLatin1String("--proxy-bypass-list="));
        });
        flags += rules.browserArguments();
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(u' ').toUtf8());
    }

    bool m_atDistance = false;
};
