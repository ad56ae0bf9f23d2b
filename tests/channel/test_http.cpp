// The pieces of the channel's HTTP exchange that need no network: addresses as they go on the
// request line, the request's bytes, and the reading of replies (framing, content coding, bounds).

#include "channel/FailureText.h"
#include "channel/HttpAddress.h"
#include "channel/HttpExchange.h"
#include "channel/HttpReplyParser.h"
#include "channel/SiteChannel.h"

#include <QTest>

#include "CompressedBytes.h"

namespace {

// Builds a reply head whose reason phrase is always "OK", whatever the status, followed by the
// given headers and the blank line that ends the head, so each header passed in must carry its own
// CRLF; head("Content-Length: 5\r\n") gives "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n".
QByteArray head(const QByteArray& headers, int status = 200) {
    return "HTTP/1.1 " + QByteArray::number(status) + " OK\r\n" + headers + "\r\n";
}

// Feeds the bytes in pieces of `piece` bytes, then ends the stream when asked.
void feedAll(HttpReplyParser& parser, const QByteArray& bytes, int piece, bool close) {
    // mid() clamps at the end, so the last piece may be shorter: 10 bytes in pieces of 7 go in as
    // 7 then 3. An empty input feeds nothing, and piece must be above zero or `at` never moves.
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.mid(at, piece));
    // With close false the parser has only the framing (a length or the chunks) to finish on, and
    // rows framed until close then stay incomplete.
    if (close)
        parser.endOfStream();
}

// The default bound is 8 << 20, that is 8 MiB of body; with stopAfter left at -1 the tests expect
// the whole body to be read.
HttpReplyParser::Limits limits(qsizetype maxBody = 8 << 20, qsizetype stopAfter = -1) {
    HttpReplyParser::Limits l;
    l.maxBodyBytes = maxBody;
    l.stopAfter = stopAfter;
    return l;
}

} // namespace

// QTest runs each private slot as a test; a slot named x_data fills the rows that QFETCH reads in
// slot x, which runs once per row.
class TestHttp : public QObject {
    Q_OBJECT

private slots:
    void addressTarget_data();
    void addressTarget();
    void addressRefused_data();
    void addressRefused();
    void redirectResolves_data();
    void redirectResolves();
    void requestBytesOfPostAndGet();

    void replyReads_data();
    void replyReads();
    void replyFails_data();
    void replyFails();
    void reusableConnection_data();
    void reusableConnection();
    void stopAfterCompletesEarly();
    void gzipBombStaysBounded();
    void controlCharactersInValuesBecomeBlanks();
    void endOfConnection_data();
    void endOfConnection();
    void longRawDeflateHoweverCut_data();
    void longRawDeflateHoweverCut();
    void tlsFailureWords_data();
    void tlsFailureWords();
};

