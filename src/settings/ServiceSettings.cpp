/*
 * Reads the service section of config.ini into a ServiceSettings. Blank addresses get their
 * defaults, and a relative certificate path is resolved against the program folder. The two
 * shorthand functions reload the whole section on each call.
 */
#include "settings/ServiceSettings.h"

#include "settings/ProgramFolder.h"
#include "settings/TripSettings.h"

#include <QDir>

namespace {
const QString kSection = QStringLiteral("服务");

QString withoutTrailingSlash(QString url) {
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}
} // namespace

ServiceSettings ServiceSettings::load() {
    ServiceSettings s;
    const QString path = configPath();
    s.base = withoutTrailingSlash(readIni(kSection, QStringLiteral("base"), path));
    if (s.base.isEmpty())
        s.base = QStringLiteral("https://dynamic.12306.cn");
    s.home = readIni(kSection, QStringLiteral("home"), path);
    if (s.home.isEmpty())
        s.home = QStringLiteral("https://www.12306.cn");
    const QString ca = readIni(kSection, QStringLiteral("ca"), path);
    if (!ca.isEmpty())
        s.caFile = QDir::isAbsolutePath(ca) ? ca : ProgramFolder::file(ca);
    s.proxy = readIni(kSection, QStringLiteral("proxy"), path).trimmed();
    return s;
}

QString serviceDynamicBase() {
    return ServiceSettings::load().base;
}

QString serviceHomeUrl() {
    return ServiceSettings::load().home;
}
