#pragma once

// Two captcha images that differ in every pixel but not in size, and the wait for a fresh second,
// for the tests of a captcha replaced within one second by another of the same size.

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <utility>

// Two JPEG images of equal byte size: light and dark, each with its own text. The shorter is
// padded after its end marker, which readers pass over.
inline std::pair<QByteArray, QByteArray> sameSizeImages() {
    const auto jpeg = [](const QColor& background, const QColor& ink, const QString& text) {
        QImage image(60, 20, QImage::Format_RGB32);
        image.fill(background);
        QPainter painter(&image);
        painter.setPen(ink);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return bytes;
    };
    QByteArray light = jpeg(Qt::white, Qt::black, QStringLiteral("AB12"));
    QByteArray dark = jpeg(Qt::black, Qt::yellow, QStringLiteral("XY89"));
    const qsizetype size = qMax(light.size(), dark.size());
    light.append(QByteArray(size - light.size(), '\0'));
    dark.append(QByteArray(size - dark.size(), '\0'));
    return {light, dark};
}

// The picture a JPEG shows, in the form a label's pixmap gives back.
inline QImage pictureOf(const QByteArray& jpeg) {
    return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
}

// Waits until a second has just begun, so that what follows soon lands within that second.
inline bool waitForFreshSecond() {
    return QTest::qWaitFor([] { return QDateTime::currentMSecsSinceEpoch() % 1000 < 200; }, 2000);
}

// The whole second of the file's last change.
inline qint64 changedSecond(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}