// The caller's bytes go on the request line as given; only what cannot stand there is escaped.
void TestHttp::addressTarget_data() {
    // Each row gives a URL and what the address must hold: whether the scheme asks for TLS, the
    // host, the port (80 or 443 when none is written), the request-line target and the Host header
    // value.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("hostHeader");

    QTest::newRow("escapes kept as given")
        << "http://h/a?x=%41&y=%7e" << false << "h" << 80 << QByteArray("/a?x=%41&y=%7e") << QByteArray("h");
    QTest::newRow("characters QUrl would escape")
        << "http://h/a|b?q={x}^`\\\"<>" << false << "h" << 80 << QByteArray("/a|b?q={x}^`\\\"<>") << QByteArray("h");
    QTest::newRow("the left-ticket tail")
        << "https://dynamic.12306.cn/q?trainClass=Z%23&t=00%3A00--24%3A00" << true << "dynamic.12306.cn" << 443
        << QByteArray("/q?trainClass=Z%23&t=00%3A00--24%3A00") << QByteArray("dynamic.12306.cn");
    // The query's non-ASCII characters go out percent-encoded as GBK bytes, not UTF-8, and port
    // 8306, not being the default, appears in the Host header.
    QTest::newRow("GBK bytes percent-encoded") << QStringLiteral("http://h:8306/p?name=北京") << false << "h" << 8306
                                               << QByteArray("/p?name=%B1%B1%BE%A9") << QByteArray("h:8306");
    QTest::newRow("blank and controls") << "http://h/a b\tc\x7f" << false << "h" << 80 << QByteArray("/a%20b%09c%7F")
                                        << QByteArray("h");
    // The fragment stays with the caller and is left off the target.
    QTest::newRow("fragment not sent") << "http://h/a?b=1#frag" << false << "h" << 80 << QByteArray("/a?b=1")
                                       << QByteArray("h");
    // An empty path is sent as "/", also when only a query follows, as the next row shows.
    QTest::newRow("no path") << "http://h" << false << "h" << 80 << QByteArray("/") << QByteArray("h");
    QTest::newRow("query without path") << "http://h?a=1" << false << "h" << 80 << QByteArray("/?a=1")
                                        << QByteArray("h");
    // A written port equal to the scheme's default is left out of the Host header, just as an
    // unwritten one is.
    QTest::newRow("explicit default port")
        << "https://h:443/" << true << "h" << 443 << QByteArray("/") << QByteArray("h");
    // The host is kept without brackets; the Host header puts them back around it, before the
    // non-default port.
    QTest::newRow("IPv6 literal") << "http://[::1]:9/x" << false << "::1" << 9 << QByteArray("/x")
                                  << QByteArray("[::1]:9");
    // Scheme and host are lower-cased, while the path keeps its case.
    QTest::newRow("upper-case scheme and host")
        << "HTTP://Example.COM/X" << false << "example.com" << 80 << QByteArray("/X") << QByteArray("example.com");
}

void TestHttp::addressTarget() {
    QFETCH(QString, url);
    QFETCH(bool, tls);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, hostHeader);
    // fromText gives an empty optional for a refused URL, so the check below has to pass before
    // anything is dereferenced.
    const std::optional<HttpAddress> address = HttpAddress::fromText(url);
    QVERIFY(address);
    QCOMPARE(address->tls, tls);
    QCOMPARE(address->host, host);
    // The port is converted to int so that both sides of QCOMPARE have the same type.
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->target, target);
    QCOMPARE(address->hostHeader(), hostHeader);
}

void TestHttp::addressRefused_data() {
    // Refused forms: empty text, no scheme or one other than http/https, an empty host, a port of
    // 0, above 65535 or not a number, and user information before the host.
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << QString();
    QTest::newRow("no scheme") << "dynamic.12306.cn/otsweb";
    QTest::newRow("other scheme") << "ftp://h/x";
    QTest::newRow("no host") << "http:///x";
    QTest::newRow("port zero") << "http://h:0/";
    QTest::newRow("port too large") << "http://h:70000/";
    QTest::newRow("port not a number") << "http://h:ab/";
    QTest::newRow("user information") << "http://user:pw@h/";
}

void TestHttp::addressRefused() {
    QFETCH(QString, url);
    QVERIFY(!HttpAddress::fromText(url));
}

void TestHttp::redirectResolves_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QByteArray>("target");
    // An absolute path keeps the origin, port 81 included, and replaces the whole target, old
    // query and all.
    QTest::newRow("absolute path") << "http://h:81/a/b?x=1" << QByteArray("/c?y=2") << "http://h:81"
                                   << QByteArray("/c?y=2");
    // A relative location replaces the last path segment: /a/b with c.jsp gives /a/c.jsp.
    QTest::newRow("relative path") << "http://h/a/b" << QByteArray("c.jsp") << "http://h" << QByteArray("/a/c.jsp");
    QTest::newRow("other host") << "http://h/a" << QByteArray("https://o:8443/z") << "https://o:8443"
                                << QByteArray("/z");
    // Bytes outside ASCII are percent-encoded as they came, as a browser does, in either form.
    QTest::newRow("absolute, raw UTF-8") << "http://h/a" << QByteArray("http://o/caf\xC3\xA9?q=\xE5\x8C\x97")
                                         << "http://o" << QByteArray("/caf%C3%A9?q=%E5%8C%97");
    QTest::newRow("relative, raw UTF-8") << "http://h/a" << QByteArray("/caf\xC3\xA9") << "http://h"
                                         << QByteArray("/caf%C3%A9");
}

