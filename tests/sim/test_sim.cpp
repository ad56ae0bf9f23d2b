// The simulated service over real HTTP(S), driven the way the client drives it: its own
// QNetworkAccessManager and cookie jar per session, bodies in GBK, the client's addresses.

#include "settings/StationListConverter.h"
#include "sim/SimCaptcha.h"
#include "sim/SimDemo.h"
#include "sim/SimForm.h"
#include "sim/SimService.h"
#include "sim/SimTrains.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace {

// The addresses exactly as the client requests them, query strings included; recordsRawBytes
// checks that the service records them byte for byte.
const QString kLoginCaptcha = QStringLiteral("/otsweb/passCodeAction.do?rand=lrand");
// The same captcha address as kLoginCaptcha with one more query piece. Sent first, it opens the
// session (warmUpOpensSession).
const QString kWarmUp = QStringLiteral("/otsweb/passCodeAction.do?rand=lrand&0.8546229439198434");
const QString kOrderCaptcha = QStringLiteral("/otsweb/passCodeAction.do?rand=randp&0.16342190623387365");
const QString kLogin = QStringLiteral("/otsweb/loginAction.do?method=login");
// Posted with a form body; trainList shows that it needs no login.
const QString kTrainList = QStringLiteral("/otsweb/order/querySingleAction.do?method=queryststrainall");
const QString kOrderRequest = QStringLiteral("/otsweb/order/querySingleAction.do?method=submutOrderRequest");
const QString kConfirm = QStringLiteral("/otsweb/order/confirmPassengerAction.do?method=confirmPassengerInfoSingle");
const QString kPassengers = QStringLiteral("/otsweb/passengerAction.do?method=queryPagePassenger");
const QString kStations = QStringLiteral("/otsweb/js/common/station_name.js");

// Texts looked for in reply pages: the wrong-captcha message, the mark of a logged-in page, and
// the login form's user field.
const QString kCaptchaWrong = QStringLiteral("请输入正确的验证码");
const QString kLoggedIn = QStringLiteral("isLogin= true");
const QString kLoginField = QStringLiteral("name=\"loginUser.user_name\"");
// The client's pattern for the order token.
const QRegularExpression kTokenPattern(QStringLiteral("(org.apache.struts.taglib.html.TOKEN\" value\\S\"\\w+\")"));

QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Values go in unencoded, as GBK bytes. So an "&" in a value splits the form and a "+" reads as a
// blank (see the loginRules and loginWithEncodedValues rows).
QByteArray loginBody(const QString& user, const QString& password, const QString& code) {
    return gbk(QStringLiteral("loginUser.user_name=") + user + QStringLiteral("&nameErrorFocus=&user.password=") +
               password + QStringLiteral("&passwordErrorFocus=&randCode=") + code + QStringLiteral("&randErrorFocus="));
}

// The fixed tail stays percent-encoded as the client sends it. Date, telecodes and train number
// are put in as given, so test rows can pass their own escapes, such as "%56NP".
QString leftTicketPath(const QString& date, const QString& from, const QString& to, const QString& trainNo) {
    return QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket&orderRequest.train_date=") + date +
           QStringLiteral("&orderRequest.from_station_telecode=") + from +
           QStringLiteral("&orderRequest.to_station_telecode=") + to + QStringLiteral("&orderRequest.train_no=") +
           trainNo +
           QStringLiteral("&trainPassType=QB&trainClass=Z%23&includeStudent=00&seatTypeAndNum=&orderRequest."
                          "start_time_str=00%3A00--24%3A00");
}

// The client's token extraction: first match, then the name and the quotes taken away.
QString extractToken(const QString& page) {
    // captured(0) is empty when nothing matches, so callers test the token with isEmpty. The
    // pattern's \S takes the "=" after value. For a page holding TOKEN" value="abc1", the first
    // removal leaves "abc1" in quotes and the second strips the quotes.
    QString m = kTokenPattern.match(page).captured(0);
    m.remove(QStringLiteral("org.apache.struts.taglib.html.TOKEN\" value="));
    m.remove(u'"');
    return m;
}

// The confirmation body as the client builds it, names percent-encoded as UTF-8.
QByteArray confirmationBody(const QString& code, const QString& token, bool withToken = true,
                            const QString& from = QStringLiteral("北京南"),
                            const QString& to = QStringLiteral("上海虹桥")) {
    // QUrl::toPercentEncoding works on the UTF-8 bytes, so the confirmation carries names as UTF-8
    // escapes, unlike the GBK order request.
    const QByteArray name = QUrl::toPercentEncoding(QStringLiteral("张三"));
    // Everything but the captcha code, the station names and the token is fixed to the G1 train of
    // exampleTrain on 2012-01-20. confirmation compares the recorded order against these values.
    QByteArray body = "randCode=" + code.toLatin1() + "&orderRequest.to_station_name=" + QUrl::toPercentEncoding(to) +
                      "&orderRequest.train_no=24000000G10B&orderRequest.id_mode=Y&orderRequest.train_date=2012-01-20"
                      "&orderRequest.end_time=13:48&passenger_1_mobileno=13800138000&passenger_1_ticket=1"
                      "&orderRequest.bed_level_order_num=000000000000000000000000000000"
                      "&orderRequest.from_station_telecode=VNP&orderRequest.ticket_type_order_num="
                      "&orderRequest.cancel_flag=1&orderRequest.from_station_name=" +
                      QUrl::toPercentEncoding(from) + "&passenger_1_cardno=110101199001011234&textfield=" +
                      QUrl::toPercentEncoding(QStringLiteral("中文或拼音首字母")) + "&passengerTickets=1,1," + name +
                      ",1,110101199001011234,13800138000,N&passenger_1_cardtype=1&passenger_1_name=" + name +
                      "&orderRequest.seat_type_code=&orderRequest.start_time=09:00"
                      "&orderRequest.to_station_telecode=AOH&orderRequest.station_train_code=G1";
    // With withToken false the field is left out entirely, the "missing token" case. An empty
    // token still sends the field with no value.
    if (withToken)
        body += "&org.apache.struts.taglib.html.TOKEN=" + token.toLatin1();
    body += "&orderRequest.reserve_flag=A&oldPassengers=&checkbox9=Y";
    return body;
}

// The train of the example reply line that the client's decision is written against.
SimTrain exampleTrain() {
    // Tests copy this train and change its id, code, date or seats to build the others they need.
    return SimTrains::g1OnSale();
}

// status stays 0 when no HTTP status line arrived (time-out, reset, refused TLS). elapsedMs is
// measured by Client::run from the call to the end.
struct HttpReply {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    qint64 elapsedMs = 0;

    // Read as UTF-8, the charset the service's pages declare.
    QString text() const { return QString::fromUtf8(body); }
    // Name compared without case. The first header of that name wins, and an empty array means
    // none.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        }
        return {};
    }
    // Set-Cookie with two cookies comes back as two values here, which warmUpOpensSession counts.
    QList<QByteArray> all(const QByteArray& name) const {
        QList<QByteArray> values;
        // The manager joins headers of the same name with line feeds.
        for (const auto& [n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                values << v.split('\n');
        }
        return values;
    }
};

// One browser-like session with the service: its own manager and cookie jar.
class Client {
public:
    // extraCas is added to the default CA set. The https test passes its generated CA so the
    // service's certificate is trusted.
    explicit Client(const QString& base, const QList<QSslCertificate>& extraCas = {}) : m_base(base) {
        m_ssl = QSslConfiguration::defaultConfiguration();
        if (!extraCas.isEmpty())
            m_ssl.addCaCertificates(extraCas);
    }

    // Both block until the reply ends. timeoutMs is the transfer time-out on the request.
    HttpReply get(const QString& path, int timeoutMs = 10000) { return run("GET", path, {}, timeoutMs); }
    HttpReply post(const QString& path, const QByteArray& body, int timeoutMs = 10000) {
        return run("POST", path, body, timeoutMs);
    }

    // Whether the client follows redirects (it does from the start, as a browser does).
    void setFollowRedirects(bool follow) {
        // NoLessSafeRedirectPolicy follows redirects except from https to http.
        // ManualRedirectPolicy returns the 302 itself, which pagesNeedingLoginRedirect needs to
        // read status and Location.
        m_manager.setRedirectPolicy(follow ? QNetworkRequest::NoLessSafeRedirectPolicy
                                           : QNetworkRequest::ManualRedirectPolicy);
    }

    // Starts a GET and leaves it running.
    QNetworkReply* start(const QString& path) { return m_manager.get(request(path, 0)); }

    // Read from the jar for the /otsweb/ address, so it is empty until a reply has set JSESSIONID.
    QString sessionId() const {
        for (const QNetworkCookie& c :
             m_manager.cookieJar()->cookiesForUrl(QUrl(m_base + QStringLiteral("/otsweb/")))) {
            if (c.name() == "JSESSIONID")
                return QString::fromLatin1(c.value());
        }
        return {};
    }

    // Fetches a new captcha of that kind and reads its code from the service.
    QString captcha(const SimService& service, SimService::CaptchaKind kind) {
        // The code is looked up on the service by this session's id, so the image must be fetched
        // first: that request is what gives the session its cookie and the slot its code.
        const HttpReply r = get(kind == SimService::CaptchaKind::Login ? kLoginCaptcha : kOrderCaptcha);
        if (r.status != 200)
            return {};
        return service.captchaCode(sessionId(), kind);
    }

    // Success is judged only by the logged-in mark in the reply page.
    bool login(const SimService& service, const QString& user, const QString& password) {
        const QString code = captcha(service, SimService::CaptchaKind::Login);
        return post(kLogin, loginBody(user, password, code)).text().contains(kLoggedIn);
    }

private:
    // StrictMode makes a malformed path an invalid URL rather than one silently fixed up. A
    // transfer time-out of 0 turns the time-out off, which start() relies on. AlwaysNetwork keeps
    // every call from being served out of a cache.
    QNetworkRequest request(const QString& path, int timeoutMs) const {
        QNetworkRequest r(QUrl(m_base + path, QUrl::StrictMode));
        r.setSslConfiguration(m_ssl);
        r.setTransferTimeout(timeoutMs);
        r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        return r;
    }

    HttpReply run(const QByteArray& method, const QString& path, const QByteArray& body, int timeoutMs) {
        QNetworkRequest r = request(path, timeoutMs);
        if (method == "POST")
            r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        QElapsedTimer clock;
        clock.start();
        // The spy is made after the call returns. isFinished covers a reply that is already done,
        // whose signal the spy would never see.
        QNetworkReply* reply = method == "POST" ? m_manager.post(r, body) : m_manager.get(r);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(timeoutMs + 10000);
        HttpReply result;
        result.elapsedMs = clock.elapsed();
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body is read only while the reply is still open.
        if (reply->isOpen())
            result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        // The values are copied out first. The reply is then deleted by the event loop.
        reply->deleteLater();
        return result;
    }

    QString m_base;
    QSslConfiguration m_ssl;
    QNetworkAccessManager m_manager;
};

// A value as the client's login form sends it: its GBK bytes, every byte outside letters,
// digits and "-._~" written as "%XX".
QByteArray formEncoded(const QString& text) {
    // For example "a b" gives "a%20b", and 张 gives its two GBK bytes, "%D5%C5".
    return gbk(text).toPercentEncoding();
}

// With all three values encoded, "&", "=", "+" and "%" in a password reach the service intact
// (loginWithEncodedValues).
QByteArray encodedLoginBody(const QString& user, const QString& password, const QString& code) {
    return "loginUser.user_name=" + formEncoded(user) + "&nameErrorFocus=&user.password=" + formEncoded(password) +
           "&passwordErrorFocus=&randCode=" + formEncoded(code) + "&randErrorFocus=";
}

// The order request body as the client builds it: 21 pieces, values unencoded, in GBK.
QByteArray orderRequestBody(const QString& from, const QString& to) {
    // stationNamesInOrder checks that the service reads exactly 21 fields back. train_class_arr
    // carries "#" unencoded.
    return gbk(QStringLiteral("station_train_code=24000000G10B&train_date=2012-01-20&seattype_num="
                              "&from_station_telecode=VNP&to_station_telecode=AOH&include_student=0"
                              "&from_station_telecode_name=") +
               from + QStringLiteral("&to_station_telecode_name=") + to +
               QStringLiteral("&round_train_date=2012-01-13&round_start_time_str=00:00--24:00&single_round_type=1"
                              "&train_pass_type=QB&train_class_arr=QB#D#Z#T#K#QT#&start_time_str=00:00--24:00"
                              "&lishi=04:48&train_start_time=09:00&trainno=24000000G10B&arrive_time=13:48"
                              "&from_station_name=") +
               from + QStringLiteral("&to_station_name=") + to + QStringLiteral("&ypInfoDetail=O*****0000M*****0000"));
}

