#pragma once

#include <QString>

// Where the ticketing service is: section "服务" of config.ini.
//   base  the dynamic site every request goes to (default https://dynamic.12306.cn)
//   home  the public home page shown to the user (default https://www.12306.cn)
//   ca    optional PEM file of extra certificate authorities to trust, relative to the
//         program folder unless absolute
//   proxy optional proxy for every request of the client and its browser window
//         ("http://host:port", "socks5://host:port"; "direct" for none), instead of the
//         desktop's https_proxy, http_proxy, all_proxy and no_proxy
struct ServiceSettings {
    QString base;
    QString home;
    QString caFile; // absolute path, or empty
    QString proxy;  // as written, or empty

    static ServiceSettings load();
};

// Shorthands for the two addresses, read from config.ini each time.
QString serviceDynamicBase();
QString serviceHomeUrl();