void TestHttp::redirectResolves() {
    QFETCH(QString, from);
    QFETCH(QByteArray, location);
    QFETCH(QString, origin);
    QFETCH(QByteArray, target);
    // fromText is dereferenced unchecked because every from value here is one that addressTarget
    // shows accepted; resolve itself gives an empty optional when it cannot make an address.
    const std::optional<HttpAddress> next = HttpAddress::fromText(from)->resolve(location);
    QVERIFY(next);
    // origin() is scheme and host with the port only when it is not the default, as the three
    // forms above show.
    QCOMPARE(next->origin(), origin);
    QCOMPARE(next->target, target);
}

// A post carries exactly the form header block (and the body's length) more than a get.
void TestHttp::requestBytesOfPostAndGet() {
    HttpRequest get;
    get.address = *HttpAddress::fromText(QStringLiteral("http://h:8306/p?a=%41"));
    // The second argument becomes the Cookie line; the post below passes an empty one and gets no
    // Cookie line at all.
    const QByteArray getBytes = httpRequestBytes(get, "JSESSIONID=1");
    QCOMPARE(getBytes, QByteArray("GET /p?a=%41 HTTP/1.1\r\n"
                                  "Host: h:8306\r\n"
                                  "User-Agent: Mozilla/5.0 (compatible; TicketClient)\r\n"
                                  "Accept: */*\r\n"
                                  "Accept-Encoding: gzip, deflate\r\n"
                                  "Cookie: JSESSIONID=1\r\n\r\n"));

    HttpRequest post = get;
    post.method = "POST";
    post.formPost = true;
    // The body is sent as given, raw bytes included: "a=1&b=" is 6 bytes plus 2 more, hence
    // Content-Length: 8.
    post.body = "a=1&b=\xB1\xB1";
    const QByteArray postBytes = httpRequestBytes(post, {});
    QCOMPARE(postBytes, QByteArray("POST /p?a=%41 HTTP/1.1\r\n"
                                   "Host: h:8306\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Connection: Keep-Alive\r\n"
                                   "Content-Length: 8\r\n"
                                   "User-Agent: Mozilla/5.0 (compatible; TicketClient)\r\n"
                                   "Accept: */*\r\n"
                                   "Accept-Encoding: gzip, deflate\r\n\r\n"
                                   "a=1&b=\xB1\xB1"));
}

