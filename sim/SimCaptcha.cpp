/*
 * Draws a captcha code into a small image from stroke glyphs kept as grid points, not a font, and
 * can encode the image as JPEG. randomCode draws each character uniformly from alphabet(). render
 * paints a light random background, scattered dots and small frames, then each character's
 * glyphPath placed in its own horizontal cell with a random size, offset and turn, and finally
 * lines across the whole picture. Every random choice comes from the global QRandomGenerator, so
 * two renders of one code differ.
 */
#include "sim/SimCaptcha.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRandomGenerator>

namespace SimCaptcha {

namespace {

// The image size in pixels; the cell width and every random position below are derived from these
// two.
constexpr int kWidth = 100;
constexpr int kHeight = 36;

// Each glyph on a grid 4 wide and 6 high (y grows downwards): polylines separated by "|",
// points "x,y" separated by blanks.
const QHash<QChar, QString>& glyphs() {
    static const QHash<QChar, QString> table = {
        {u'2', QStringLiteral("0,1 1,0 3,0 4,1 4,2 0,6 4,6")},
        {u'3', QStringLiteral("0,0 4,0 2,2 3,2 4,3 4,5 3,6 1,6 0,5")},
        {u'4', QStringLiteral("3,6 3,0 0,4 4,4")},
        {u'5', QStringLiteral("4,0 0,0 0,3 3,3 4,4 4,5 3,6 0,6")},
        {u'6', QStringLiteral("3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,4 3,3 0,3")},
        {u'7', QStringLiteral("0,0 4,0 1,6")},
        {u'8', QStringLiteral("1,0 3,0 4,1 4,2 3,3 1,3 0,4 0,5 1,6 3,6 4,5 4,4 3,3|1,3 0,2 0,1 1,0")},
        {u'9', QStringLiteral("4,3 1,3 0,2 0,1 1,0 3,0 4,1 4,5 3,6 1,6")},
        {u'A', QStringLiteral("0,6 2,0 4,6|1,4 3,4")},
        {u'B', QStringLiteral("0,0 0,6 3,6 4,5 4,4 3,3 0,3|0,0 3,0 4,1 4,2 3,3")},
        {u'C', QStringLiteral("4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5")},
        {u'D', QStringLiteral("0,0 0,6 3,6 4,5 4,1 3,0 0,0")},
        {u'E', QStringLiteral("4,0 0,0 0,6 4,6|0,3 3,3")},
        {u'F', QStringLiteral("4,0 0,0 0,6|0,3 3,3")},
        {u'G', QStringLiteral("4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,3 2,3")},
        {u'H', QStringLiteral("0,0 0,6|4,0 4,6|0,3 4,3")},
        {u'J', QStringLiteral("1,0 4,0|3,0 3,5 2,6 1,6 0,5")},
        {u'K', QStringLiteral("0,0 0,6|4,0 0,4|1,3 4,6")},
        {u'L', QStringLiteral("0,0 0,6 4,6")},
        {u'M', QStringLiteral("0,6 0,0 2,3 4,0 4,6")},
        {u'N', QStringLiteral("0,6 0,0 4,6 4,0")},
        {u'P', QStringLiteral("0,6 0,0 3,0 4,1 4,2 3,3 0,3")},
        {u'Q', QStringLiteral("1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0|2,4 4,6")},
        {u'R', QStringLiteral("0,6 0,0 3,0 4,1 4,2 3,3 0,3|2,3 4,6")},
        {u'S', QStringLiteral("4,1 3,0 1,0 0,1 0,2 1,3 3,3 4,4 4,5 3,6 1,6 0,5")},
        {u'T', QStringLiteral("0,0 4,0|2,0 2,6")},
        {u'U', QStringLiteral("0,0 0,5 1,6 3,6 4,5 4,0")},
        {u'V', QStringLiteral("0,0 2,6 4,0")},
        {u'W', QStringLiteral("0,0 1,6 2,3 3,6 4,0")},
        {u'X', QStringLiteral("0,0 4,6|4,0 0,6")},
        {u'Y', QStringLiteral("0,0 2,3 4,0|2,3 2,6")},
        {u'Z', QStringLiteral("0,0 4,0 0,6 4,6")},
    };
    return table;
}

QPainterPath glyphPath(QChar c) {
    QPainterPath path;
    // A character missing from the table falls back to the full outline of the 4 by 6 grid, a
    // closed box.
    const QString strokes = glyphs().value(c, QStringLiteral("0,0 4,0 4,6 0,6 0,0"));
    for (const QString& line : strokes.split(u'|')) {
        // Reset for each "|" part, so every polyline starts with moveTo and separate strokes are
        // not joined.
        bool first = true;
        for (const QString& point : line.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList xy = point.split(u',');
            const QPointF p(xy.value(0).toDouble(), xy.value(1).toDouble());
            if (first)
                path.moveTo(p);
            else
                path.lineTo(p);
            first = false;
        }
    }
    return path;
}

int bounded(int lowest, int highest) {
    // QRandomGenerator::bounded excludes its upper end, so adding 1 makes highest reachable:
    // bounded(-2, 2) gives one of -2 to 2.
    return QRandomGenerator::global()->bounded(lowest, highest + 1);
}

QColor randomColor(int lowest, int highest) {
    return QColor(bounded(lowest, highest), bounded(lowest, highest), bounded(lowest, highest));
}

} // namespace

QString alphabet() {
    return QStringLiteral("23456789ABCDEFGHJKLMNPQRSTUVWXYZ");
}

QString randomCode(int length) {
    const QString letters = alphabet();
    QString code;
    for (int i = 0; i < length; ++i)
        code += letters.at(QRandomGenerator::global()->bounded(letters.size()));
    return code;
}

QImage render(const QString& code) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    // The background is light (215 to 250), the noise mid-toned and the glyphs dark (10 to 110),
    // so the characters stand out against the noise.
    image.fill(randomColor(215, 250));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    for (int i = 0; i < 120; ++i) {
        painter.setPen(randomColor(90, 200));
        painter.drawPoint(bounded(0, kWidth - 1), bounded(0, kHeight - 1));
    }
    for (int i = 0; i < 3; ++i) {
        painter.setPen(QPen(randomColor(120, 200), 1));
        painter.setBrush(Qt::NoBrush);
        // x is at most 80 and the width at most 20, so a frame reaches at most the right edge;
        // likewise 26 + 10 for the height.
        painter.drawRect(bounded(0, kWidth - 20), bounded(0, kHeight - 10), bounded(6, 20), bounded(4, 10));
    }