// "Sun, 13 Dec 2026 08:00:05 GMT" as a UTC moment; invalid when it is not an IMF-fixdate.
QDateTime parseHttpDate(const QByteArray& text) {
    // The strict form is checked before parsing, so a header with a different layout gives an
    // invalid moment rather than a loose parse.
    static const QRegularExpression form(
        QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"));
    const QString s = QString::fromLatin1(text);
    if (!form.match(s).hasMatch())
        return {};
    // The C locale reads the English day and month names whatever the system locale. The parsed
    // fields are then labelled UTC without being shifted, since the text is in GMT.
    QDateTime t = QLocale::c().toDateTime(s, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

// Whole seconds of a moment, rounded down.
qint64 secondOf(qint64 ms) {
    // Floor division, so moments before 1970 round towards earlier seconds. For example 1999 gives
    // 1, -1 gives -((1 + 999) / 1000) = -1, and -1001 gives -2.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// One connection to the service below HTTP, with blocking reads: to see exactly which bytes
// the service sends, and how the connection ends (closed, or reset).
class RawConnection {
public:
    // Open means read stopped at the marker or the limit with the connection still up. Closed is
    // an orderly end (recv returned 0). Reset is ECONNRESET. TimedOut is any other error, the
    // receive time-out included.
    enum class End { Open, Closed, Reset, TimedOut };

    // A blocking TCP socket to the loopback address. When the connect fails the descriptor is
    // closed and set to -1, and tests check isConnected.
    explicit RawConnection(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isConnected() const { return m_fd >= 0; }

    bool send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // send may write part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a
            // closed peer fail with an error instead of raising SIGPIPE in the test process.
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Reads until the connection ends, until the received bytes hold `until` (when given), or
    // until `limit` bytes in all have come (when >= 0); waits at most timeoutMs for each piece.
    // Keeps the first `keep` bytes of what it reads in bytes(); total() counts them all.
    End read(const QByteArray& until = {}, qint64 limit = -1, int timeoutMs = 10000, qsizetype keep = 1 << 20) {
        // SO_RCVTIMEO bounds each recv, not the whole read. A recv that waits longer returns -1
        // without ECONNRESET and so ends as TimedOut.
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // One 64 KiB buffer for every call, so a read of many megabytes allocates nothing per
        // piece.
        static char buffer[64 * 1024];
        while (true) {
            // Checked before every recv, so a marker or limit already reached by earlier reads
            // returns at once without touching the socket.
            if (!until.isEmpty() && m_bytes.contains(until))
                return End::Open;
            if (limit >= 0 && m_total >= limit)
                return End::Open;
            size_t wanted = sizeof buffer;
            if (!until.isEmpty())
                wanted = 1; // stop right after the marker, leaving the rest for the next read
            else if (limit >= 0)
                wanted = size_t(qMin<qint64>(qint64(sizeof buffer), limit - m_total));
            const ssize_t n = ::recv(m_fd, buffer, wanted, 0);
            if (n == 0)
                return End::Closed;
            if (n < 0) {
                // A recv interrupted by a signal is retried rather than taken as an end.
                if (errno == EINTR)
                    continue;
                return errno == ECONNRESET ? End::Reset : End::TimedOut;
            }
            // total() counts every byte, including those past keep that are not stored.
            m_total += n;
            // keep bounds what is stored: faultLongIsStreamed keeps 64 KiB of a 100 MiB reply, and
            // stopEndsEndlessReply keeps none.
            if (m_bytes.size() < keep)
                m_bytes.append(buffer, qMin<qsizetype>(n, keep - m_bytes.size()));
            // Only the tail is copied: a copy of every piece would itself cost memory.
            const qsizetype tail = qMin<qsizetype>(n, 16);
            // The tail is kept across pieces. After a 5-byte piece the previous 16 bytes plus
            // these 5 are cut to the last 16.
            m_last = (m_last + QByteArray(buffer + n - tail, tail)).right(16);
        }
    }

    // What has been read; forget() starts afresh (for the next reply on the connection).
    const QByteArray& bytes() const { return m_bytes; }
    qint64 total() const { return m_total; }
    // The last bytes read (up to 16).
    const QByteArray& last() const { return m_last; }
    // m_last is left alone, and so is any byte already in flight, which the next read takes up.
    void forget() {
        m_bytes.clear();
        m_total = 0;
    }

private:
    int m_fd = -1;
    QByteArray m_bytes;
    QByteArray m_last;
    qint64 m_total = 0;
};

// The head of a raw reply: its status line and headers.
struct RawHead {
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    qsizetype size = -1; // bytes of the head with its blank line; -1: no whole head

    // size is the offset of the body, so bytes.mid(size) is what followed the head. Lines are
    // split on "\n" and trimmed, which drops the "\r". Header order and repeated names are kept. A
    // line with no colon, or with the colon first, is skipped.
    explicit RawHead(const QByteArray& bytes) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        size = end + 4;
        const QList<QByteArray> lines = bytes.left(end).split('\n');
        statusLine = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
    }
    // The second blank-separated piece of the status line, e.g. 200 for "HTTP/1.1 200 OK". It is 0
    // when the line is missing.
    int status() const { return statusLine.split(' ').value(1).toInt(); }
    QList<QByteArray> all(const QByteArray& name) const {
        QList<QByteArray> values;
        for (const auto& [n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                values << v;
        }
        return values;
    }
    QByteArray header(const QByteArray& name) const { return all(name).value(0); }
    bool has(const QByteArray& name) const { return !all(name).isEmpty(); }
};

// Connection: close by default, so the service closes after the reply and a plain read() ends
// Closed. With close false a second request can follow on the same connection.
QByteArray rawGet(const QString& path, const QByteArray& extraHeaders = {}, bool close = true) {
    return "GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           (close ? QByteArray("Connection: close\r\n") : QByteArray()) + "\r\n";
}

// The session cookie makes the raw request part of that Client's session. Content-Length is the
// body's byte count.
QByteArray rawPost(const QString& path, const QByteArray& body, const QString& sessionId) {
    return "POST " + path.toLatin1() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: JSESSIONID=" +
           sessionId.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The bytes a gzip stream inflates to, and whether it was whole and valid (CRC and length
// checked); at most limit bytes are kept.
struct Inflated {
    // valid is set only when the stream ended with its trailer checked and no input was left over.
    // size counts every inflated byte, even those beyond keep. allZero stays true for an empty
    // output.
    bool valid = false;
    qint64 size = 0;
    bool allZero = true;
    QByteArray bytes;
};

Inflated gunzip(const QByteArray& gzip, qsizetype keep = 1 << 20) {
    Inflated result;
    z_stream z{};
    // 16 + MAX_WBITS makes zlib expect the gzip header and trailer rather than a bare deflate
    // stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return result;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
    z.avail_in = uInt(gzip.size());
    static char buffer[1 << 20];
    int status = Z_OK;
    // inflate returns Z_OK while it makes progress, Z_STREAM_END after the trailer's CRC and
    // length have matched, and an error such as Z_BUF_ERROR or Z_DATA_ERROR for input that ends
    // early or is corrupt. Any of those ends the loop.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        const qsizetype n = qsizetype(sizeof buffer - z.avail_out);
        result.size += n;
        // Each piece is compared against a zeroed buffer of the same size, so the bomb's output is
        // checked without being stored.
        static const char zeros[sizeof buffer] = {};
        if (result.allZero && memcmp(buffer, zeros, size_t(n)) != 0)
            result.allZero = false;
        // With keep 0 nothing is stored. The bomb's inflated size is still counted in size.
        if (result.bytes.size() < keep)
            result.bytes.append(buffer, qMin(n, keep - result.bytes.size()));
    }
    result.valid = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return result;
}

// The process's resident memory in KiB: now (VmRSS) or its peak (VmHWM).
qint64 memoryKiB(const QByteArray& field) {
    // A line such as "VmRSS:   12345 kB" gives 12345. The result is -1 when the file or the field
    // cannot be found.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak back to the current resident memory; false where the kernel does not allow it.
bool resetMemoryPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing "5" to clear_refs resets the peak resident size. Success needs the open,
    // the one byte written and the flush.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

} // namespace

class TestSim : public QObject {
    Q_OBJECT

private slots:
    // init runs before every test: a new service with the account user/secret1, started. cleanup
    // destroys it, so no session, fault, train or clock offset carries over from one test to the
    // next.
    void init();
    void cleanup();

    // sessions and captcha
    void warmUpOpensSession();
    void unknownSessionCookieGetsNewSession();
    void captchaIsJpegOfItsCode();
    void captchaPerSession();
    void freshCaptchaReplacesOld();
    void orderCaptchaHasOwnSlot();
    void captchaIssuedSignal();
    void concurrentSessions();

    // login
    void loginRules_data();
    void loginRules();
    void loginCaptchaIsSingleUse();

    // forms
    void formDecoding_data();
    void formDecoding();
    void loginWithEncodedValues_data();
    void loginWithEncodedValues();
    void stationNamesInOrder_data();
    void stationNamesInOrder();

    // trains
    void trainList_data();
    void trainList();
    void leftTicketNeedsLogin();
    void pagesNeedingLoginRedirect_data();
    void pagesNeedingLoginRedirect();
    void leftTicketLineOfExample();
    void leftTicketMatching_data();
    void leftTicketMatching();
    void leftTicketPresale_data();
    void leftTicketPresale();
    void presaleOpensAfterFirstQuery();
    void noLinkWithoutTickets();

    // order
    void orderRequestWithoutLoginHasNoToken();
    void orderRequestIssuesToken();
    void confirmation_data();
    void confirmation();
    void tokenCannotBeReused();
    void wrongCaptchaSpendsTokenWhenAsked();

    // pages
    void pages_data();
    void pages();
    void stationList();
    void unpaidOrders();
    void cancelUnpaidOrder();

    // clock
    void httpDate_data();
    void httpDate();
    void dateHeaderOnEveryReply_data();
    void dateHeaderOnEveryReply();
    void dateFollowsServiceClock_data();
    void dateFollowsServiceClock();
    void presaleByServiceClock_data();
    void presaleByServiceClock();
    void presaleAfterFirstQueryByServiceClock();

    // recording
    void recordsRawBytes();

    // faults
    void faultStatus();
    void faultCannedExact();
    void faultNoAnswer();
    void stopEndsHeldConnectionsPromptly();
    void faultBreaksReply_data();
    void faultBreaksReply();
    void faultLong();
    void faultThrottle();
    void faultDelay();
    void faultTimesAndQuery();
    void replacingFaultLeavesNoSession();
    void faultCloseAfterServing();
    void closeAfterServingResentConfirmation();
    void faultReset();
    void faultResetMidReply();
    void faultSchedule();
    void faultEndless();
    void stopEndsEndlessReply();
    void faultStatusReasons_data();
    void faultStatusReasons();
    void faultHeaders_data();
    void faultHeaders();
    void gzipBodies();
    void faultLongIsStreamed();

    // running
    void https();
    void startStop();
    void demoData();
    void serverOptions();

private:
    QString url(const QString& path) const { return m_sim->baseUrl() + path; }
    // Each call makes a Client with its own manager and cookie jar, so two calls are two sessions
    // of the service.
    std::unique_ptr<Client> client() const { return std::make_unique<Client>(m_sim->baseUrl()); }
    // A logged-in session of the account "user".
    std::unique_ptr<Client> loggedIn();
    // An order request, the order captcha and the confirmation, as the client sends them; the
    // order placed, or a default order (empty number) when none was.
    SimOrder placeOrder(Client& c, const QString& from = QStringLiteral("北京南"),
                        const QString& to = QStringLiteral("上海虹桥"));

    std::unique_ptr<SimService> m_sim;
};

void TestSim::init() {
    m_sim = std::make_unique<SimService>();
    m_sim->addAccount(QStringLiteral("user"), QStringLiteral("secret1"));
    QVERIFY(m_sim->start());
}

void TestSim::cleanup() {
    m_sim.reset();
}

// nullptr when the login fails; callers QVERIFY the result before use.
std::unique_ptr<Client> TestSim::loggedIn() {
    auto c = client();
    if (!c->login(*m_sim, QStringLiteral("user"), QStringLiteral("secret1")))
        return nullptr;
    return c;
}

// The order captcha is fetched after the order request, the order the client follows. The result
// counts as placed only when exactly one order was added.
SimOrder TestSim::placeOrder(Client& c, const QString& from, const QString& to) {
    const qsizetype before = m_sim->orders().size();
    const QString token = extractToken(c.post(kOrderRequest, orderRequestBody(from, to)).text());
    const QString code = c.captcha(*m_sim, SimService::CaptchaKind::Order);
    c.post(kConfirm, confirmationBody(code, token, true, from, to));
    const QList<SimOrder> orders = m_sim->orders();
    return orders.size() == before + 1 ? orders.last() : SimOrder();
}

// --- sessions and captcha ---

void TestSim::warmUpOpensSession() {
    // The first reply sets two cookies in this order, the session one with Path=/. The second
    // request sends the cookie back, gets no new cookie, and is recorded under that session, which
    // is the only one the service knows.
    auto c = client();
    const HttpReply first = c->get(kWarmUp);
    QCOMPARE(first.status, 200);
    const QList<QByteArray> cookies = first.all("Set-Cookie");
    QCOMPARE(cookies.size(), 2);
    QVERIFY(cookies[0].startsWith("JSESSIONID="));
    QVERIFY(cookies[0].endsWith("; Path=/"));
    QVERIFY(cookies[1].startsWith("BIGipServerotsweb="));
    const QString session = c->sessionId();
    QVERIFY(!session.isEmpty());
    QCOMPARE(m_sim->lastSessionId(), session);

    const HttpReply second = c->get(kLoginCaptcha);
    QCOMPARE(second.status, 200);
    QVERIFY(second.all("Set-Cookie").isEmpty());
    QCOMPARE(c->sessionId(), session);
    QCOMPARE(m_sim->sessionIds(), QStringList{session});
    QCOMPARE(m_sim->requests()[1].sessionId, session);
    QCOMPARE(m_sim->requests()[1].cookies.value(QStringLiteral("JSESSIONID")), session);
}

void TestSim::unknownSessionCookieGetsNewSession() {
    // A session the service never opened counts as none.
    QNetworkAccessManager manager;
    // Path "/" on the base address makes the manager send the stale id with the main.jsp request.
    QNetworkCookie stale("JSESSIONID", "0000STALE");
    stale.setPath(QStringLiteral("/"));
    manager.cookieJar()->setCookiesFromUrl({stale}, QUrl(m_sim->baseUrl()));
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url(QStringLiteral("/otsweb/main.jsp")))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QVERIFY(reply->rawHeader("Set-Cookie").startsWith("JSESSIONID="));
    QCOMPARE(m_sim->requests().size(), 1);
    // The request is recorded with the id it sent. The session actually opened has a new id and is
    // the only one.
    QCOMPARE(m_sim->requests()[0].sessionId, QStringLiteral("0000STALE"));
    QVERIFY(!m_sim->lastSessionId().isEmpty());
    QVERIFY(m_sim->lastSessionId() != QStringLiteral("0000STALE"));
    QCOMPARE(m_sim->sessionIds(), QStringList{m_sim->lastSessionId()});
    delete reply;
}

void TestSim::captchaIsJpegOfItsCode() {
    auto c = client();
    const HttpReply r = c->get(kLoginCaptcha);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Type"), QByteArray("image/jpeg"));
    QCOMPARE(r.header("Cache-Control"), QByteArray("no-cache"));
    // A JPEG file starts with the bytes FF D8.
    QVERIFY(r.body.startsWith("\xFF\xD8"));
    const QImage image = QImage::fromData(r.body, "JPEG");
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 60 && image.height() >= 20);

    const QString code = m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Login);
    QCOMPARE(code.size(), 4);
    for (QChar ch : code)
        QVERIFY2(SimCaptcha::alphabet().contains(ch), qPrintable(code));
    // Characters that people confuse in a noisy image are left out.
    for (QChar ch : {u'0', u'O', u'1', u'I'})
        QVERIFY(!SimCaptcha::alphabet().contains(ch));
    // Fetching the login image fills only the login slot; the order slot stays empty.
    QVERIFY(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Order).isEmpty());
}

void TestSim::captchaPerSession() {
    auto a = client();
    auto b = client();
    QString codeA = a->captcha(*m_sim, SimService::CaptchaKind::Login);
    QString codeB = b->captcha(*m_sim, SimService::CaptchaKind::Login);
    // Codes are compared without case because the service accepts either case; an equal pair would
    // not show the slot is per session.
    while (codeA.compare(codeB, Qt::CaseInsensitive) == 0) // one chance in a million
        codeB = b->captcha(*m_sim, SimService::CaptchaKind::Login);
    QVERIFY(a->sessionId() != b->sessionId());
    QVERIFY(!codeA.isEmpty());

    // A's code is no good in B's session...
    const HttpReply wrong = b->post(kLogin, loginBody(QStringLiteral("user"), QStringLiteral("secret1"), codeA));
    QVERIFY(wrong.text().contains(kCaptchaWrong));
    QVERIFY(!wrong.text().contains(kLoggedIn));
    QVERIFY(!m_sim->isLoggedIn(b->sessionId()));
    // ...and B's attempt did not touch A's.
    const HttpReply right = a->post(kLogin, loginBody(QStringLiteral("user"), QStringLiteral("secret1"), codeA));
    QVERIFY(right.text().contains(kLoggedIn));
    QVERIFY(m_sim->isLoggedIn(a->sessionId()));
    QVERIFY(!m_sim->isLoggedIn(b->sessionId()));
    QCOMPARE(m_sim->loggedInUser(a->sessionId()), QStringLiteral("user"));
}

void TestSim::freshCaptchaReplacesOld() {
    auto c = client();
    const QString old = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    QString fresh = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    // Fetched again until the code changes, so the old one is known to be replaced rather than
    // merely equal.
    while (fresh == old)
        fresh = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    QCOMPARE(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Login), fresh);
    const HttpReply r = c->post(kLogin, loginBody(QStringLiteral("user"), QStringLiteral("secret1"), old));
    QVERIFY(r.text().contains(kCaptchaWrong));
    QVERIFY(!m_sim->isLoggedIn(c->sessionId()));
}

void TestSim::orderCaptchaHasOwnSlot() {
    auto c = client();
    const QString login = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    const QString order = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    QVERIFY(!order.isEmpty());
    QCOMPARE(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Login), login);
    QCOMPARE(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Order), order);
    // The login takes the login code only.
    QVERIFY(c->post(kLogin, loginBody(QStringLiteral("user"), QStringLiteral("secret1"), login))
                .text()
                .contains(kLoggedIn));
    // The login spends only the login slot; the order code is still there afterwards.
    QCOMPARE(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Order), order);
}