void TestHttp::replyReads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // The page holds non-ASCII text as UTF-8, so decoded bodies are compared beyond plain ASCII.
    const QByteArray page = QStringLiteral("<html>车票</html>").toUtf8();
    QTest::newRow("content length") << head("Content-Length: 5\r\n") + "hello" << false << 200 << QByteArray("hello");
    QTest::newRow("error status with body")
        << head("Content-Length: 4\r\n", 418) + "teap" << false << 418 << QByteArray("teap");
    // A 204 with a zero length is complete at the end of its head without any close.
    QTest::newRow("no body on 204") << head("Content-Length: 0\r\n", 204) << false << 204 << QByteArray();
    QTest::newRow("until close") << head("") + page << true << 200 << page;
    // Chunk sizes are hex and the extension after ';' is dropped: 3 bytes, then "10" meaning 16
    // bytes, then the last chunk and a trailer line that is read and passed over, 19 body bytes in
    // all.
    QTest::newRow("chunked with extension and trailer")
        << head("Transfer-Encoding: chunked\r\n") + "3;x=y\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nT: 1\r\n\r\n"
        << false << 200 << QByteArray("abc0123456789abcdef");
    // 1xx heads before the final one are read and passed over; status and body come from the 302
    // that follows.
    QTest::newRow("interim replies passed over")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n") +
               head("Content-Length: 2\r\n", 302) + "ok"
        << false << 302 << QByteArray("ok");
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.0 200 OK\nContent-Length: 2\n\nhi") << false << 200
                                     << QByteArray("hi");
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 500\r\nContent-Length: 1\r\n\r\nx") << false << 500
                                      << QByteArray("x");
    // The length given is that of the compressed bytes; the body reported is the decoded page.
    QTest::newRow("gzip") << head("Content-Encoding: gzip\r\nContent-Length: " +
                                  QByteArray::number(gzipped(page).size()) + "\r\n") +
                                 gzipped(page)
                          << false << 200 << page;
    // The chunk size is written in hex, base 16, as chunked framing needs.
    QTest::newRow("gzip, chunked") << head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
                                          QByteArray::number(gzipped(page).size(), 16) + "\r\n" + gzipped(page) +
                                          "\r\n0\r\n\r\n"
                                   << false << 200 << page;
    // Two gzip members back to back decode into one body, the second's output after the first's.
    QTest::newRow("two gzip members") << head("Content-Encoding: gzip\r\n") + gzipped("ab") + gzipped("cd") << true
                                      << 200 << QByteArray("abcd");
    // zlibCompress with 15 puts the zlib wrapper around the stream and with -15 gives raw deflate;
    // "deflate" is read in both forms.
    QTest::newRow("deflate, zlib wrapper")
        << head("Content-Encoding: deflate\r\n") + zlibCompress(page, 15) << true << 200 << page;
    QTest::newRow("deflate, raw") << head("Content-Encoding: deflate\r\n") + zlibCompress(page, -15) << true << 200
                                  << page;
    QTest::newRow("empty gzip body") << head("Content-Encoding: gzip\r\nContent-Length: 0\r\n") << false << 200
                                     << QByteArray();
    // Transfer-Encoding wins over Content-Length: the chunks end the body after 3 bytes, not 99.
    QTest::newRow("chunked beside a length: the chunks frame it")
        << head("Content-Length: 99\r\nTransfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n"
        << false << 200 << QByteArray("abc");
    QTest::newRow("chunked from HTTP/1.0")
        << QByteArray("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n") << false << 200
        << QByteArray("abc");
}

void TestHttp::replyReads() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, close);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // The same reply in one piece, byte by byte, and in odd pieces.
    for (const int piece : {int(bytes.size()), 1, 7}) {
        HttpReplyParser parser(limits());
        feedAll(parser, bytes, piece, close);
        QVERIFY2(parser.isComplete(), qPrintable(parser.error()));
        QCOMPARE(parser.status(), status);
        QCOMPARE(parser.body(), body);
    }
}

