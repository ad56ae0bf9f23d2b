#pragma once

#include <QString>

// Percent-encodes text for the order confirmation body: every UTF-16 unit below 0x80 stays as it
// is ("%", "&", "=", "+" and the blank included, so the result is not a safe form value in
// general), every unit from 0x80 up becomes its two or three UTF-8 bytes, each written as "%XX"
// with upper-case hexadecimal digits.
//
// The encoding works unit by unit and knows nothing of surrogate pairs: each surrogate is
// encoded on its own as a three-byte sequence (U+D83D U+DE00 gives %ED%A0%BD%ED%B8%80, not the
// UTF-8 of U+1F600), and a lone surrogate is encoded the same way. The service has no use for
// characters outside the Basic Multilingual Plane in station or passenger names.
QString percentEncodeUtf8(const QString& text);