void TestSim::captchaIssuedSignal() {
    QSignalSpy issued(m_sim.get(), &SimService::captchaIssued);
    auto c = client();
    c->get(kOrderCaptcha);
    // QTRY_ runs the event loop in case the signal is delivered after the reply. Its arguments are
    // session id, kind and code.
    QTRY_COMPARE(issued.size(), 1);
    QCOMPARE(issued[0][0].toString(), c->sessionId());
    QCOMPARE(issued[0][1].value<SimService::CaptchaKind>(), SimService::CaptchaKind::Order);
    QCOMPARE(issued[0][2].toString(), m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Order));
}

void TestSim::concurrentSessions() {
    // Twenty sessions ask at once; each ends with its own session and code.
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    QList<QNetworkReply*> replies;
    for (int i = 0; i < 20; ++i) {
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        replies << managers.back()->get(QNetworkRequest(QUrl(url(kLoginCaptcha))));
    }
    for (QNetworkReply* r : replies)
        QTRY_VERIFY_WITH_TIMEOUT(r->isFinished(), 20000);
    QSet<QString> sessions;
    for (QNetworkReply* r : replies) {
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(!QImage::fromData(r->readAll(), "JPEG").isNull());
        const QByteArray cookie = r->rawHeader("Set-Cookie");
        // "JSESSIONID=" is 11 characters, so "JSESSIONID=abc; Path=/" gives "abc".
        const QString session = QString::fromLatin1(cookie.mid(11, cookie.indexOf(';') - 11));
        sessions.insert(session);
        QCOMPARE(m_sim->captchaCode(session, SimService::CaptchaKind::Login).size(), 4);
        delete r;
    }
    // Twenty distinct sessions and twenty recorded requests: none was merged or lost.
    QCOMPARE(sessions.size(), 20);
    QCOMPARE(m_sim->requests().size(), 20);
}

// --- login ---

void TestSim::loginRules_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");    // "right", "lower", "wrong", "" for the code typed
    QTest::addColumn<QString>("outcome"); // "captcha", "refused", "in"
    QTest::addColumn<QString>("pageText");

    QTest::newRow("wrong captcha") << "user"
                                   << "secret1"
                                   << "wrong"
                                   << "captcha"
                                   << "";
    QTest::newRow("empty captcha") << "user"
                                   << "secret1"
                                   << ""
                                   << "captcha"
                                   << "";
    QTest::newRow("captcha checked before password") << "user"
                                                     << "bad"
                                                     << "wrong"
                                                     << "captcha"
                                                     << "";
    QTest::newRow("captcha before unknown account") << "nobody"
                                                    << "x"
                                                    << "wrong"
                                                    << "captcha"
                                                    << "";
    QTest::newRow("wrong password") << "user"
                                    << "secret2"
                                    << "right"
                                    << "refused"
                                    << "密码输入错误";
    QTest::newRow("unknown account") << "nobody"
                                     << "secret1"
                                     << "right"
                                     << "refused"
                                     << "登录名不存在";
    QTest::newRow("password case matters") << "user"
                                           << "SECRET1"
                                           << "right"
                                           << "refused"
                                           << "密码输入错误";
    QTest::newRow("success") << "user"
                             << "secret1"
                             << "right"
                             << "in"
                             << "";
    QTest::newRow("captcha case does not matter") << "user"
                                                  << "secret1"
                                                  << "lower"
                                                  << "in"
                                                  << "";
    QTest::newRow("chinese account in GBK") << "张三"
                                            << "密码123"
                                            << "right"
                                            << "in"
                                            << "";
    QTest::newRow("blank in password") << "user2"
                                       << "two words"
                                       << "right"
                                       << "in"
                                       << "";
    // Sent raw, "a&b" ends the password at "a", so the account is refused. No page text is checked
    // for this row.
    QTest::newRow("ampersand in password splits the form") << "user3"
                                                           << "a&b"
                                                           << "right"
                                                           << "refused"
                                                           << "";
}

void TestSim::loginRules() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, code);
    QFETCH(QString, outcome);
    QFETCH(QString, pageText);
    // Accounts for the GBK, blank and ampersand rows; adding them in every row does no harm to the
    // others.
    m_sim->addAccount(QStringLiteral("张三"), QStringLiteral("密码123"));
    m_sim->addAccount(QStringLiteral("user2"), QStringLiteral("two words"));
    m_sim->addAccount(QStringLiteral("user3"), QStringLiteral("a&b"));

    auto c = client();
    const QString real = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    QString typed = code;
    if (code == QLatin1String("right"))
        typed = real;
    else if (code == QLatin1String("lower"))
        typed = real.toLower();
    else if (code == QLatin1String("wrong"))
        typed = real == QLatin1String("ZZZZ") ? QStringLiteral("YYYY") : QStringLiteral("ZZZZ");
    // Made after the captcha fetch, so only the login post is counted. Argument 2 tells whether
    // the login succeeded.
    QSignalSpy attempts(m_sim.get(), &SimService::loginAttempted);

    const HttpReply r = c->post(kLogin, loginBody(user, password, typed));
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").startsWith("text/html"));
    QVERIFY(r.header("Content-Type").toLower().contains("charset=utf-8"));
    const QString page = r.text();
    QCOMPARE(page.contains(kCaptchaWrong), outcome == QLatin1String("captcha"));
    QCOMPARE(page.contains(kLoggedIn), outcome == QLatin1String("in"));
    QCOMPARE(m_sim->isLoggedIn(c->sessionId()), outcome == QLatin1String("in"));
    if (!pageText.isEmpty())
        QVERIFY2(page.contains(pageText), qPrintable(page));
    if (outcome == QLatin1String("in"))
        QCOMPARE(m_sim->loggedInUser(c->sessionId()), user);
    QTRY_COMPARE(attempts.size(), 1);
    QCOMPARE(attempts[0][2].toBool(), outcome == QLatin1String("in"));
}

void TestSim::loginCaptchaIsSingleUse() {
    auto c = client();
    const QString code = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    // The captcha was right and the password wrong, so no captcha message appears, yet the slot is
    // emptied all the same.
    const HttpReply refused = c->post(kLogin, loginBody(QStringLiteral("user"), QStringLiteral("bad"), code));
    QVERIFY(!refused.text().contains(kCaptchaWrong));
    QVERIFY(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Login).isEmpty());
    // The same code with the right password: the code is gone.
    const HttpReply again = c->post(kLogin, loginBody(QStringLiteral("user"), QStringLiteral("secret1"), code));
    QVERIFY(again.text().contains(kCaptchaWrong));
    QVERIFY(!m_sim->isLoggedIn(c->sessionId()));
}

// --- trains ---

void TestSim::trainList_data() {
    // G1 is listed on 2012-01-21 too, while G3, given the date 2012-01-20, is listed only on that
    // day. G2 runs the other way. The last row shows form values are decoded: %2D is "-", %56 is
    // "V", %48 is "H", %3A is ":".
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("route on the dated train's day")
        << "date=2012-01-20&fromstation=VNP&tostation=AOH&starttime=00:00--24:00"
        << QStringList{"24000000G10B", "24000000G30E"};
    QTest::newRow("route on another day")
        << "date=2012-01-21&fromstation=VNP&tostation=AOH&starttime=00:00--24:00" << QStringList{"24000000G10B"};
    QTest::newRow("other direction") << "date=2012-01-20&fromstation=AOH&tostation=VNP&starttime=00:00--24:00"
                                     << QStringList{"5l000000G20F"};
    QTest::newRow("no train") << "date=2012-01-20&fromstation=IZQ&tostation=IOQ&starttime=00:00--24:00"
                              << QStringList{};
    QTest::newRow("empty telecodes") << "date=2012-01-20&fromstation=&tostation=&starttime=00:00--24:00"
                                     << QStringList{};
    QTest::newRow("values percent-encoded") << "date=2012%2D01%2D20&fromstation=%56NP&tostation=AO%48&starttime=00%3A00"
                                            << QStringList{"24000000G10B", "24000000G30E"};
}

void TestSim::trainList() {
    QFETCH(QString, body);
    QFETCH(QStringList, ids);
    SimTrain g1 = exampleTrain();
    SimTrain g3 = exampleTrain();
    // G3: same route as G1, dated, starting later, so the route's list has it after G1.
    g3.id = QStringLiteral("24000000G30E");
    g3.code = QStringLiteral("G3");
    g3.date = QStringLiteral("2012-01-20");
    g3.startTime = QStringLiteral("14:00");
    SimTrain g2 = exampleTrain();
    g2.id = QStringLiteral("5l000000G20F");
    g2.code = QStringLiteral("G2");
    g2.fromTelecode = QStringLiteral("AOH");
    g2.toTelecode = QStringLiteral("VNP");
    m_sim->addTrain(g1);
    m_sim->addTrain(g3);
    m_sim->addTrain(g2);

    // No login needed.
    auto c = client();
    const HttpReply r = c->post(kTrainList, body.toLatin1());
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").startsWith("application/json"));
    // An empty result is exactly "[]", not just an empty array in other spacing.
    if (ids.isEmpty())
        QCOMPARE(r.body, QByteArray("[]"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isArray());
    const QJsonArray array = doc.array();
    QCOMPARE(array.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QJsonObject o = array[i].toObject();
        // QJsonObject keeps its keys sorted, so the comparison also fixes the set of six keys.
        QCOMPARE(o.keys(),
                 (QStringList{"end_station_name", "end_time", "id", "start_station_name", "start_time", "value"}));
        QCOMPARE(o.value("id").toString(), ids[i]);
        // Finds the train with this row's id to compare its fields. Station names come from the
        // service's telecode table.
        for (const SimTrain& t : {g1, g3, g2}) {
            if (t.id != ids[i])
                continue;
            QCOMPARE(o.value("value").toString(), t.code);
            QCOMPARE(o.value("start_time").toString(), t.startTime);
            QCOMPARE(o.value("end_time").toString(), t.arriveTime);
            QCOMPARE(o.value("start_station_name").toString(), m_sim->stationName(t.fromTelecode));
            QCOMPARE(o.value("end_station_name").toString(), m_sim->stationName(t.toTelecode));
        }
    }
}

// Without a login (never logged in, or the service restarted since) the query knows no train:
// "-1", as for a train that does not run.
void TestSim::leftTicketNeedsLogin() {
    m_sim->addTrain(exampleTrain());
    const QString path = leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B");
    auto c = client();
    const HttpReply r = c->get(path);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("-1"));
    auto in = loggedIn();
    QVERIFY(in);
    // A line of comma-separated cells, not "-1".
    QVERIFY(in->get(path).body.contains(','));
    // forgetSessions stands for a restart: the cookie is still sent, but the service no longer
    // knows it.
    m_sim->forgetSessions();
    QCOMPARE(in->get(path).body, QByteArray("-1"));
}

void TestSim::pagesNeedingLoginRedirect_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("restart"); // logged in, then the service forgot every session
    // Every page is listed twice, once never logged in and once after the service forgot the
    // sessions.
    const QList<QPair<const char*, QPair<QString, bool>>> pages{
        {"passenger page", {kPassengers, false}},
        {"order request", {kOrderRequest, true}},
        {"confirmation", {kConfirm, true}},
    };
    for (const auto& [name, page] : pages) {
        QTest::newRow(qPrintable(QStringLiteral("%1, never logged in").arg(QLatin1String(name))))
            << page.first << page.second << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, after a restart").arg(QLatin1String(name))))
            << page.first << page.second << true;
    }
}

// A page that needs a login sends a session without one to the login page (302), as the
// service's filter does; the login page carries the form's field. A restart forgets every session:
// the old cookie opens a new one, which is not logged in.
void TestSim::pagesNeedingLoginRedirect() {
    QFETCH(QString, path);
    QFETCH(bool, post);
    QFETCH(bool, restart);
    m_sim->addTrain(exampleTrain());
    // Without restart, a fresh client has no cookie yet, so before is empty.
    auto c = restart ? loggedIn() : client();
    QVERIFY(c);
    const QString before = c->sessionId();
    if (restart) {
        QVERIFY(m_sim->isLoggedIn(before));
        m_sim->forgetSessions();
        QVERIFY(!m_sim->sessionIds().contains(before));
    }
    // Off, so the 302 and its Location come back instead of the login page.
    c->setFollowRedirects(false);
    const HttpReply r = post ? c->post(path, "station_train_code=24000000G10B&randCode=ABCD") : c->get(path);
    QCOMPARE(r.status, 302);
    QCOMPARE(r.header("Location"), QByteArray("/otsweb/loginAction.do?method=init"));
    QVERIFY(!c->sessionId().isEmpty());
    // Either way a new session is opened, since the old one (or none) is unknown to the service.
    QVERIFY(c->sessionId() != before);
    QVERIFY(!m_sim->isLoggedIn(c->sessionId()));
    QVERIFY(m_sim->currentToken(c->sessionId()).isEmpty());
    QVERIFY(m_sim->orders().isEmpty());

    // The Location is followed by hand to check that it leads to the login form.
    const HttpReply login = c->get(QString::fromLatin1(r.header("Location")));
    QCOMPARE(login.status, 200);
    QVERIFY(login.text().contains(kLoginField));
    QVERIFY(!login.text().contains(kLoggedIn));
}

// A service that spends the token on a wrong captcha: the next try, with the right code and the
// same token, meets the refusal of a repeated submission and places nothing.
void TestSim::wrongCaptchaSpendsTokenWhenAsked() {
    auto c = loggedIn();
    QVERIFY(c);
    m_sim->setWrongCaptchaSpendsToken(true);
    const QString issued = extractToken(c->post(kOrderRequest, "station_train_code=24000000G10B").text());
    QVERIFY(!issued.isEmpty());
    QString code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    const QString wrong = code == QLatin1String("ZZZZ") ? QStringLiteral("YYYY") : QStringLiteral("ZZZZ");
    QVERIFY(c->post(kConfirm, confirmationBody(wrong, issued)).text().contains(kCaptchaWrong));
    // The wrong code emptied the token slot too.
    QVERIFY(m_sim->currentToken(c->sessionId()).isEmpty());
    // A new order captcha, since the wrong try used up the last one.
    code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    const HttpReply again = c->post(kConfirm, confirmationBody(code, issued));
    QVERIFY(again.text().contains(QStringLiteral("请不要重复提交")));
    QVERIFY(m_sim->orders().isEmpty());
}

void TestSim::leftTicketLineOfExample() {
    // The line that the client's availability decision is written against, byte for byte.
    m_sim->addTrain(exampleTrain());
    auto c = loggedIn();
    QVERIFY(c);
    const HttpReply r = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B"));
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").toLower().contains("charset=utf-8"));
    const QString expected = QStringLiteral(
        "0,<span id='id_24000000G10B'>G1</span>,北京南<br>09:00,上海虹桥<br>13:48,04:48,--,--,--,--,--,--,12,--,有,3,"
        "--,<a onclick=javascript:getSelected('G1#04:48#09:00#24000000G10B#VNP#AOH#13:48#北京南#上海虹桥#O*****"
        "0000M*****0000')>预订</a>");
    QCOMPARE(r.text(), expected);

    // Read the way the client reads it.
    const QStringList cells = r.text().split(u',');
    // 17 cells. The client reads cell 4 (duration), 11, 13 and 14 (seat counts) and the last one,
    // which holds the booking link.
    QCOMPARE(cells.size(), 17);
    QCOMPARE(cells[4], QStringLiteral("04:48"));
    QCOMPARE(cells[11], QStringLiteral("12"));
    QCOMPARE(cells[13], QStringLiteral("有"));
    QCOMPARE(cells[14], QStringLiteral("3"));
    // The match runs from the "(" to the last ")" with no blank between, i.e. the getSelected
    // argument in quotes. Removing the brackets and quotes leaves ten "#"-separated fields: code,
    // duration, start, train number, both telecodes, arrival, both names and the seat detail.
    QString detail = QRegularExpression(QStringLiteral("(\\(\\S+\\))")).match(cells.last()).captured(0);
    detail.remove(u'(').remove(u')').remove(u'\'');
    const QStringList fields = detail.split(u'#');
    QCOMPARE(fields.size(), 10);
    QCOMPARE(fields[0], QStringLiteral("G1"));
    QCOMPARE(fields[3], QStringLiteral("24000000G10B"));
    QCOMPARE(fields[6], QStringLiteral("13:48"));
    QCOMPARE(fields[7], QStringLiteral("北京南"));
    QCOMPARE(fields[8], QStringLiteral("上海虹桥"));
    QCOMPARE(fields[9], QStringLiteral("O*****0000M*****0000"));
}