void TestHttp::replyFails_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("close");
    QTest::addColumn<qsizetype>("maxBody");

    // The page is exactly 2000 bytes, the bound used in the rows over the bound, so one more byte
    // crosses it.
    const QByteArray page = QByteArray(2000, 'p');
    QTest::newRow("nothing before close") << QByteArray() << true << qsizetype(1 << 20);
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01garbage\r\n\r\n") << true << qsizetype(1 << 20);
    // With the connection still open and no line end yet, the parser has to refuse the status line
    // from its first bytes alone.
    QTest::newRow("garbage without a line end, connection open")
        << QByteArray("\x16\x03\x01garbage") << false << qsizetype(1 << 20);
    QTest::newRow("HTTP/2 preface") << QByteArray("HTTP/2 200\r\n\r\n") << false << qsizetype(1 << 20);
    QTest::newRow("head cut off") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true << qsizetype(1 << 20);
    QTest::newRow("body shorter than its length")
        << head("Content-Length: 10\r\n") + "short" << true << qsizetype(1 << 20);
    QTest::newRow("chunked cut off") << head("Transfer-Encoding: chunked\r\n") + "a\r\n01234" << true
                                     << qsizetype(1 << 20);
    QTest::newRow("bad chunk size") << head("Transfer-Encoding: chunked\r\n") + "zz\r\n" << false << qsizetype(1 << 20);
    QTest::newRow("conflicting lengths") << head("Content-Length: 2\r\nContent-Length: 3\r\n") + "abc" << false
                                         << qsizetype(1 << 20);
    QTest::newRow("negative length") << head("Content-Length: -1\r\n") << false << qsizetype(1 << 20);
    QTest::newRow("unknown transfer coding") << head("Transfer-Encoding: gzip\r\n") << false << qsizetype(1 << 20);
    QTest::newRow("unknown content coding")
        << head("Content-Encoding: br\r\nContent-Length: 1\r\n") + "x" << false << qsizetype(1 << 20);
    QTest::newRow("invalid gzip") << head("Content-Encoding: gzip\r\nContent-Length: 9\r\n") + "not gzip!" << false
                                  << qsizetype(1 << 20);
    // Only the first 20 compressed bytes arrive before the close, so the gzip stream never reaches
    // its end.
    QTest::newRow("gzip cut short") << head("Content-Encoding: gzip\r\n") + gzipped(page).left(20) << true
                                    << qsizetype(1 << 20);
    // A declared length of 2001 over a 2000-byte bound fails at the head, before any body byte.
    QTest::newRow("length beyond the bound") << head("Content-Length: 2001\r\n") << false << qsizetype(2000);
    // With no length the body runs until close; the 2001st byte fails it while the connection is
    // still open.
    QTest::newRow("body beyond the bound") << head("") + page + "x" << false << qsizetype(2000);
    // Here the compressed bytes are few; it is the decoded 2001 bytes that cross the bound.
    QTest::newRow("decoded body beyond the bound")
        << head("Content-Encoding: gzip\r\n") + gzipped(page + "x") << false << qsizetype(2000);
    QTest::newRow("header line without a colon") << head("NoColonHere\r\n") << false << qsizetype(1 << 20);
    // 70000 bytes with no line end go past the limit on the head's size while the connection is
    // open.
    QTest::newRow("head beyond 64 KiB") << "HTTP/1.1 200 OK\r\n" + QByteArray(70000, 'h') << false
                                        << qsizetype(1 << 20);
    // 101 is not passed over like the interim 1xx heads; it fails the reply.
    QTest::newRow("switching protocols") << QByteArray("HTTP/1.1 101 Switching\r\n\r\n") << false << qsizetype(1 << 20);
}

void TestHttp::replyFails() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, close);
    QFETCH(qsizetype, maxBody);
    HttpReplyParser parser(limits(maxBody));
    // Pieces of 1000 bytes, so the longer rows cross several feeds.
    feedAll(parser, bytes, 1000, close);
    QVERIFY(parser.hasFailed());
    QVERIFY(!parser.error().isEmpty());
    // A failed reply gives no partial body.
    QVERIFY(parser.body().isEmpty());
}

void TestHttp::reusableConnection_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("reusable");
    QTest::newRow("HTTP/1.1 with a length") << head("Content-Length: 1\r\n") + "x" << true;
    QTest::newRow("HTTP/1.1 chunked") << head("Transfer-Encoding: chunked\r\n") + "0\r\n\r\n" << true;
    QTest::newRow("the service says close") << head("Connection: close\r\nContent-Length: 1\r\n") + "x" << false;
    QTest::newRow("HTTP/1.0 without keep-alive")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx") << false;
    QTest::newRow("HTTP/1.0 with keep-alive")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx") << true;
    // An extra byte after a complete reply means the connection no longer lines up with the next
    // request.
    QTest::newRow("bytes after the reply") << head("Content-Length: 1\r\n") + "xy" << false;
    // Chunked framing from HTTP/1.0 is read (see replyReads) but the connection is not kept,
    // keep-alive or not.
    QTest::newRow("HTTP/1.0 chunked with keep-alive")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        << false;
    // Chunks beside a length still read, as in replyReads, but leave the connection not reusable,
    // also when identity is listed before chunked.
    QTest::newRow("chunked beside a length")
        << head("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") + "0\r\n\r\n"
        << false;
    QTest::newRow("identity and chunked beside a length")
        << head("Content-Length: 5\r\nTransfer-Encoding: identity, chunked\r\n") + "0\r\n\r\n"
        << false;
}