    // With four characters each cell is (100 - 8) / 4 = 23 pixels, leaving 4 pixels on each side.
    const int cell = code.isEmpty() ? kWidth : (kWidth - 8) / int(code.size());
    for (int i = 0; i < code.size(); ++i) {
        // 3.2 to 3.8, so a 4 by 6 glyph becomes roughly 13 to 15 by 19 to 23 pixels.
        const double scale = 3.2 + bounded(0, 6) / 10.0; // grid units to pixels
        painter.save();
        // Transforms apply in reverse order: the last translate moves the grid centre (2, 3) to
        // the origin, so the glyph is scaled and turned about its own centre and then moved to the
        // middle of its cell, 15.5 pixels across for the first of four.
        painter.translate(4 + i * cell + cell / 2.0, kHeight / 2.0 + bounded(-2, 2));
        painter.rotate(bounded(-18, 18));
        painter.scale(scale, scale);
        painter.translate(-2, -3);
        // The width is divided by the scale, so strokes stay 2.4 pixels wide whatever the glyph's
        // size.
        QPen pen(randomColor(10, 110), 2.4 / scale);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(glyphPath(code.at(i)));
        // Restoring drops this glyph's transform, so the next one starts again from the plain
        // image coordinates.
        painter.restore();
    }

    // Drawn after the glyphs so the lines cross them.
    for (int i = 0; i < 4; ++i) {
        painter.setPen(QPen(randomColor(60, 180), 1));
        painter.drawLine(bounded(0, kWidth - 1), bounded(0, kHeight - 1), bounded(0, kWidth - 1),
                         bounded(0, kHeight - 1));
    }
    painter.end();
    return image;
}

QByteArray renderJpeg(const QString& code) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(render(code));
    return bytes;
}

} // namespace SimCaptcha