void TestSim::leftTicketMatching_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("trainNo");
    // With no train number every train of the route is listed, in the order added; a number on
    // another route, or empty telecodes, gives "-1".
    QTest::addColumn<QStringList>("codes"); // cell 1 of each line, in order; none: "-1"
    QTest::newRow("one train by number") << "2012-01-20"
                                         << "VNP"
                                         << "AOH"
                                         << "24000000G30E" << QStringList{"G3"};
    QTest::newRow("every train of the route") << "2012-01-20"
                                              << "VNP"
                                              << "AOH"
                                              << "" << QStringList{"G1", "G3"};
    QTest::newRow("dated train on another day") << "2012-01-21"
                                                << "VNP"
                                                << "AOH"
                                                << "" << QStringList{"G1"};
    QTest::newRow("number of no train") << "2012-01-20"
                                        << "VNP"
                                        << "AOH"
                                        << "999" << QStringList{};
    QTest::newRow("number on the wrong route") << "2012-01-20"
                                               << "AOH"
                                               << "VNP"
                                               << "24000000G10B" << QStringList{};
    QTest::newRow("empty telecodes") << "2012-01-20"
                                     << ""
                                     << ""
                                     << "24000000G10B" << QStringList{};
    QTest::newRow("values percent-encoded") << "2012%2D01%2D20"
                                            << "%56NP"
                                            << "AOH"
                                            << "%32%34000000G30E" << QStringList{"G3"};
}

void TestSim::leftTicketMatching() {
    QFETCH(QString, date);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, trainNo);
    QFETCH(QStringList, codes);
    m_sim->addTrain(exampleTrain());
    SimTrain g3 = exampleTrain();
    g3.id = QStringLiteral("24000000G30E");
    g3.code = QStringLiteral("G3");
    g3.date = QStringLiteral("2012-01-20");
    m_sim->addTrain(g3);

    auto c = loggedIn();
    QVERIFY(c);
    const HttpReply r = c->get(leftTicketPath(date, from, to, trainNo));
    if (codes.isEmpty()) {
        QCOMPARE(r.body, QByteArray("-1"));
        return;
    }
    const QStringList lines = r.text().split(u'\n');
    QCOMPARE(lines.size(), codes.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(u',');
        QCOMPARE(cells.size(), 17);
        // Cell 0 is the line's index within the reply.
        QCOMPARE(cells[0], QString::number(i));
        QVERIFY2(cells[1].endsWith(QStringLiteral(">") + codes[i] + QStringLiteral("</span>")), qPrintable(cells[1]));
    }
}

void TestSim::leftTicketPresale_data() {
    QTest::addColumn<int>("opensInSeconds"); // 0: no presale moment
    QTest::addColumn<bool>("open");
    QTest::newRow("no presale moment") << 0 << true;
    QTest::newRow("opened an hour ago") << -3600 << true;
    QTest::newRow("opens in an hour") << 3600 << false;
}

void TestSim::leftTicketPresale() {
    QFETCH(int, opensInSeconds);
    QFETCH(bool, open);
    SimTrain t = exampleTrain();
    t.seatsBeforeOpening.hardSleeper = QStringLiteral("*");
    t.seatsBeforeOpening.hardSeat = QStringLiteral("--");
    t.seatsBeforeOpening.noSeat = QStringLiteral("0");
    // opensAt left invalid means the train is on sale. Otherwise the seatsBeforeOpening values
    // show until the moment, and the booking link is absent.
    if (opensInSeconds != 0)
        t.opensAt = QDateTime::currentDateTime().addSecs(opensInSeconds);
    m_sim->addTrain(t);
    auto c = loggedIn();
    QVERIFY(c);
    const QStringList cells = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", t.id)).text().split(u',');
    QCOMPARE(cells.size(), 17);
    QCOMPARE(cells[11], open ? QStringLiteral("12") : QStringLiteral("*"));
    QCOMPARE(cells[13], open ? QStringLiteral("有") : QStringLiteral("--"));
    QCOMPARE(cells[14], open ? QStringLiteral("3") : QStringLiteral("0"));
    // Cell 16 holds the getSelected link, with its "(", only once sale has opened.
    QCOMPARE(cells[16].contains(u'('), open);
}

void TestSim::presaleOpensAfterFirstQuery() {
    m_sim->addTrain(exampleTrain());
    // The train opens 600 ms after the first left-ticket query, as seen by the service.
    m_sim->setPresaleOpensAfterFirstQuery(600);
    auto c = loggedIn();
    QVERIFY(c);
    const QString path = leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B");
    const auto hardSeat = [&] {
        return c->get(path).text().split(u',').value(13);
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(hardSeat(), QStringLiteral("--"));
    QTRY_COMPARE_WITH_TIMEOUT(hardSeat(), QStringLiteral("有"), 10000);
    // 550 rather than 600 leaves slack for the timer's granularity.
    QVERIFY(clock.elapsed() >= 550);
    QVERIFY(m_sim->trains()[0].opensAt.isValid());
}

void TestSim::noLinkWithoutTickets() {
    SimTrain t = exampleTrain();
    t.seats.hardSleeper = QStringLiteral("--");
    t.seats.hardSeat = QStringLiteral("<font color='darkgray'>无</font>");
    t.seats.noSeat = QStringLiteral("0");
    m_sim->addTrain(t);
    auto c = loggedIn();
    QVERIFY(c);
    const QStringList cells = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", t.id)).text().split(u',');
    QCOMPARE(cells.size(), 17);
    QCOMPARE(cells[13], QStringLiteral("<font color='darkgray'>无</font>"));
    // With no seats to book, cell 16 is the plain text without a link.
    QCOMPARE(cells[16], QStringLiteral("预订"));
}

// --- order ---

void TestSim::orderRequestWithoutLoginHasNoToken() {
    auto c = client();
    const HttpReply r = c->post(kOrderRequest, "station_train_code=24000000G10B&train_date=2012-01-20");
    QCOMPARE(r.status, 200);
    // Without a login the page carries no token, and no slot is filled.
    QVERIFY(!kTokenPattern.match(r.text()).hasMatch());
    QVERIFY(!r.text().contains(QStringLiteral("TOKEN")));
    QVERIFY(m_sim->currentToken(c->sessionId()).isEmpty());
}

void TestSim::orderRequestIssuesToken() {
    auto c = loggedIn();
    QVERIFY(c);
    const QByteArray body = gbk(QStringLiteral("station_train_code=24000000G10B&train_date=2012-01-20&seattype_num="
                                               "&from_station_telecode=VNP&from_station_telecode_name=北京南"));
    const HttpReply first = c->post(kOrderRequest, body);
    QCOMPARE(first.status, 200);
    const QString token = extractToken(first.text());
    QVERIFY2(!token.isEmpty(), qPrintable(first.text()));
    // The extracted token is at least 24 characters long.
    QVERIFY(token.size() >= 24);
    QCOMPARE(m_sim->currentToken(c->sessionId()), token);
    // Recorded as the GBK bytes sent.
    QCOMPARE(m_sim->requests().last().body, body);

    // Each order request replaces the token.
    const QString second = extractToken(c->post(kOrderRequest, body).text());
    QVERIFY(!second.isEmpty());
    QVERIFY(second != token);
    QCOMPARE(m_sim->currentToken(c->sessionId()), second);
}

void TestSim::confirmation_data() {
    QTest::addColumn<QString>("captcha"); // "right", "lower", "wrong", "none" (never fetched)
    QTest::addColumn<QString>("token");   // "right", "wrong", "missing", "empty"
    QTest::addColumn<QString>("outcome"); // "order", "captcha", "token"
    QTest::newRow("right captcha and token") << "right"
                                             << "right"
                                             << "order";
    QTest::newRow("captcha in lower case") << "lower"
                                           << "right"
                                           << "order";
    QTest::newRow("wrong captcha") << "wrong"
                                   << "right"
                                   << "captcha";
    QTest::newRow("no captcha fetched") << "none"
                                        << "right"
                                        << "captcha";
    QTest::newRow("wrong token") << "right"
                                 << "wrong"
                                 << "token";
    QTest::newRow("missing token") << "right"
                                   << "missing"
                                   << "token";
    QTest::newRow("empty token") << "right"
                                 << "empty"
                                 << "token";
    // Both wrong yields the captcha outcome: the captcha is checked before the token.
    QTest::newRow("wrong captcha and token") << "wrong"
                                             << "wrong"
                                             << "captcha";
}

void TestSim::confirmation() {
    QFETCH(QString, captcha);
    QFETCH(QString, token);
    QFETCH(QString, outcome);
    auto c = loggedIn();
    QVERIFY(c);
    const QString issued = extractToken(c->post(kOrderRequest, "station_train_code=24000000G10B").text());
    QVERIFY(!issued.isEmpty());
    // "none" types ABCD without fetching, so the order slot is empty and any code is wrong.
    QString code =
        captcha == QLatin1String("none") ? QStringLiteral("ABCD") : c->captcha(*m_sim, SimService::CaptchaKind::Order);
    if (captcha == QLatin1String("lower"))
        code = code.toLower();
    else if (captcha == QLatin1String("wrong"))
        code = code == QLatin1String("ZZZZ") ? QStringLiteral("YYYY") : QStringLiteral("ZZZZ");
    // wrong appends "x", empty sends the field with no value, and missing (below) leaves the field
    // out.
    QString sent = issued;
    if (token == QLatin1String("wrong"))
        sent = issued + QStringLiteral("x");
    else if (token == QLatin1String("empty"))
        sent.clear();
    QSignalSpy placed(m_sim.get(), &SimService::orderPlaced);

    const HttpReply r = c->post(kConfirm, confirmationBody(code, sent, token != QLatin1String("missing")));
    QCOMPARE(r.status, 200);
    const QString page = r.text();
    QCOMPARE(page.contains(kCaptchaWrong), outcome == QLatin1String("captcha"));
    QCOMPARE(page.contains(QStringLiteral("请不要重复提交")), outcome == QLatin1String("token"));
    QCOMPARE(m_sim->orders().size(), outcome == QLatin1String("order") ? 1 : 0);
    // Every outcome spends the order captcha, a wrong one included.
    QVERIFY(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Order).isEmpty()); // used up
    // A wrong captcha leaves the token for another try; a token check consumes it.
    QCOMPARE(m_sim->currentToken(c->sessionId()), outcome == QLatin1String("captcha") ? issued : QString());
    if (outcome != QLatin1String("order"))
        return;

    const SimOrder order = m_sim->orders()[0];
    // The confirmation page shows the order number, "E" and nine digits.
    QVERIFY(page.contains(order.number));
    QVERIFY(QRegularExpression(QStringLiteral("^E\\d{9}$")).match(order.number).hasMatch());
    QCOMPARE(order.sessionId, c->sessionId());
    QCOMPARE(order.user, QStringLiteral("user"));
    QCOMPARE(order.passengerName, QStringLiteral("张三"));
    QCOMPARE(order.idCardNo, QStringLiteral("110101199001011234"));
    QCOMPARE(order.mobileNo, QStringLiteral("13800138000"));
    QCOMPARE(order.trainNo, QStringLiteral("24000000G10B"));
    QCOMPARE(order.trainCode, QStringLiteral("G1"));
    QCOMPARE(order.trainDate, QStringLiteral("2012-01-20"));
    QCOMPARE(order.fromTelecode, QStringLiteral("VNP"));
    QCOMPARE(order.toTelecode, QStringLiteral("AOH"));
    QCOMPARE(order.fromStationName, QStringLiteral("北京南"));
    QCOMPARE(order.toStationName, QStringLiteral("上海虹桥"));
    QCOMPARE(order.fields.value(QStringLiteral("textfield")), QStringLiteral("中文或拼音首字母"));
    QCOMPARE(order.fields.value(QStringLiteral("passengerTickets")),
             QStringLiteral("1,1,张三,1,110101199001011234,13800138000,N"));
    // The order keeps the confirmation body byte for byte.
    QCOMPARE(order.body, confirmationBody(code, sent));
    QTRY_COMPARE(placed.size(), 1);
}

void TestSim::tokenCannotBeReused() {
    auto c = loggedIn();
    QVERIFY(c);
    const QString token = extractToken(c->post(kOrderRequest, "station_train_code=24000000G10B").text());
    QString code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    // A new captcha is needed for every confirmation, since each one uses up the last.
    QVERIFY(!c->post(kConfirm, confirmationBody(code, token)).text().contains(QStringLiteral("请不要重复提交")));
    QCOMPARE(m_sim->orders().size(), 1);

    code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    const HttpReply again = c->post(kConfirm, confirmationBody(code, token));
    QVERIFY(again.text().contains(QStringLiteral("请不要重复提交")));
    QCOMPARE(m_sim->orders().size(), 1);

    // Another session's token is no good either.
    auto other = loggedIn();
    QVERIFY(other);
    const QString otherToken = extractToken(other->post(kOrderRequest, "station_train_code=24000000G10B").text());
    code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    // A token from another session is refused in this one and stays current in its own.
    QVERIFY(c->post(kConfirm, confirmationBody(code, otherToken)).text().contains(QStringLiteral("请不要重复提交")));
    QCOMPARE(m_sim->orders().size(), 1);
    QCOMPARE(m_sim->currentToken(other->sessionId()), otherToken);
}

// --- pages ---

void TestSim::pages_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("contains");
    QTest::addColumn<QStringList>("lacks");
    // Not logged in, the main page has no greeting "user，" and no logged-in mark.
    QTest::newRow("main page") << "/otsweb/main.jsp" << false << 200 << QStringList{"target=\"_blank\""}
                               << QStringList{"user，", kLoggedIn};
    QTest::newRow("main page logged in") << "/otsweb/main.jsp" << true << 200
                                         << QStringList{"target=\"_blank\"", "user，您好"} << QStringList{};
    QTest::newRow("keep-alive logged in") << kPassengers << true << 200 << QStringList{"user"} << QStringList{};
    QTest::newRow("my orders, the main page's link")
        << "/otsweb/order/myOrderAction.do" << true << 200 << QStringList{"orders"} << QStringList{};
    QTest::newRow("unknown path") << "/otsweb/nothing.do" << false << 404 << QStringList{"404"} << QStringList{};
    QTest::newRow("unknown method") << "/otsweb/order/querySingleAction.do?method=other" << true << 404
                                    << QStringList{"404"} << QStringList{};
    QTest::newRow("outside the service") << "/index.html" << false << 404 << QStringList{"404"} << QStringList{};
    QTest::newRow("unknown captcha kind")
        << "/otsweb/passCodeAction.do?rand=x" << false << 404 << QStringList{"404"} << QStringList{};
}

void TestSim::pages() {
    QFETCH(QString, path);
    QFETCH(bool, login);
    QFETCH(int, status);
    QFETCH(QStringList, contains);
    QFETCH(QStringList, lacks);
    auto c = login ? loggedIn() : client();
    QVERIFY(c);
    const HttpReply r = c->get(path);
    QCOMPARE(r.status, status);
    // Even the 404 pages are text/html.
    QVERIFY(r.header("Content-Type").startsWith("text/html"));
    for (const QString& text : contains)
        QVERIFY2(r.text().contains(text), qPrintable(text));
    for (const QString& text : lacks)
        QVERIFY2(!r.text().contains(text), qPrintable(text));
}