void TestHttp::reusableConnection() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, reusable);
    HttpReplyParser parser(limits());
    parser.feed(bytes);
    QVERIFY(parser.isComplete());
    QCOMPARE(parser.connectionReusable(), reusable);
    // Bytes that come after the reply, in a later read, spoil the connection all the same.
    parser.feed("unasked");
    QVERIFY(parser.isComplete());
    QVERIFY(!parser.connectionReusable());
}

// A reader of the first 1024 bytes is done once they are in, however long the reply; the
// connection then cannot carry another request.
void TestHttp::stopAfterCompletesEarly() {
    // stopAfter 1024: the parser is complete once 1024 body bytes are in.
    HttpReplyParser parser(limits(8 << 20, 1024));
    // The declared 104857600 bytes (100 MiB) are over the 8 MiB bound, yet this reader completes
    // below, since it takes only its first 1024 bytes.
    parser.feed(head("Content-Length: 104857600\r\n"));
    QVERIFY(!parser.isComplete());
    parser.feed(QByteArray(1000, 'a'));
    QVERIFY(!parser.isComplete());
    parser.feed(QByteArray(1000, 'b'));
    // 1000 bytes of 'a' and then 1000 of 'b' cross 1024 in the second feed, which gives 1000 'a'
    // and 24 'b'; the rest of that feed is dropped.
    QVERIFY(parser.isComplete());
    QVERIFY(parser.stoppedEarly());
    QVERIFY(!parser.connectionReusable());
    QCOMPARE(parser.body(), QByteArray(1000, 'a') + QByteArray(24, 'b'));
}

// 1 GiB of zeros in about 1 MiB of gzip: the reader stops at its bound, and never holds more.
void TestHttp::gzipBombStaysBounded() {
    // 2^30 zeros compressed; the check below keeps the input small, so only the decoded size can
    // reach the bound.
    const QByteArray bomb = gzippedZeros(qint64(1) << 30);
    QVERIFY(bomb.size() < 2 * 1024 * 1024);
    HttpReplyParser parser(limits(SiteChannel::kMaxReplyBytes));
    // No length is given, so the body runs until the close at the end; decoding in 64 KiB pieces
    // hits kMaxReplyBytes first and fails.
    feedAll(parser, head("Content-Encoding: gzip\r\n") + bomb, 65536, true);
    QVERIFY(parser.hasFailed());
    // A failed reply's body is empty here, as replyFails shows; the size check holds either way.
    QVERIFY(parser.body().size() <= SiteChannel::kMaxReplyBytes);

    // A reader of the first 1024 bytes gets its 1024 zeros.
    HttpReplyParser front(limits(SiteChannel::kMaxReplyBytes, 1024));
    feedAll(front, head("Content-Encoding: gzip\r\n") + bomb, 65536, true);
    QVERIFY(front.isComplete());
    QCOMPARE(front.body(), QByteArray(1024, '\0'));
}

