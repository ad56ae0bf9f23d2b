#include "channel/ContentDecoder.h"

#include <zlib.h>

#include <cstring>

namespace {

class IdentityDecoder : public ContentDecoder {
public:
    bool decode(const char* data, qsizetype size, QByteArray* out, qsizetype room, bool* overflow) override {
        const qsizetype taken = qMin(size, qMax<qsizetype>(room, 0));
        out->append(data, taken);
        if (taken < size)
            *overflow = true;
        return true;
    }
    bool finish() override { return true; }
};

// gzip (one or more members) or deflate (zlib-wrapped, or the raw form some servers send).
class ZlibDecoder : public ContentDecoder {
public:
    explicit ZlibDecoder(bool gzip) : m_gzip(gzip) { std::memset(&m_stream, 0, sizeof m_stream); }
    ~ZlibDecoder() override {
        if (m_initialised)
            inflateEnd(&m_stream);
    }

    bool decode(const char* data, qsizetype size, QByteArray* out, qsizetype room, bool* overflow) override {
        if (m_failed)
            return false;
        if (m_ended)
            return true; // bytes after the compressed stream's end are not part of the body
        if (m_memberDone) {
            // gzip may hold several members one after another; anything else after the end is ignored.
            m_probe.append(data, size);
            if (m_probe.size() < 2)
                return true;
            const QByteArray next = m_probe;
            m_probe.clear();
            if (static_cast<unsigned char>(next[0]) != 0x1F || static_cast<unsigned char>(next[1]) != 0x8B) {
                m_ended = true;
                return true;
            }
            m_memberDone = false;
            inflateReset(&m_stream);
            return inflateSome(next.constData(), next.size(), out, room, overflow);
        }
        if (!m_initialised) {
            // deflate: the zlib wrapper when the first two bytes make a valid zlib header, raw otherwise.
            m_probe.append(data, size);
            if (!m_gzip && m_probe.size() < 2)
                return true;
            const QByteArray first = m_probe;
            m_probe.clear();
            int windowBits = 15 + 16;
            if (!m_gzip) {
                const auto cmf = static_cast<unsigned char>(first[0]);
                const auto flg = static_cast<unsigned char>(first[1]);
                const bool zlibHeader = (cmf & 0x0F) == 8 && ((cmf << 8) | flg) % 31 == 0;
                windowBits = zlibHeader ? 15 : -15;
            }
            if (inflateInit2(&m_stream, windowBits) != Z_OK)
                return fail(QStringLiteral("解压缩无法开始"));
            m_initialised = true;
            return inflateSome(first.constData(), first.size(), out, room, overflow);
        }
        return inflateSome(data, size, out, room, overflow);
    }

    bool finish() override {
        if (m_failed)
            return false;
        if (!m_initialised && m_probe.isEmpty())
            return true; // no body at all
        if (!m_ended && !m_memberDone)
            return fail(QStringLiteral("压缩的回复不完整"));
        return true;
    }

private:
    bool fail(const QString& error) {
        m_failed = true;
        m_error = error;
        return false;
    }

    bool inflateSome(const char* data, qsizetype size, QByteArray* out, qsizetype room, bool* overflow) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = uInt(size);
        char buffer[16384];
        // The inflater may take the last input bytes and still hold output beyond what one round
        // gives (raw deflate has no trailer left behind to call it again): go on while a round
        // fills the whole buffer, until it makes no progress.
        bool full = false;
        while ((m_stream.avail_in > 0 || full) && !m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const bool broken = result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR;
            const qsizetype produced = qsizetype(sizeof buffer - m_stream.avail_out);
            full = m_stream.avail_out == 0;
            const qsizetype taken = qMin(produced, qMax<qsizetype>(room, 0));
            out->append(buffer, taken);
            room -= taken;
            // Whatever follows the bytes the caller has room for is never looked at, broken or not:
            // the outcome is the same however the body was cut into pieces.
            if (taken < produced || (broken && room <= 0)) {
                *overflow = true;
                return true;
            }
            if (broken)
                return fail(QStringLiteral("压缩的回复无法解开"));
            if (result == Z_STREAM_END) {
                if (!m_gzip) {
                    m_ended = true;
                    return true;
                }
                m_memberDone = true;
                const QByteArray rest(reinterpret_cast<const char*>(m_stream.next_in), qsizetype(m_stream.avail_in));
                return rest.isEmpty() || decode(rest.constData(), rest.size(), out, room, overflow);
            } else if (result == Z_BUF_ERROR && produced == 0) {
                break; // needs more input
            }
        }
        return true;
    }

    bool m_gzip;
    z_stream m_stream;
    bool m_initialised = false;
    bool m_ended = false;
    bool m_memberDone = false; // a gzip member ended; another may follow
    bool m_failed = false;
    QByteArray m_probe;
};

} // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(const QByteArray& contentEncoding, QString* error) {
    const QByteArray coding = contentEncoding.trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return std::make_unique<IdentityDecoder>();
    if (coding == "gzip" || coding == "x-gzip")
        return std::make_unique<ZlibDecoder>(true);
    if (coding == "deflate")
        return std::make_unique<ZlibDecoder>(false);
    if (error)
        *error = QStringLiteral("回复的压缩方式无法识别: ") + QString::fromLatin1(coding.left(40));
    return nullptr;
}