void TestSim::stationList() {
    m_sim->addStation(QStringLiteral("测试站"), QStringLiteral("CSZ"), QStringLiteral("ceshizhan"),
                      QStringLiteral("csz"));
    auto c = client();
    const HttpReply r = c->get(kStations);
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").toLower().contains("charset=utf-8"));
    QVERIFY(r.body.startsWith("var station_names ='@"));
    const QList<StationListConverter::Station> stations = StationListConverter::parse(r.text());
    // Ten stations built in plus the one added. Each record has six fields ending with its index,
    // and field 2 is the telecode, in the order listed below.
    QCOMPARE(stations.size(), 11);
    QCOMPARE(stations[0].name, QStringLiteral("北京南"));
    QCOMPARE(stations[0].record, QStringLiteral("bjn|北京南|VNP|beijingnan|bjn|0"));
    QCOMPARE(stations[1].record, QStringLiteral("shh|上海虹桥|AOH|shanghaihongqiao|shhq|1"));
    QCOMPARE(stations[10].record, QStringLiteral("csz|测试站|CSZ|ceshizhan|csz|10"));
    const QStringList telecodes = {"VNP", "AOH", "IZQ", "IOQ", "WHN", "NKH", "HGH", "EAY", "ZAF", "CWQ", "CSZ"};
    for (qsizetype i = 0; i < stations.size(); ++i) {
        QCOMPARE(stations[i].record.split(u'|').size(), 6);
        QCOMPARE(stations[i].record.split(u'|')[2], telecodes[i]);
    }
    // A station added again under its telecode replaces the first.
    m_sim->addStation(QStringLiteral("测试二站"), QStringLiteral("CSZ"), QStringLiteral("ceshierzhan"));
    QCOMPARE(m_sim->stationName(QStringLiteral("CSZ")), QStringLiteral("测试二站"));
    QCOMPARE(m_sim->stations().size(), 11);
    // Replaced in place: it keeps index 10 and stays last, before the closing quote. With no
    // initials given, fields 0 and 4 of its record both come out as ces.
    QVERIFY(m_sim->stationListScript().contains(QStringLiteral("@ces|测试二站|CSZ|ceshierzhan|ces|10'")));
}

// --- recording ---

void TestSim::recordsRawBytes() {
    auto c = client();
    c->get(kWarmUp);
    // Raw GBK with "&" and a blank in the password; recorded as sent, whatever the form decodes
    // to.
    const QByteArray body = loginBody(QStringLiteral("张三"), QStringLiteral("p&w d"), QStringLiteral("AB12"));
    QVERIFY(body.contains("\xD5\xC5\xC8\xFD")); // 张三 in GBK
    c->post(kLogin, body);
    c->get(leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B"));

    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].method, QStringLiteral("GET"));
    QCOMPARE(requests[0].path, QStringLiteral("/otsweb/passCodeAction.do"));
    QCOMPARE(requests[0].query, QByteArray("rand=lrand&0.8546229439198434"));
    QVERIFY(requests[0].body.isEmpty());
    QVERIFY(requests[0].cookies.isEmpty());
    // The first request had no cookie, so its record has neither cookies nor a session id.
    QVERIFY(requests[0].sessionId.isEmpty());

    QCOMPARE(requests[1].method, QStringLiteral("POST"));
    QCOMPARE(requests[1].path, QStringLiteral("/otsweb/loginAction.do"));
    QCOMPARE(requests[1].query, QByteArray("method=login"));
    QCOMPARE(requests[1].body, body);
    QCOMPARE(requests[1].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(requests[1].cookies.value(QStringLiteral("JSESSIONID")), c->sessionId());
    QVERIFY(requests[1].cookies.contains(QStringLiteral("BIGipServerotsweb")));
    QCOMPARE(requests[1].sessionId, c->sessionId());

    // The query is recorded as it came, escapes still in it.
    QCOMPARE(requests[2].query, leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B").section(u'?', 1).toLatin1());
    QVERIFY(requests[2].query.endsWith("trainClass=Z%23&includeStudent=00&seatTypeAndNum=&orderRequest."
                                       "start_time_str=00%3A00--24%3A00"));

    // A long form reaches the service whole, like a short one.
    m_sim->clearRequests();
    // A 20000-character password. The code AB12 is wrong, so the reply shows the captcha message.
    const QByteArray longBody = loginBody(QStringLiteral("user"), QString(20000, u'x'), QStringLiteral("AB12"));
    QVERIFY(c->post(kLogin, longBody).text().contains(kCaptchaWrong));
    QCOMPARE(m_sim->requests().size(), 1);
    QCOMPARE(m_sim->requests()[0].body, longBody);
}

// --- faults ---

void TestSim::faultStatus() {
    m_sim->setFault(QStringLiteral("/otsweb/loginAction.do"), SimFault::status(500, "<html>busy</html>"));
    auto c = client();
    const HttpReply r = c->post(kLogin, loginBody("user", "secret1", "AAAA"));
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray("<html>busy</html>"));
    // A fault replaces the reply, not the recording.
    QCOMPARE(m_sim->requests().size(), 1); // recorded all the same

    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::status(404));
    const HttpReply plain = c->get(QStringLiteral("/otsweb/main.jsp"));
    QCOMPARE(plain.status, 404);
    // status(404) with no body gives the service's default page, which names the code.
    QVERIFY(plain.text().contains(QStringLiteral("404")));
}

void TestSim::faultCannedExact() {
    // 3000 bytes of UTF-8 with a three-byte character over byte 1024.
    QByteArray bytes = QByteArray(1022, 'a') + QStringLiteral("中").toUtf8();
    bytes += QByteArray(3000 - bytes.size(), 'b');
    QCOMPARE(bytes.size(), 3000);
    m_sim->setFault(QStringLiteral("/otsweb/order/querySingleAction.do"),
                    SimFault::canned(203, bytes, "text/plain;charset=UTF-8"));
    auto c = loggedIn();
    QVERIFY(c);
    const HttpReply r = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B"));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.status, 203);
    QCOMPARE(r.header("Content-Type"), QByteArray("text/plain;charset=UTF-8"));
    QCOMPARE(r.header("Content-Length"), QByteArray("3000"));
    QCOMPARE(r.body, bytes);

    // An empty canned body is a whole reply too, with no error.
    m_sim->setFault(QStringLiteral("/otsweb/order/querySingleAction.do"), SimFault::canned(200, {}, "text/plain"));
    const HttpReply empty = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B"));
    QCOMPARE(empty.error, QNetworkReply::NoError);
    QCOMPARE(empty.status, 200);
    QVERIFY(empty.body.isEmpty());
}

void TestSim::faultNoAnswer() {
    m_sim->setFault(QStringLiteral("/otsweb/passengerAction.do"), SimFault::noAnswer());
    auto c = client();
    // A 400 ms transfer time-out. The service never answers, so the client gives up with status 0.
    const HttpReply r = c->get(kPassengers, 400);
    QVERIFY(r.error != QNetworkReply::NoError);
    QCOMPARE(r.status, 0);
    QVERIFY(r.body.isEmpty());
    // 350 rather than 400 leaves slack for timer granularity.
    QVERIFY(r.elapsedMs >= 350);
    QCOMPARE(m_sim->requests().size(), 1);
    // The connection the client gave up on frees the server for others.
    m_sim->clearFaults();
    // The same client gets a page once the fault is gone.
    const HttpReply after = c->get(kPassengers);
    QCOMPARE(after.status, 200);
}

void TestSim::stopEndsHeldConnectionsPromptly() {
    m_sim->setFault(QStringLiteral("/otsweb/passengerAction.do"), SimFault::noAnswer());
    auto held = client();
    auto idle = client();
    // This request leaves a kept-alive connection that stop() must also end.
    QCOMPARE(idle->get(QStringLiteral("/otsweb/main.jsp")).status, 200); // a kept-alive connection
    // start() sets no transfer time-out, so the held reply would wait without end.
    QNetworkReply* reply = held->start(kPassengers);
    // Two records mean the held request reached the service.
    QTRY_COMPARE(m_sim->requests().size(), 2);
    QVERIFY(!reply->isFinished());

    QElapsedTimer clock;
    clock.start();
    m_sim->stop();
    // Well below the held client's own patience (it would wait for ever): stop() ends the connection.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_sim->isRunning());
    // After stop the service reports no address.
    QVERIFY(m_sim->baseUrl().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    QVERIFY(reply->error() != QNetworkReply::NoError);
    delete reply;
}

void TestSim::faultBreaksReply_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::newRow("connection closed") << SimFault::closeConnection();
    QTest::newRow("garbage") << SimFault::garbage();
    QTest::newRow("truncated") << SimFault::truncated();
    QTest::newRow("reset mid-reply") << SimFault::resetMidReply();
}

void TestSim::faultBreaksReply() {
    QFETCH(SimFault, fault);
    m_sim->setFault(QStringLiteral("/otsweb/js/common/station_name.js"), fault);
    auto c = client();
    const QByteArray whole = m_sim->stationListScript().toUtf8();
    const HttpReply r = c->get(kStations, 5000);
    QVERIFY2(r.error != QNetworkReply::NoError, qPrintable(QString::number(r.error)));
    // With a 5 s time-out, under 4 s means the fault ended the reply, not the time-out.
    QVERIFY(r.elapsedMs < 4000); // an end, not a time-out
    QVERIFY(r.body.size() < whole.size());
    // Truncated promises the whole length in the head but sends only a prefix of the body.
    if (fault.kind == SimFault::Kind::Truncated) {
        QCOMPARE(r.header("Content-Length"), QByteArray::number(whole.size()));
        QVERIFY(whole.startsWith(r.body));
    }
    const bool served = fault.kind == SimFault::Kind::Truncated || fault.kind == SimFault::Kind::ResetMidReply;
    // The manager may send the request again on a connection that ended without a reply.
    QVERIFY(!m_sim->requests().isEmpty());
    for (const SimRequest& request : m_sim->requests())
        QCOMPARE(request.path, kStations);
    // Closing and garbage take the place of the service; a truncated reply was served first.
    QCOMPARE(m_sim->sessionIds().isEmpty(), !served);
}

void TestSim::faultLong() {
    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::longReply(200000));
    auto c = client();
    c->get(kWarmUp);
    const HttpReply r = c->get(QStringLiteral("/otsweb/main.jsp"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body.size(), 200000);
    QVERIFY(r.body.startsWith("<!DOCTYPE html>"));
    QVERIFY(r.text().contains(QStringLiteral("target=\"_blank\"")));
    QVERIFY(r.body.endsWith("          "));
    QVERIFY(r.header("Content-Encoding").isEmpty()); // never compressed, whatever the client accepts
}

void TestSim::faultThrottle() {
    // More than 300 bytes, enough to come in several pieces at the throttled rate.
    const QByteArray whole = m_sim->stationListScript().toUtf8();
    QVERIFY(whole.size() > 300);
    // whole.size() * 2 per second makes the transfer last about half a second.
    m_sim->setFault(QStringLiteral("/otsweb/js/common/station_name.js"), SimFault::throttle(whole.size() * 2));
    auto c = client();
    QNetworkReply* reply = c->start(kStations);
    QSignalSpy progress(reply, &QNetworkReply::downloadProgress);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    // 350 rather than about 500 ms leaves slack for timing.
    QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed()))); // half a second's worth
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), whole);
    QVERIFY(progress.size() >= 3); // it came in pieces
    delete reply;
}

void TestSim::faultDelay() {
    m_sim->setFault(QStringLiteral("/otsweb/passCodeAction.do"), SimFault::delay(400));
    auto c = client();
    const HttpReply r = c->get(kLoginCaptcha);
    QCOMPARE(r.status, 200);
    // 380 rather than 400 leaves slack for timing.
    QVERIFY(r.elapsedMs >= 380);
    QVERIFY(!QImage::fromData(r.body, "JPEG").isNull());
    // A delayed reply is still the normal one: its image matches a four-character code.
    QCOMPARE(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Login).size(), 4);
}