// A CR, LF or NUL inside a header value is a blank to the rest of the client, in a folded line too.
void TestHttp::controlCharactersInValuesBecomeBlanks() {
    // A lone CR inside Set-Cookie does not end the line, so "X-Injected: yes" stays part of its
    // value; a NUL sits in X-Nul, and X-Folded goes on in a line that starts with a blank and
    // holds a CR.
    const QByteArray bytes = head("Set-Cookie: crc=a\rX-Injected: yes\r\n"
                                  "X-Nul: a" +
                                  QByteArray(1, '\0') +
                                  "b\r\n"
                                  "X-Folded: one\r\n t\rwo\r\n"
                                  "Content-Length: 0\r\n");
    // Whole and byte by byte, so the CR and NUL also arrive alone in a feed.
    for (const int piece : {int(bytes.size()), 1}) {
        HttpReplyParser parser(limits());
        feedAll(parser, bytes, piece, false);
        QVERIFY(parser.isComplete());
        // The CR became a blank, and no header X-Injected was made (checked below).
        QCOMPARE(parser.header("Set-Cookie"), QByteArray("crc=a X-Injected: yes"));
        QCOMPARE(parser.header("X-Nul"), QByteArray("a b"));
        // The folded line joins with one blank and its CR becomes another: "one" + " t" + " wo".
        QCOMPARE(parser.header("X-Folded"), QByteArray("one t wo"));
        QVERIFY(parser.header("X-Injected").isEmpty());
    }
}

// A body framed by the connection's end is whole only when the connection ended in order; one
// framed otherwise does not depend on how the connection ended.
void TestHttp::endOfConnection_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<HttpReplyParser::End>("end");
    QTest::addColumn<bool>("complete");
    const QByteArray untilClose = head("") + "half of a page";
    const QByteArray whole = head("Content-Length: 4\r\n") + "page";
    const QByteArray cut = head("Content-Length: 40\r\n") + "page";
    using End = HttpReplyParser::End;
    // A body until close is whole only after an orderly end; a reset or a TLS end without
    // close_notify fails it.
    QTest::newRow("until close, orderly") << untilClose << End::Orderly << true;
    QTest::newRow("until close, reset") << untilClose << End::Reset << false;
    QTest::newRow("until close, no close_notify") << untilClose << End::NoCloseNotify << false;
    // A body already complete by its length stays complete whatever the end.
    QTest::newRow("length, whole, reset after it") << whole << End::Reset << true;
    QTest::newRow("length, cut, orderly") << cut << End::Orderly << false;
    // A head with no length and an empty body yet still fails when the end is not orderly.
    QTest::newRow("head only, no close_notify") << head("") << End::NoCloseNotify << false;
}

void TestHttp::endOfConnection() {
    QFETCH(QByteArray, bytes);
    QFETCH(HttpReplyParser::End, end);
    QFETCH(bool, complete);
    HttpReplyParser parser(limits());
    parser.feed(bytes);
    // endOfStream takes how the connection ended; feedAll's call gives no End value.
    parser.endOfStream(end);
    QCOMPARE(parser.isComplete(), complete);
    QCOMPARE(parser.hasFailed(), !complete);
    // Only complete rows have bodies here, and failing ones give an empty body.
    QCOMPARE(parser.body().isEmpty(), !complete);
}

// Raw deflate has no trailer: once its last input bytes are taken, the inflater may still hold
// more output than one round gives, and the stream's end lies in that output. Fed at once or in
// small pieces, the body is the same.
void TestHttp::longRawDeflateHoweverCut_data() {
    QTest::addColumn<QByteArray>("page");
    // Rows are added until the text reaches 100 KiB; the numbers cycle with different periods, 97
    // and 13, so the text is not one repeated line.
    QByteArray text;
    for (int i = 0; text.size() < 100 * 1024; ++i)
        text += "<tr><td>" + QByteArray::number(i % 97) + "</td><td>G" + QByteArray::number(i % 13) + "</td></tr>\n";
    // Lengths at which, given whole, the last input byte goes in while the output is still coming.
    QTest::newRow("one letter, 32777 bytes") << QByteArray(32777, 'a');
    QTest::newRow("zeros, 65563 bytes") << QByteArray(65563, '\0');
    QTest::newRow("a table, 100 KiB") << text;
}

