// The gzip bodies that SimFault offers for replies with "Content-Encoding: gzip".

#include "sim/SimTypes.h"

#include <zlib.h>

namespace {

// The fixed ten bytes that open a gzip member: magic, deflate, no flags, no time, Unix.
const QByteArray kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

void appendLittleEndian32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// Runs deflate over input with the given flush and appends what it gives to out.
void deflateInto(z_stream& z, const QByteArray& input, int flush, QByteArray& out) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    z.avail_in = uInt(input.size());
    char buffer[16384];
    int result = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = deflate(&z, flush);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
}

// 1 GiB of zeros is 1024 pieces of 1 MiB. After a full flush the compressor starts afresh, so
// every piece compresses to the same bytes: compress a few, then repeat one. The deflate
// stream ends with an empty final block (fixed codes: 03 00).
QByteArray buildBomb() {
    constexpr qint64 kPiece = qint64(1) << 20;
    constexpr qint64 kPieces = SimFault::kGzipBombSize / kPiece;
    const QByteArray zeros(kPiece, '\0');

    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray first;
    QByteArray second;
    QByteArray third;
    deflateInto(z, zeros, Z_FULL_FLUSH, first);
    deflateInto(z, zeros, Z_FULL_FLUSH, second);
    deflateInto(z, zeros, Z_FULL_FLUSH, third);
    QByteArray deflated = first + second + third;
    if (second == third) {
        deflated += third.repeated(kPieces - 3);
        deflated += QByteArray("\x03\x00", 2);
    } else {
        // Not expected of any zlib, but then compress the whole gigabyte.
        for (qint64 i = 3; i < kPieces; ++i)
            deflateInto(z, zeros, i + 1 < kPieces ? Z_NO_FLUSH : Z_FINISH, deflated);
    }
    deflateEnd(&z);

    // The CRC of 2^30 zeros, doubled up from that of one piece.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(kPiece));
    for (qint64 length = kPiece; length < SimFault::kGzipBombSize; length *= 2)
        crc = crc32_combine(crc, crc, z_off_t(length));

    QByteArray bomb = kGzipHeader + deflated;
    appendLittleEndian32(bomb, quint32(crc));
    appendLittleEndian32(bomb, quint32(SimFault::kGzipBombSize & 0xFFFFFFFF));
    return bomb;
}

} // namespace

QByteArray SimFault::gzip(const QByteArray& bytes) {
    z_stream z{};
    // 16 + window bits: a gzip wrapper around the deflate stream.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out;
    deflateInto(z, bytes, Z_FINISH, out);
    deflateEnd(&z);
    return out;
}

QByteArray SimFault::invalidGzip() {
    // The header, then a first block of the reserved type 3 (BFINAL 1, BTYPE 11), which every
    // inflater refuses, then some noise.
    return kGzipHeader + QByteArray("\xff\xff\xff\xff This is not deflate data.", 30);
}

QByteArray SimFault::gzipBomb() {
    static const QByteArray bomb = buildBomb();
    return bomb;
}