void TestSim::faultTimesAndQuery() {
    // Narrowed to the left-ticket query: the train list on the same path is served.
    m_sim->addTrain(exampleTrain());
    m_sim->setFault(QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket"),
                    SimFault::status(503).times(2));
    auto c = loggedIn();
    QVERIFY(c);
    const QString query = leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B");
    // The train list shares the path but not the method, so the narrowed fault does not touch it.
    QCOMPARE(c->post(kTrainList, "date=2012-01-20&fromstation=VNP&tostation=AOH&starttime=00:00--24:00").status, 200);
    QCOMPARE(c->get(query).status, 503);
    QCOMPARE(c->get(query).status, 503);
    const HttpReply third = c->get(query);
    QCOMPARE(third.status, 200);
    QCOMPARE(third.text().split(u',').size(), 17);

    // The more specific fault wins over the path's.
    m_sim->setFault(QStringLiteral("/otsweb/order/querySingleAction.do"), SimFault::status(500));
    m_sim->setFault(QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket"), SimFault::status(502));
    QCOMPARE(c->get(query).status, 502);
    QCOMPARE(c->post(kOrderRequest, "x=1").status, 500);
    // Clearing the path's fault leaves the narrowed one in place; the order request is served
    // again.
    m_sim->clearFault(QStringLiteral("/otsweb/order/querySingleAction.do"));
    QCOMPARE(c->post(kOrderRequest, "x=1").status, 200);
    m_sim->clearFaults();
    QCOMPARE(c->get(query).status, 200);
}

void TestSim::replacingFaultLeavesNoSession() {
    m_sim->setFault(QStringLiteral("/otsweb/passCodeAction.do"), SimFault::status(500));
    auto c = client();
    const HttpReply r = c->get(kWarmUp);
    // The status fault takes the service's place entirely: no session opened, no cookie set.
    QCOMPARE(r.status, 500);
    QVERIFY(r.header("Set-Cookie").isEmpty());
    QVERIFY(m_sim->sessionIds().isEmpty());
    QVERIFY(m_sim->lastSessionId().isEmpty());
}

// --- forms ---

void TestSim::formDecoding_data() {
    // raw is the body as received. utf8 picks the charset for escapes and raw bytes. fields lists
    // the decoded pairs flattened as key, value, key, value.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QStringList>("fields"); // key, value, key, value, ...
    QTest::newRow("unencoded GBK read as sent")
        << gbk(QStringLiteral("name=张三&code=AB12")) << false << QStringList{"name", "张三", "code", "AB12"};
    QTest::newRow("plus is a blank") << QByteArray("a=two+words") << false << QStringList{"a", "two words"};
    QTest::newRow("a raw blank stays") << QByteArray("a=two words") << false << QStringList{"a", "two words"};
    QTest::newRow("escaped reserved characters")
        << QByteArray("a=%26%3D%2B%25%20%7E") << false << QStringList{"a", "&=+% ~"};
    QTest::newRow("escapes of GBK bytes") << QByteArray("a=%D5%C5%C8%FD") << false << QStringList{"a", "张三"};
    QTest::newRow("lower-case hexadecimal digits") << QByteArray("a=%d5%c5") << false << QStringList{"a", "张"};
    QTest::newRow("escapes of UTF-8 bytes") << QByteArray("a=%E4%B8%AD%E6%96%87") << true << QStringList{"a", "中文"};
    // Decoded once: %25 becomes "%", and the "41" after it stays literal.
    QTest::newRow("an escaped percent sign is no escape")
        << QByteArray("a=100%2541") << false << QStringList{"a", "100%41"};
    QTest::newRow("split at the first equals sign") << QByteArray("a=b=c") << false << QStringList{"a", "b=c"};
    QTest::newRow("key without a value") << QByteArray("a&b=1") << false << QStringList{"a", "", "b", "1"};
    QTest::newRow("empty pieces and empty keys left out") << QByteArray("&&=x&b=1&") << false << QStringList{"b", "1"};
    QTest::newRow("escaped key") << QByteArray("order%2Eid=7") << false << QStringList{"order.id", "7"};
    // A bad escape drops only its own field; the rest of the form is kept.
    QTest::newRow("malformed escape drops its field")
        << QByteArray("a=1&b=%zz&c=3") << false << QStringList{"a", "1", "c", "3"};
    QTest::newRow("lone percent sign at the end") << QByteArray("a=1&b=50%") << false << QStringList{"a", "1"};
    QTest::newRow("percent sign and one digit at the end") << QByteArray("a=%4&c=3") << false << QStringList{"c", "3"};
    QTest::newRow("malformed escape in a key") << QByteArray("b%g1=2&c=3") << false << QStringList{"c", "3"};
    // Bytes that are no UTF-8 become U+FFFD.
    QTest::newRow("bytes that are no UTF-8") << QByteArray("a=%FFx") << true << QStringList{"a", "\uFFFDx"};
}

void TestSim::formDecoding() {
    QFETCH(QByteArray, raw);
    QFETCH(bool, utf8);
    QFETCH(QStringList, fields);
    QStringList read;
    for (const SimForm::Field& f : SimForm::decode(raw, utf8 ? SimForm::Charset::Utf8 : SimForm::Charset::Gbk))
        read << f.key << f.value;
    QCOMPARE(read, fields);
}

void TestSim::loginWithEncodedValues_data() {
    QTest::addColumn<QString>("password");
    // Raw "&", "=", "+" or "%" in the password split it or change it, so the account is refused.
    // Raw blanks and GBK characters arrive intact.
    QTest::addColumn<bool>("encoded"); // the three values percent-encoded as the client sends them
    QTest::addColumn<bool>("in");
    QTest::newRow("reserved characters, encoded") << "a&b=c+d%e f" << true << true;
    QTest::newRow("reserved characters, raw") << "a&b=c+d%e f" << false << false;
    QTest::newRow("escape-like text, encoded") << "100%25" << true << true;
    QTest::newRow("escape-like text, raw") << "100%25" << false << false;
    QTest::newRow("plus sign, raw") << "1+1" << false << false;
    QTest::newRow("chinese with reserved characters, encoded") << "密码 一+二=%&" << true << true;
    QTest::newRow("letters and digits, encoded") << "secret1" << true << true;
    QTest::newRow("chinese and a blank, raw") << "密码 123" << false << true;
}

void TestSim::loginWithEncodedValues() {
    QFETCH(QString, password);
    QFETCH(bool, encoded);
    QFETCH(bool, in);
    // A user name with a blank and Chinese characters, which works raw as well as encoded.
    const QString user = QStringLiteral("用户 一");
    m_sim->addAccount(user, password);
    auto c = client();
    const QString code = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    const QByteArray body = encoded ? encodedLoginBody(user, password, code) : loginBody(user, password, code);
    // Only secret1 encodes to itself; every other password here has a character that must become
    // an escape.
    if (encoded && password != QLatin1String("secret1"))
        QVERIFY(body.contains("%"));
    const HttpReply r = c->post(kLogin, body);
    QCOMPARE(r.text().contains(kLoggedIn), in);
    // The code is always right, so any refusal comes from the password.
    QVERIFY(!r.text().contains(kCaptchaWrong));
    QCOMPARE(m_sim->isLoggedIn(c->sessionId()), in);
    if (in)
        QCOMPARE(m_sim->loggedInUser(c->sessionId()), user);
    // Recorded as it came, whatever it decoded to.
    QCOMPARE(m_sim->requests().last().body, body);
}

void TestSim::stationNamesInOrder_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("北京南 to 上海虹桥") << "北京南"
                                        << "上海虹桥";
    QTest::newRow("郑州东 to 西安北") << "郑州东"
                                      << "西安北";
}

void TestSim::stationNamesInOrder() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    auto c = loggedIn();
    QVERIFY(c);
    // The order request carries the station names as raw GBK bytes.
    const QByteArray requestBody = orderRequestBody(from, to);
    QVERIFY(requestBody.contains(gbk(from)));
    const SimOrder order = placeOrder(*c, from, to);
    QVERIFY(!order.number.isEmpty());
    // The confirmation carries the same names as UTF-8 escapes.
    QVERIFY(order.body.contains(QUrl::toPercentEncoding(from)));

    // The order request, in GBK.
    QCOMPARE(order.requestBody, requestBody);
    QCOMPARE(order.requestFromStationName, from);
    QCOMPARE(order.requestToStationName, to);
    // Each of the 21 pieces of orderRequestBody is read back as its own field; "#" in
    // train_class_arr does not split it.
    QCOMPARE(order.requestFields.size(), 21);
    QCOMPARE(order.requestFields.value(QStringLiteral("from_station_name")), from);
    QCOMPARE(order.requestFields.value(QStringLiteral("to_station_name")), to);
    QCOMPARE(order.requestFields.value(QStringLiteral("train_class_arr")), QStringLiteral("QB#D#Z#T#K#QT#"));
    QCOMPARE(order.requestFields.value(QStringLiteral("round_start_time_str")), QStringLiteral("00:00--24:00"));
    QCOMPARE(order.requestFields.value(QStringLiteral("ypInfoDetail")), QStringLiteral("O*****0000M*****0000"));
    // The confirmation, in UTF-8 escapes.
    QCOMPARE(order.fromStationName, from);
    QCOMPARE(order.toStationName, to);
    QCOMPARE(order.passengerName, QStringLiteral("张三"));
    QCOMPARE(order.fields.value(QStringLiteral("orderRequest.end_time")), QStringLiteral("13:48"));
}

// --- unpaid orders ---

// The unpaid orders page's cancel button: it asks first, then posts the number and alerts the
// answer. The service cancels an unpaid order of the session only.
void TestSim::cancelUnpaidOrder() {
    auto c = loggedIn();
    QVERIFY(c);
    const SimOrder order = placeOrder(*c);
    QVERIFY(!order.number.isEmpty());
    const QString page = c->get(SimService::unpaidOrdersPath()).text();
    // The page's button calls cancelOrder with the number, asks for confirmation first, and shows
    // the answer with alert.
    QVERIFY(page.contains(
        QStringLiteral("id=\"cancel_%1\" onclick=\"cancelOrder('%1')\">取消订单</button>").arg(order.number)));
    QVERIFY(page.contains(QStringLiteral("if (!confirm('确定要取消订单' + number + '吗？')) return;")));
    QVERIFY(page.contains(QStringLiteral("alert(")));
    const QString cancel = QStringLiteral("/otsweb/order/myOrderAction.do?method=cancelMyOrderNotComplete");
    const QByteArray body = "sequence_no=" + order.number.toLatin1();

    // Not from another session, nor without a login, nor an unknown number.
    auto same = loggedIn();
    QVERIFY(same);
    // Another session of the same account cannot cancel, nor can a session without login, nor can
    // anyone cancel an unknown number. The order stays uncancelled.
    QCOMPARE(same->post(cancel, body).text(), QStringLiteral("没有这个未完成的订单：%1").arg(order.number));
    QCOMPARE(client()->post(cancel, body).text(), QStringLiteral("请先登录。"));
    QCOMPARE(c->post(cancel, "sequence_no=E999999999").text(), QStringLiteral("没有这个未完成的订单：E999999999"));
    QVERIFY(!m_sim->orders().first().cancelled);

    const HttpReply done = c->post(cancel, body);
    QCOMPARE(done.status, 200);
    QVERIFY(done.header("Content-Type").startsWith("text/plain"));
    // A plain-text answer naming the order. The page then lists no unpaid order, and a second
    // cancel is refused.
    QCOMPARE(done.text(), QStringLiteral("订单%1已取消。").arg(order.number));
    QVERIFY(m_sim->orders().first().cancelled);
    QVERIFY(c->get(SimService::unpaidOrdersPath()).text().contains(QStringLiteral("没有未完成的订单")));
    // Once only.
    QCOMPARE(c->post(cancel, body).text(), QStringLiteral("没有这个未完成的订单：%1").arg(order.number));
}

void TestSim::unpaidOrders() {
    // An hour ahead: the moments of the orders are the service's, not the system's.
    const qint64 hour = 3600 * 1000;
    m_sim->setClockOffsetMs(hour);
    m_sim->addAccount(QStringLiteral("other"), QStringLiteral("secret2"));
    auto c = loggedIn();
    QVERIFY(c);
    const qint64 before = m_sim->serviceNow().toMSecsSinceEpoch();
    const SimOrder first = placeOrder(*c);
    const qint64 after = m_sim->serviceNow().toMSecsSinceEpoch();
    QVERIFY(!first.number.isEmpty());
    // placedAt comes from serviceNow, an hour ahead, so it falls between the two service readings.
    QVERIFY(first.placedAt.toMSecsSinceEpoch() >= before && first.placedAt.toMSecsSinceEpoch() <= after);
    // The deadline is fixed at 15 minutes after placing.
    QCOMPARE(first.payBefore, first.placedAt.addSecs(15 * 60));
    const SimOrder second = placeOrder(*c, QStringLiteral("郑州东"), QStringLiteral("西安北"));
    QVERIFY(!second.number.isEmpty());

    QCOMPARE(SimService::unpaidOrdersPath(),
             QStringLiteral("/otsweb/order/myOrderAction.do?method=queryMyOrderNotComplete&leftmenu=Y"));
    const HttpReply r = c->get(SimService::unpaidOrdersPath());
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("Content-Type").startsWith("text/html"));
    // Five captured cells per row: number, train, date, passenger and deadline. The last cell, the
    // button, is matched but not captured.
    static const QRegularExpression row(QStringLiteral(
        "<tr class=\"order\"><td class=\"number\">([^<]*)</td><td class=\"train\">([^<]*)</td><td class=\"date\">"
        "([^<]*)</td><td class=\"passenger\">([^<]*)</td><td class=\"payBefore\">([^<]*)</td><td>.*?</td></tr>"));
    QList<QStringList> rows;
    // capturedTexts().mid(1) drops the whole match, leaving the five cells.
    for (auto it = row.globalMatch(r.text()); it.hasNext();)
        rows << it.next().capturedTexts().mid(1);
    QCOMPARE(rows.size(), 2);
    for (const SimOrder& o : {first, second}) {
        // Both orders show G1 on 2012-01-20, since the confirmation body fixes the train whatever
        // the station names.
        const QStringList expected = {o.number, QStringLiteral("G1"), QStringLiteral("2012-01-20"),
                                      QStringLiteral("张三"),
                                      o.payBefore.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
        QVERIFY2(rows.contains(expected), qPrintable(expected.join(u' ')));
    }

    // Other sessions, of this account or another: none of these.
    auto same = loggedIn();
    QVERIFY(same);
    auto other = client();
    QVERIFY(other->login(*m_sim, QStringLiteral("other"), QStringLiteral("secret2")));
    // Neither another session of the same account nor another account sees them; both get the
    // empty-list text.
    for (Client* session : {same.get(), other.get()}) {
        const HttpReply others = session->get(SimService::unpaidOrdersPath());
        QCOMPARE(others.status, 200);
        QVERIFY(!others.text().contains(first.number));
        QVERIFY(others.text().contains(QStringLiteral("没有未完成的订单")));
    }

    // Without a login: the page asking for one.
    const HttpReply anonymous = client()->get(SimService::unpaidOrdersPath());
    QCOMPARE(anonymous.status, 200);
    QVERIFY(!anonymous.text().contains(first.number));
    QVERIFY(!anonymous.text().contains(kLoggedIn));
    QVERIFY(anonymous.text().contains(QStringLiteral("请登录")));

    // The address's other pages stay as they were.
    for (const QString& path : {QStringLiteral("/otsweb/order/myOrderAction.do"),
                                QStringLiteral("/otsweb/order/myOrderAction.do?method=other")}) {
        const HttpReply page = c->get(path);
        QCOMPARE(page.status, 200);
        QVERIFY(page.text().contains(QStringLiteral("id=\"orders\"")));
        QVERIFY(page.text().contains(first.number));
    }

    // Past the deadline on the service clock the service has cancelled them.
    m_sim->setClockOffsetMs(hour + 15 * 60 * 1000 + 1000);
    const HttpReply late = c->get(SimService::unpaidOrdersPath());
    QVERIFY(!late.text().contains(first.number));
    QVERIFY(!late.text().contains(second.number));
}

// --- clock ---

void TestSim::httpDate_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("milliseconds dropped, not rounded")
        << QDateTime(QDate(2026, 12, 13), QTime(8, 0, 5, 999), Qt::UTC) << QByteArray("Sun, 13 Dec 2026 08:00:05 GMT");
    QTest::newRow("another zone, written in GMT")
        << QDateTime(QDate(2026, 12, 13), QTime(16, 0, 5), Qt::OffsetFromUTC, 8 * 3600)
        << QByteArray("Sun, 13 Dec 2026 08:00:05 GMT");
    QTest::newRow("leading zeros") << QDateTime(QDate(2030, 2, 1), QTime(0, 0, 0), Qt::UTC)
                                   << QByteArray("Fri, 01 Feb 2030 00:00:00 GMT");
    // One millisecond before 1970 is written as the previous second, the same floor that secondOf
    // uses.
    QTest::newRow("before 1970, rounded down")
        << QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC) << QByteArray("Wed, 31 Dec 1969 23:59:59 GMT");
}

void TestSim::httpDate() {
    QFETCH(QDateTime, moment);
    QFETCH(QByteArray, text);
    QCOMPARE(SimService::httpDate(moment), text);
    // The written text, parsed back, must give the moment's second rounded down.
    QCOMPARE(parseHttpDate(text).toSecsSinceEpoch(), secondOf(moment.toMSecsSinceEpoch()));
}

void TestSim::dateHeaderOnEveryReply_data() {
    QTest::addColumn<QString>("path"); // empty: a request the server cannot read
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    const QString page = QStringLiteral("/otsweb/main.jsp");
    QTest::newRow("page") << page << SimFault() << 200 << 0;
    QTest::newRow("captcha image") << kLoginCaptcha << SimFault() << 200 << 0;
    QTest::newRow("station list") << kStations << SimFault() << 200 << 0;
    QTest::newRow("unknown address") << QStringLiteral("/otsweb/nothing.do") << SimFault() << 404 << 0;
    // An empty path sends "NONSENSE", which the service cannot read and answers with 400.
    QTest::newRow("unreadable request") << QString() << SimFault() << 400 << 0;
    QTest::newRow("status fault") << page << SimFault::status(503) << 503 << 0;
    QTest::newRow("status fault without body") << page << SimFault::status(204) << 204 << 0;
    QTest::newRow("canned") << page << SimFault::canned(200, "x", "text/plain") << 200 << 0;
    QTest::newRow("long") << page << SimFault::longReply(300000) << 200 << 0;
    QTest::newRow("throttled") << page << SimFault::throttle(20000) << 200 << 0;
    QTest::newRow("truncated") << page << SimFault::truncated() << 200 << 0;
    QTest::newRow("endless") << page << SimFault::endless() << 200 << 0;
    // Date is the moment of sending, so the 1100 ms delay raises the lower bound.
    QTest::newRow("delayed: the moment of sending") << page << SimFault::delay(1100) << 200 << 1100;
}