void TestHttp::longRawDeflateHoweverCut() {
    QFETCH(QByteArray, page);
    // Window bits -15 give raw deflate, with no wrapper and no trailer to mark its end.
    const QByteArray raw = zlibCompress(page, -15);
    // Without close the compressed size is given as Content-Length; with close the body runs until
    // the end and no length is sent.
    for (const bool close : {false, true}) {
        const QByteArray bytes =
            head("Content-Encoding: deflate\r\n" +
                 (close ? QByteArray() : "Content-Length: " + QByteArray::number(raw.size()) + "\r\n")) +
            raw;
        // Whole, 16 KiB, 7 and 1 byte a piece, so the last input byte comes in feeds of very
        // different sizes.
        for (const int piece : {int(bytes.size()), 16 * 1024, 7, 1}) {
            HttpReplyParser parser(limits());
            feedAll(parser, bytes, piece, close);
            QVERIFY2(parser.isComplete(),
                     qPrintable(QStringLiteral("%1 bytes a piece: %2").arg(piece).arg(parser.error())));
            QCOMPARE(parser.body(), page);
        }
    }
}

// A refused certificate in Chinese for the usual causes, the TLS layer's words kept after them,
// the `ca` setting named where a private authority is the likely cause.
void TestHttp::tlsFailureWords_data() {
    // Error codes go in as ints and are turned back into QSslError values in the test itself.
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("caHint");

    // Two issuer errors together give one cause text and the hint to set ca.
    QTest::newRow("unknown issuer") << QList<int>{QSslError::UnableToGetLocalIssuerCertificate,
                                                  QSslError::UnableToVerifyFirstCertificate}
                                    << QStringLiteral("证书的签发机构不受信任") << true;
    QTest::newRow("self-signed") << QList<int>{QSslError::SelfSignedCertificate}
                                 << QStringLiteral("服务器的证书是自签名的，不受信任") << true;
    QTest::newRow("host name mismatch") << QList<int>{QSslError::HostNameMismatch}
                                        << QStringLiteral("证书与服务器的名称不符") << false;
    QTest::newRow("expired") << QList<int>{QSslError::CertificateExpired} << QStringLiteral("证书已过期") << false;
    QTest::newRow("not yet valid") << QList<int>{QSslError::CertificateNotYetValid}
                                   << QStringLiteral("证书尚未生效（也请检查本机的日期和时间）") << false;
    // Two causes are joined with a full-width semicolon, in the order the errors came.
    QTest::newRow("two causes") << QList<int>{QSslError::CertificateExpired, QSslError::HostNameMismatch}
                                << QStringLiteral("证书已过期；证书与服务器的名称不符") << false;
    // An error with no text of its own gets a general cause text.
    QTest::newRow("another cause") << QList<int>{QSslError::InvalidPurpose}
                                   << QStringLiteral("服务器的证书或安全连接未通过检查") << false;
}

void TestHttp::tlsFailureWords() {
    QFETCH(QList<int>, errors);
    QFETCH(QString, words);
    QFETCH(bool, caHint);
    QList<QSslError> sslErrors;
    // Each int is converted back to QSslError::SslError to build the error list.
    for (const int e : errors)
        sslErrors.append(QSslError(QSslError::SslError(e)));
    const QString text = tlsFailureText(sslErrors, QStringLiteral("fallback"));
    // The text starts with the failure prefix, then the cause text, then a full-width opening
    // parenthesis before the TLS layer's own words.
    QVERIFY2(text.startsWith(QStringLiteral("安全连接失败：") + words + QStringLiteral("（")), qPrintable(text));
    // The TLS layer's own words stay, for whoever has to look further.
    QVERIFY2(text.contains(sslErrors.first().errorString()), qPrintable(text));
    // "ca=" appears only for the rows where an unknown issuer or a self-signed certificate is the
    // cause.
    QCOMPARE(text.contains(QStringLiteral("ca=")), caHint);
}

// QTEST_APPLESS_MAIN runs the tests with no application object; the .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestHttp)
#include "test_http.moc"
