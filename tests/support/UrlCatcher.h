#pragma once

// Receives the addresses a window hands to the desktop (QDesktopServices::setUrlHandler), so that
// a test sees what would open in the user's web browser.

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls.append(url); }
};