void TestSim::dateHeaderOnEveryReply() {
    QFETCH(QString, path);
    QFETCH(SimFault, fault);
    QFETCH(int, status);
    QFETCH(int, delayMs);
    // Two seconds behind, so a Date taken from the system clock would fall outside the bounds.
    m_sim->setClockOffsetMs(-2000);
    if (fault.kind != SimFault::Kind::None)
        m_sim->setFault(path, fault);
    RawConnection raw(m_sim->port());
    QVERIFY(raw.isConnected());
    const qint64 before = m_sim->serviceNow().toMSecsSinceEpoch();
    // Read below HTTP to see the head exactly, even for faults whose body never ends; the read
    // stops at the blank line.
    QVERIFY(raw.send(path.isEmpty() ? QByteArray("NONSENSE\r\n\r\n") : rawGet(path)));
    QCOMPARE(raw.read("\r\n\r\n"), RawConnection::End::Open);
    const qint64 after = m_sim->serviceNow().toMSecsSinceEpoch();
    const RawHead head(raw.bytes());
    QCOMPARE(head.status(), status);
    // Exactly one Date header, even when a fault writes the reply.
    QCOMPARE(head.all("Date").size(), 1);
    const QDateTime date = parseHttpDate(head.header("Date"));
    QVERIFY2(date.isValid(), head.header("Date").constData());
    const qint64 second = date.toSecsSinceEpoch();
    // Date must fall between the service clock's second before the request (plus any delay) and
    // its second after the reply.
    QVERIFY2(second >= secondOf(before + delayMs) && second <= secondOf(after),
             qPrintable(QStringLiteral("%1 ms not in %2..%3").arg(second * 1000).arg(before).arg(after)));
}

void TestSim::dateFollowsServiceClock_data() {
    QTest::addColumn<qint64>("offsetMs");
    QTest::newRow("system clock") << qint64(0);
    QTest::newRow("2 s ahead") << qint64(2000);
    QTest::newRow("2 s behind") << qint64(-2000);
    // Offsets that are not whole seconds show whether the offset is applied to milliseconds before
    // the second is taken.
    QTest::newRow("2.5 s ahead") << qint64(2500);
    QTest::newRow("2.7 s behind") << qint64(-2700);
}

void TestSim::dateFollowsServiceClock() {
    QFETCH(qint64, offsetMs);
    m_sim->setClockOffsetMs(offsetMs);
    QCOMPARE(m_sim->clockOffsetMs(), offsetMs);
    QVERIFY(qAbs(m_sim->serviceNow().toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch() - offsetMs) < 100);

    // Requests back to back until the clock's second has turned over at least once: every
    // header shows the second of the service clock between the request and its reply, so the
    // header turns over with the clock, never before it and never a request late.
    auto c = client();
    QSet<qint64> seconds;
    int count = 0;
    QElapsedTimer clock;
    clock.start();
    // At least 20 requests and at least one turn of the second, within 5 s.
    while ((seconds.size() < 2 || count < 20) && clock.elapsed() < 5000) {
        const qint64 before = m_sim->serviceNow().toMSecsSinceEpoch();
        const HttpReply r = c->get(QStringLiteral("/otsweb/main.jsp"));
        const qint64 after = m_sim->serviceNow().toMSecsSinceEpoch();
        QCOMPARE(r.status, 200);
        const QDateTime date = parseHttpDate(r.header("Date"));
        QVERIFY2(date.isValid(), r.header("Date").constData());
        const qint64 second = date.toSecsSinceEpoch();
        QVERIFY2(second >= secondOf(before) && second <= secondOf(after),
                 qPrintable(QStringLiteral("%1 ms not in %2..%3").arg(second * 1000).arg(before).arg(after)));
        // The record of the request is on the service clock too.
        const qint64 received = m_sim->requests().last().received.toMSecsSinceEpoch();
        QVERIFY(received >= before && received <= after);
        seconds.insert(second);
        ++count;
    }
    QVERIFY(seconds.size() >= 2);
}

void TestSim::presaleByServiceClock_data() {
    // opensAt is set from the system clock; the service judges it by its own, offset clock.
    QTest::addColumn<int>("opensInSeconds"); // from now on the system clock
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<bool>("open");
    QTest::newRow("opens in an hour, service two hours ahead") << 3600 << 7200 << true;
    QTest::newRow("opens in an hour, service on time") << 3600 << 0 << false;
    QTest::newRow("opened an hour ago, service two hours behind") << -3600 << -7200 << false;
    QTest::newRow("opened an hour ago, service on time") << -3600 << 0 << true;
}

void TestSim::presaleByServiceClock() {
    QFETCH(int, opensInSeconds);
    QFETCH(int, offsetSeconds);
    QFETCH(bool, open);
    m_sim->setClockOffsetMs(qint64(offsetSeconds) * 1000);
    SimTrain t = exampleTrain();
    t.opensAt = QDateTime::currentDateTime().addSecs(opensInSeconds);
    m_sim->addTrain(t);
    auto c = loggedIn();
    QVERIFY(c);
    const QStringList cells = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", t.id)).text().split(u',');
    QCOMPARE(cells.size(), 17);
    QCOMPARE(cells[13], open ? QStringLiteral("有") : QStringLiteral("--"));
}

void TestSim::presaleAfterFirstQueryByServiceClock() {
    const qint64 day = 24 * 3600 * 1000;
    m_sim->setClockOffsetMs(day);
    m_sim->addTrain(exampleTrain());
    m_sim->setPresaleOpensAfterFirstQuery(600);
    auto c = loggedIn();
    QVERIFY(c);
    const qint64 before = m_sim->serviceNow().toMSecsSinceEpoch();
    QCOMPARE(c->get(leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B")).text().split(u',').value(13),
             QStringLiteral("--"));
    const qint64 after = m_sim->serviceNow().toMSecsSinceEpoch();
    const qint64 opensAt = m_sim->trains()[0].opensAt.toMSecsSinceEpoch();
    // opensAt is 600 ms after the first query's moment on the service clock, a day ahead here.
    QVERIFY(opensAt >= before + 600 && opensAt <= after + 600);
}

// --- faults below HTTP ---

void TestSim::faultCloseAfterServing() {
    // A login served, its reply never sent.
    auto c = client();
    const QString loginCode = c->captcha(*m_sim, SimService::CaptchaKind::Login);
    // times(1): only this login is cut off.
    m_sim->setFault(QStringLiteral("/otsweb/loginAction.do"), SimFault::closeAfterServing().times(1));
    {
        RawConnection raw(m_sim->port());
        QVERIFY(raw.send(rawPost(kLogin, loginBody("user", "secret1", loginCode), c->sessionId())));
        QCOMPARE(raw.read(), RawConnection::End::Closed);
        // The service handled the login but sent not one byte of reply.
        QCOMPARE(raw.total(), 0);
    }
    QVERIFY(m_sim->isLoggedIn(c->sessionId()));

    // A confirmation served: the order placed, the captcha and the token used up.
    const QString token = extractToken(c->post(kOrderRequest, orderRequestBody("北京南", "上海虹桥")).text());
    QVERIFY(!token.isEmpty());
    const QString code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    m_sim->setFault(kConfirm, SimFault::closeAfterServing().times(1));
    const QByteArray request = rawPost(kConfirm, confirmationBody(code, token), c->sessionId());
    {
        RawConnection raw(m_sim->port());
        QVERIFY(raw.send(request));
        QCOMPARE(raw.read(), RawConnection::End::Closed);
        QCOMPARE(raw.total(), 0);
    }
    QCOMPARE(m_sim->orders().size(), 1);
    QVERIFY(m_sim->currentToken(c->sessionId()).isEmpty());
    QVERIFY(m_sim->captchaCode(c->sessionId(), SimService::CaptchaKind::Order).isEmpty());

    // The same confirmation sent again places nothing.
    RawConnection again(m_sim->port());
    QVERIFY(again.send(request));
    QCOMPARE(again.read(), RawConnection::End::Closed);
    QCOMPARE(RawHead(again.bytes()).status(), 200);
    QVERIFY(QString::fromUtf8(again.bytes()).contains(kCaptchaWrong));
    QCOMPARE(m_sim->orders().size(), 1);
}

void TestSim::closeAfterServingResentConfirmation() {
    // The manager sends the confirmation on the connection kept alive from the requests before;
    // that connection ends without a byte of reply, and the manager sends the post again.
    auto c = loggedIn();
    QVERIFY(c);
    const QString token = extractToken(c->post(kOrderRequest, orderRequestBody("北京南", "上海虹桥")).text());
    const QString code = c->captcha(*m_sim, SimService::CaptchaKind::Order);
    m_sim->setFault(kConfirm, SimFault::closeAfterServing().times(1));
    m_sim->clearRequests();
    const HttpReply r = c->post(kConfirm, confirmationBody(code, token));
    const QList<SimRequest> sent = m_sim->requests();
    // Two identical confirmations recorded, yet only one order placed.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].body, sent[1].body);
    QCOMPARE(m_sim->orders().size(), 1);
    // The second is refused: its captcha went with the first.
    QCOMPARE(r.status, 200);
    QVERIFY(r.text().contains(kCaptchaWrong));
}

void TestSim::faultReset() {
    m_sim->setFault(kStations, SimFault::reset());
    {
        RawConnection raw(m_sim->port());
        // Keep-alive, so an end can only come from the fault: a reset, with no byte sent.
        QVERIFY(raw.send(rawGet(kStations, {}, false)));
        QCOMPARE(raw.read(), RawConnection::End::Reset);
        QCOMPARE(raw.total(), 0);
    }
    QCOMPARE(m_sim->requests().size(), 1);
    // Recorded, but no session was opened, so the request was never handled.
    QVERIFY(m_sim->sessionIds().isEmpty()); // not served

    const HttpReply r = client()->get(kStations, 5000);
    QVERIFY(r.error != QNetworkReply::NoError);
    // Through the manager the reset ends the reply well before its 5 s time-out.
    QVERIFY(r.elapsedMs < 4000);

    // The service goes on serving.
    m_sim->clearFaults();
    RawConnection raw(m_sim->port());
    QVERIFY(raw.send(rawGet(kStations)));
    QCOMPARE(raw.read(), RawConnection::End::Closed);
    // With the fault gone the service answers normally.
    QCOMPARE(RawHead(raw.bytes()).status(), 200);
}

// The head promising the whole body and half of the body arrive, then a reset (not an orderly end).
void TestSim::faultResetMidReply() {
    m_sim->setFault(kStations, SimFault::resetMidReply());
    const QByteArray whole = m_sim->stationListScript().toUtf8();
    RawConnection raw(m_sim->port());
    // Keep-alive, so the end seen is the reset and not an orderly close.
    QVERIFY(raw.send(rawGet(kStations, {}, false)));
    QCOMPARE(raw.read(), RawConnection::End::Reset);
    const RawHead head(raw.bytes());
    QCOMPARE(head.status(), 200);
    QCOMPARE(head.header("Content-Length"), QByteArray::number(whole.size()));
    const QByteArray body = raw.bytes().mid(head.size);
    // Half the body by integer division.
    QCOMPARE(body.size(), whole.size() / 2);
    QVERIFY(whole.startsWith(body));
    // One session: the request was handled before the reset.
    QCOMPARE(m_sim->sessionIds().size(), 1); // served

    m_sim->clearFaults();
    QCOMPARE(client()->get(kStations).status, 200);
}

// The schedule picks each request's fault where no fault set by address applies; its None
// leaves the request alone, and it may act on the service itself.
void TestSim::faultSchedule() {
    // asked counts the schedule's calls. Call 1 returns None, so the request is served (200). Call
    // 2 forgets the sessions and returns 503. Call 3 is served and opens a new session. main.jsp
    // has its own fault and is never asked, so the count stays 3.
    const auto asked = std::make_shared<std::atomic<int>>(0);
    m_sim->setFaultSchedule([this, asked](const SimRequest& request) {
        const int n = ++*asked;
        if (request.path != kStations)
            return SimFault();
        if (n == 2)
            m_sim->forgetSessions();
        return n % 2 == 0 ? SimFault::status(503) : SimFault();
    });
    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::status(404));
    auto c = client();
    QCOMPARE(c->get(kStations).status, 200);
    const QStringList first = m_sim->sessionIds();
    QCOMPARE(first.size(), 1);
    QCOMPARE(c->get(kStations).status, 503);
    QCOMPARE(c->get(kStations).status, 200);
    QCOMPARE(c->get(QStringLiteral("/otsweb/main.jsp")).status, 404); // the address's own fault, not asked
    QCOMPARE(asked->load(), 3);
    // The second request's turn forgot the session the first had opened; the third opened another.
    QCOMPARE(m_sim->sessionIds().size(), 1);
    QVERIFY(!m_sim->sessionIds().contains(first.first()));

    // An empty schedule removes it; the next request is not asked.
    m_sim->setFaultSchedule({});
    QCOMPARE(c->get(kStations).status, 200);
    QCOMPARE(asked->load(), 3);
}

void TestSim::faultEndless() {
    m_sim->setFault(kStations, SimFault::endless());
    {
        RawConnection raw(m_sim->port());
        QVERIFY(raw.send(rawGet(kStations)));
        QCOMPARE(raw.read("\r\n\r\n"), RawConnection::End::Open);
        const RawHead head(raw.bytes());
        QCOMPARE(head.statusLine, QByteArray("HTTP/1.1 200 OK"));
        // No length, no chunking and no encoding: the body ends only when the connection does.
        QVERIFY(!head.has("Content-Length"));
        QVERIFY(!head.has("Transfer-Encoding"));
        QVERIFY(!head.has("Content-Encoding"));
        QVERIFY(head.header("Content-Type").startsWith("text/html"));
        // The body is read afresh from here, with the head forgotten.
        raw.forget();
        // 16 MiB of blanks, and more to come.
        const qint64 enough = 16 << 20;
        QCOMPARE(raw.read({}, enough), RawConnection::End::Open);
        QCOMPARE(raw.total(), enough);
        QCOMPARE(raw.bytes(), QByteArray(raw.bytes().size(), ' '));
        // One byte more still leaves the connection open: the reply goes on past 16 MiB.
        QCOMPARE(raw.read({}, enough + 1), RawConnection::End::Open);
    }
    // Not handled: the endless reply takes the place of the service, and no session is opened.
    QVERIFY(m_sim->sessionIds().isEmpty()); // not served
    // The client closed: the service is free for the next.
    m_sim->clearFaults();
    // Leaving the block closed the raw connection, and the service serves the next client.
    QCOMPARE(client()->get(kStations).status, 200);
}

void TestSim::stopEndsEndlessReply() {
    m_sim->setFault(kStations, SimFault::endless());
    RawConnection raw(m_sim->port());
    QVERIFY(raw.send(rawGet(kStations)));
    // The first MiB shows the endless reply is under way before stop.
    QCOMPARE(raw.read({}, 1 << 20), RawConnection::End::Open);
    QElapsedTimer clock;
    clock.start();
    m_sim->stop();
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // What was on its way arrives, then the connection ends.
    const RawConnection::End end = raw.read({}, -1, 5000, 0);
    QVERIFY(end == RawConnection::End::Closed || end == RawConnection::End::Reset);
}

void TestSim::faultStatusReasons_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("204") << 204 << QByteArray("No Content");
    QTest::newRow("400") << 400 << QByteArray("Bad Request");
    QTest::newRow("401") << 401 << QByteArray("Unauthorized");
    QTest::newRow("403") << 403 << QByteArray("Forbidden");
    QTest::newRow("404") << 404 << QByteArray("Not Found");
    QTest::newRow("407") << 407 << QByteArray("Proxy Authentication Required");
    QTest::newRow("418") << 418 << QByteArray("I'm a teapot");
    QTest::newRow("500") << 500 << QByteArray("Internal Server Error");
    QTest::newRow("502") << 502 << QByteArray("Bad Gateway");
    QTest::newRow("503") << 503 << QByteArray("Service Unavailable");
}

