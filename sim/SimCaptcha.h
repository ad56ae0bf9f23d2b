#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The service's captcha: a short code of digits and capital letters, drawn into a small JPEG.
// The glyphs are strokes of our own, not a font, so drawing needs no font database and works
// in a program without a GUI application object and on any thread.
namespace SimCaptcha {

// The characters a code is made of: digits and capital letters, without 0, 1, O and I,
// which people cannot tell apart in a noisy image.
QString alphabet();

// A random code of that many characters from alphabet().
QString randomCode(int length = 4);

// The code drawn with noise: lines, dots and small frames, each glyph slightly shifted and turned.
// Characters outside alphabet() are drawn as a box.
QImage render(const QString& code);

// render() as JPEG bytes.
QByteArray renderJpeg(const QString& code);

} // namespace SimCaptcha