void TestSim::faultStatusReasons() {
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    const QString page = QStringLiteral("/otsweb/main.jsp");
    // A body given to a 204 is not sent.
    m_sim->setFault(page,
                    SimFault::status(status, status == 204 ? QByteArray("not to be sent") : QByteArray()).times(1));
    RawConnection raw(m_sim->port());
    QVERIFY(raw.send(rawGet(page, {}, false)));
    QCOMPARE(raw.read("\r\n\r\n"), RawConnection::End::Open);
    const RawHead head(raw.bytes());
    QCOMPARE(head.statusLine, "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason);
    // The next reply on the same connection follows the body at once: a 204 has none at all.
    QVERIFY(raw.send(rawGet(page)));
    QCOMPARE(raw.read(), RawConnection::End::Closed);
    const QByteArray rest = raw.bytes().mid(head.size);
    if (status == 204) {
        QVERIFY(!head.has("Content-Length"));
        QVERIFY(!head.has("Content-Type"));
        QVERIFY2(rest.startsWith("HTTP/1.1 200 OK\r\n"), rest.left(100).constData());
    } else {
        const qsizetype length = head.header("Content-Length").toLongLong();
        QVERIFY(length > 0);
        // The default body of a status fault names its code.
        QVERIFY(rest.left(length).contains("HTTP Status " + QByteArray::number(status)));
        QVERIFY2(rest.mid(length).startsWith("HTTP/1.1 200 OK\r\n"), rest.left(100).constData());
    }
}

// withHeader adds to a fault's reply. The same name given twice sends both values; a name the
// reply already has (Content-Type, Date, Set-Cookie, Content-Encoding) is replaced. delay(1)
// serves the usual reply, so its headers are the ones extended.
void TestSim::faultHeaders_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QList<QByteArray>>("values");
    const SimFault canned = SimFault::canned(200, "x", "text/plain");
    QTest::newRow("canned") << canned.withHeader("X-Sim", "one") << QByteArray("X-Sim") << QList<QByteArray>{"one"};
    QTest::newRow("two values of one name") << canned.withHeader("X-Sim", "one").withHeader("X-Sim", "two")
                                            << QByteArray("X-Sim") << QList<QByteArray>{"one", "two"};
    QTest::newRow("content type replaced") << canned.withHeader("Content-Type", "application/json")
                                           << QByteArray("Content-Type") << QList<QByteArray>{"application/json"};
    QTest::newRow("date replaced") << canned.withHeader("Date", "Thu, 01 Jan 2015 00:00:00 GMT") << QByteArray("Date")
                                   << QList<QByteArray>{"Thu, 01 Jan 2015 00:00:00 GMT"};
    QTest::newRow("status with a challenge")
        << SimFault::status(401).withHeader("WWW-Authenticate", "Basic realm=\"otsweb\"")
        << QByteArray("WWW-Authenticate") << QList<QByteArray>{"Basic realm=\"otsweb\""};
    QTest::newRow("the usual reply, delayed")
        << SimFault::delay(1).withHeader("X-Sim", "one") << QByteArray("X-Sim") << QList<QByteArray>{"one"};
    QTest::newRow("the usual reply's own header replaced")
        << SimFault::delay(1).withHeader("Set-Cookie", "JSESSIONID=0000FIXED; Path=/") << QByteArray("Set-Cookie")
        << QList<QByteArray>{"JSESSIONID=0000FIXED; Path=/"};
    QTest::newRow("endless") << SimFault::endless().withHeader("Content-Encoding", "gzip")
                             << QByteArray("Content-Encoding") << QList<QByteArray>{"gzip"};
    QTest::newRow("truncated") << SimFault::truncated().withHeader("X-Sim", "one") << QByteArray("X-Sim")
                               << QList<QByteArray>{"one"};
}

void TestSim::faultHeaders() {
    QFETCH(SimFault, fault);
    QFETCH(QByteArray, name);
    QFETCH(QList<QByteArray>, values);
    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"), fault);
    RawConnection raw(m_sim->port());
    QVERIFY(raw.send(rawGet(QStringLiteral("/otsweb/main.jsp"))));
    QCOMPARE(raw.read("\r\n\r\n"), RawConnection::End::Open);
    QCOMPARE(RawHead(raw.bytes()).all(name), values);
}

void TestSim::gzipBodies() {
    const QByteArray page = QStringLiteral("<p>中文页面 and some text</p>\n").toUtf8().repeated(100);
    const QByteArray packed = SimFault::gzip(page);
    // 1F 8B is the gzip signature and 08 the deflate method.
    QVERIFY(packed.startsWith("\x1f\x8b\x08"));
    QVERIFY(packed.size() < page.size() / 4);
    const Inflated unpacked = gunzip(packed);
    QVERIFY(unpacked.valid);
    QCOMPARE(unpacked.bytes, page);
    // An empty input still gives a whole, valid gzip stream.
    QVERIFY(gunzip(SimFault::gzip({})).valid);

    // Served with its header, the manager unpacks it by itself.
    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"),
                    SimFault::canned(200, packed, "text/html;charset=UTF-8").withHeader("Content-Encoding", "gzip"));
    const HttpReply r = client()->get(QStringLiteral("/otsweb/main.jsp"));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.body, page);

    const QByteArray invalid = SimFault::invalidGzip();
    QVERIFY(invalid.startsWith("\x1f\x8b\x08"));
    QVERIFY(!gunzip(invalid).valid);

    const QByteArray bomb = SimFault::gzipBomb();
    QVERIFY2(bomb.size() > 900 * 1024 && bomb.size() < 1200 * 1024, qPrintable(QString::number(bomb.size())));
    // Two calls give the same data pointer: the bomb is built once and shared.
    QVERIFY(SimFault::gzipBomb().constData() == bomb.constData()); // built once, then shared
    // keep 0 counts the whole inflated size without storing it.
    const Inflated exploded = gunzip(bomb, 0);
    QVERIFY(exploded.valid); // its CRC and length checked too
    QCOMPARE(exploded.size, SimFault::kGzipBombSize);
    QVERIFY(exploded.allZero);

    // Served whole, byte for byte.
    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"),
                    SimFault::canned(200, bomb, "text/html").withHeader("Content-Encoding", "gzip"));
    RawConnection raw(m_sim->port());
    QVERIFY(raw.send(rawGet(QStringLiteral("/otsweb/main.jsp"))));
    // keep 2 MiB so the head and the whole body of about 1 MiB are kept.
    QCOMPARE(raw.read({}, -1, 10000, 2 << 20), RawConnection::End::Closed);
    const RawHead head(raw.bytes());
    QCOMPARE(head.header("Content-Encoding"), QByteArray("gzip"));
    QCOMPARE(head.header("Content-Length").toLongLong(), bomb.size());
    // Served as stored, not inflated.
    QVERIFY(raw.bytes().mid(head.size) == bomb);
}

void TestSim::faultLongIsStreamed() {
    const int size = 100 << 20;
    m_sim->setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::longReply(size));
    // The service runs in this test process, so the peak resident size of the process bounds what
    // the service held while it sent the reply.
    const bool peakReset = resetMemoryPeak();
    const qint64 base = memoryKiB("VmRSS");
    RawConnection raw(m_sim->port());
    QVERIFY(raw.send(rawGet(QStringLiteral("/otsweb/main.jsp"))));
    // keep 64 KiB, so the test itself does not hold the 100 MiB.
    QCOMPARE(raw.read({}, -1, 10000, 64 * 1024), RawConnection::End::Closed);
    const RawHead head(raw.bytes());
    QCOMPARE(head.status(), 200);
    QCOMPARE(head.header("Content-Length").toLongLong(), size);
    QCOMPARE(raw.total() - head.size, size);
    QVERIFY(raw.bytes().mid(head.size).startsWith("<!DOCTYPE html>"));
    // The last 16 bytes are blanks: the body is padded to the end.
    QCOMPARE(raw.last(), QByteArray(16, ' '));
    // The padding was written as it went out: the process never held the 100 MiB.
    if (!peakReset)
        QSKIP("the kernel does not let the peak of resident memory be reset");
    const qint64 growth = memoryKiB("VmHWM") - base;
    // Under 32 MiB of growth while sending 100 MiB.
    QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(growth)));
}

// --- running ---

void TestSim::https() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString ca, cert, key, error;
    // Writes a CA, a certificate and a key under the directory. error receives the message on
    // failure.
    QVERIFY2(SimService::makeTestCertificates(dir.filePath(QStringLiteral("certs")), &ca, &cert, &key, &error),
             qPrintable(error));
    QVERIFY(QFile::exists(ca) && QFile::exists(cert) && QFile::exists(key));
    const QList<QSslCertificate> cas = QSslCertificate::fromPath(ca);
    QCOMPARE(cas.size(), 1);

    SimService secure;
    secure.addAccount(QStringLiteral("user"), QStringLiteral("secret1"));
    QVERIFY(secure.start(0, SimTls{cert, key}));
    QVERIFY(secure.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));

    Client untrusting(secure.baseUrl());
    const HttpReply refused = untrusting.get(kLoginCaptcha);
    QVERIFY(refused.error != QNetworkReply::NoError);
    // The manager refuses the unknown CA before any HTTP, so there is no status.
    QCOMPARE(refused.status, 0);

    Client trusting(secure.baseUrl(), cas);
    QVERIFY(trusting.login(secure, QStringLiteral("user"), QStringLiteral("secret1")));
    QVERIFY(secure.isLoggedIn(trusting.sessionId()));

    // The certificate names localhost too.
    Client byName(QStringLiteral("https://localhost:") + QString::number(secure.port()), cas);
    QCOMPARE(byName.get(QStringLiteral("/otsweb/main.jsp")).status, 200);

    // Faults that write below HTTP go through TLS as well.
    QByteArray bytes(2000, 'x');
    secure.setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::canned(200, bytes, "text/plain"));
    QCOMPARE(trusting.get(QStringLiteral("/otsweb/main.jsp")).body, bytes);
    secure.setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::truncated());
    const HttpReply cut = trusting.get(QStringLiteral("/otsweb/main.jsp"), 5000);
    QVERIFY(cut.error != QNetworkReply::NoError);
    QVERIFY(cut.elapsedMs < 4000);
    // The cut reply still carried its head, with a valid Date.
    QVERIFY(parseHttpDate(cut.header("Date")).isValid());
    secure.setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::reset());
    const HttpReply reset = trusting.get(QStringLiteral("/otsweb/main.jsp"), 5000);
    QVERIFY(reset.error != QNetworkReply::NoError);
    QVERIFY(reset.elapsedMs < 4000);
    secure.setFault(QStringLiteral("/otsweb/main.jsp"), SimFault::longReply(300000));
    const HttpReply padded = trusting.get(QStringLiteral("/otsweb/main.jsp"));
    QCOMPARE(padded.body.size(), 300000);
    QVERIFY(parseHttpDate(padded.header("Date")).isValid());
    // And the service still serves over TLS after them.
    secure.clearFaults();
    QCOMPARE(trusting.get(QStringLiteral("/otsweb/main.jsp")).status, 200);

    // A certificate that cannot be read: no start.
    SimService broken;
    // A certificate file that does not exist: start fails and the service stays stopped.
    QVERIFY(!broken.start(0, SimTls{dir.filePath(QStringLiteral("none.pem")), key}));
    QVERIFY(!broken.isRunning());
}

void TestSim::startStop() {
    QVERIFY(m_sim->isRunning());
    const quint16 port = m_sim->port();
    QVERIFY(port != 0);
    QCOMPARE(m_sim->baseUrl(), QStringLiteral("http://127.0.0.1:") + QString::number(port));
    // start returns false while the service is running.
    QVERIFY(!m_sim->start()); // already running

    // A second service cannot take a port in use.
    SimService second;
    QVERIFY(!second.start(port));

    m_sim->addTrain(exampleTrain());
    auto c = loggedIn();
    QVERIFY(c);
    m_sim->stop();
    m_sim->stop(); // twice is harmless
    QCOMPARE(m_sim->port(), quint16(0));
    // After stop the address answers nothing.
    QVERIFY(c->get(QStringLiteral("/otsweb/main.jsp"), 3000).error != QNetworkReply::NoError);

    // Started again on the same port, it keeps its sessions.
    QVERIFY(m_sim->start(port));
    QCOMPARE(m_sim->port(), port);
    // The login made before the stop still counts: the left-ticket query gets a line, not "-1".
    const HttpReply r = c->get(leftTicketPath("2012-01-20", "VNP", "AOH", "24000000G10B"));
    QCOMPARE(r.text().split(u',').size(), 17);
}

void TestSim::demoData() {
    SimService demo;
    SimDemo::setUp(demo, 0);
    QVERIFY(demo.start());
    Client c(demo.baseUrl());
    QVERIFY(c.login(demo, QString::fromLatin1(SimDemo::kUser), QString::fromLatin1(SimDemo::kPassword)));
    // Trains on any date, every one with tickets of the seat classes the client books.
    const QString date = QDate::currentDate().addDays(5).toString(QStringLiteral("yyyy-MM-dd"));
    const QJsonArray list =
        QJsonDocument::fromJson(c.post(kTrainList, ("date=" + date +
                                                    "&fromstation=VNP&tostation=AOH&starttime=00:00--"
                                                    "24:00")
                                                       .toLatin1())
                                    .body)
            .array();
    QVERIFY(list.size() >= 3);
    for (const QJsonValue& v : list) {
        const QStringList cells =
            c.get(leftTicketPath(date, "VNP", "AOH", v.toObject().value("id").toString())).text().split(u',');
        QCOMPARE(cells.size(), 17);
        // Every line has the booking link, i.e. seats on sale.
        QVERIFY2(cells[16].contains(u'('), qPrintable(cells.join(u',')));
    }
    for (const SimTrain& t : demo.trains()) {
        QVERIFY(t.date.isEmpty());
        QVERIFY(!demo.stationName(t.fromTelecode).isEmpty());
        QVERIFY(!demo.stationName(t.toTelecode).isEmpty());
    }
}

void TestSim::serverOptions() {
    // The program as the demo runs it, its clock an hour behind.
    QProcess server;
    server.setProgram(QStringLiteral(SIM_SERVER_PROGRAM));
    // The clock offset is given in seconds: -3600, one hour behind.
    server.setArguments({"--port", "0", "--presale-seconds", "0", "--clock-offset", "-3600"});
    server.start();
    QVERIFY(server.waitForStarted(10000));
    QString out;
    // The last line it prints at the start: the demo's last train.
    while (!out.contains(QStringLiteral("train G7601 ")) && server.waitForReadyRead(10000))
        out += QString::fromUtf8(server.readAllStandardOutput());
    const QString base =
        QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)")).match(out).captured(1);
    QVERIFY2(!base.isEmpty(), qPrintable(out));
    // Everything it printed before, and the unpaid orders' address beside the account.
    QVERIFY2(out.contains(QStringLiteral("account: demo  password: demo1234\nunpaid orders: ") + base +
                          SimService::unpaidOrdersPath() + u'\n'),
             qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("train G1 (24000000G10B) 北京南 09:00 -> 上海虹桥 13:48")));

    Client c(base);
    // The Date header must follow the system clock moved back an hour.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    const HttpReply r = c.get(QStringLiteral("/otsweb/main.jsp"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    QCOMPARE(r.status, 200);
    const qint64 second = parseHttpDate(r.header("Date")).toSecsSinceEpoch();
    QVERIFY2(second >= secondOf(before) && second <= secondOf(after), r.header("Date").constData());

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    // terminate ends the program normally with code 0.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);

    // A value that is no number.
    QProcess bad;
    bad.start(QStringLiteral(SIM_SERVER_PROGRAM), {"--port", "0", "--clock-offset", "soon"});
    QVERIFY(bad.waitForFinished(10000));
    // A clock offset that is no number exits with code 2, naming the option on standard error.
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("--clock-offset"));
}

QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
