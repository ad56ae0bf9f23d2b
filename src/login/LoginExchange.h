#pragma once

#include <QString>

// The login exchange with the service, without any window: the form body, the reading of the
// reply, and the words of the message that ends a run of fruitless reposts.
namespace LoginExchange {

// Addresses under the service's dynamic base.
inline constexpr char kCaptchaAddress[] = "/otsweb/passCodeAction.do?rand=lrand";
inline constexpr char kLoginAddress[] = "/otsweb/loginAction.do?method=login";
inline constexpr char kMainPageAddress[] = "/otsweb/main.jsp";

// The reply markers, searched case-sensitively. The blank after "=" belongs to the marker.
inline constexpr char16_t kLoggedInMarker[] = u"isLogin= true";
inline constexpr char16_t kCaptchaWrongMarker[] = u"请输入正确的验证码";

// Automatic reposts in a row that find neither marker before the window gives up and asks the
// user (the service is busy or away; posting on would only hammer it).
inline constexpr int kRepostLimit = 20;

// The pause before each automatic repost grows: the first waits this long, each next one twice as
// long as the one before, up to the longest. Twenty reposts then take about a minute
// (0.25 + 0.5 + 1 + 2 + 16 × 4 s) instead of hammering a service that is down for a second.
inline constexpr int kFirstRepostPauseMs = 250;
inline constexpr int kLongestRepostPauseMs = 4000;

// The pause before automatic repost number `repost` (1 for the first of a run): firstMs doubled
// repost - 1 times, at most longestMs. 0 when firstMs is 0 or less.
int repostPauseMs(int repost, int firstMs = kFirstRepostPauseMs, int longestMs = kLongestRepostPauseMs);

// A value of the login form as a browser's form would send it: the GBK bytes of the text, with
// every byte other than ASCII letters, digits and "-._~" written as "%" and two upper-case
// hexadecimal digits. A value made only of those characters comes out unchanged, so the service
// reads the same bytes as from a plain body; "&", "=", "+", "%" and blanks can no longer break
// the form or add fields to it.
QString encodeFormValue(const QString& value);

// The login form: loginUser.user_name, nameErrorFocus, user.password, passwordErrorFocus,
// randCode, randErrorFocus, in that order, joined by "&"; the three values encoded as above.
QString body(const QString& user, const QString& password, const QString& code);

enum class Outcome {
    LoggedIn,     // the reply carries "isLogin= true" (whatever else it carries)
    CaptchaWrong, // it carries "请输入正确的验证码" and not the logged-in marker
    Neither,      // anything else: a busy page, a wrong password, an empty reply
};
Outcome classify(const QString& reply);

// The reply as the login file may hold it: every occurrence of the password (as typed, and as
// an HTML page would write it) replaced by "******", so that a page that echoes the form does not
// put the password on disk. An empty password changes nothing.
QString withoutPassword(const QString& reply, const QString& password);

// What the last attempt of a run came to, for the message that ends the run.
struct LastAttempt {
    bool failed = false; // no reply at all (state 11)
    QString error;       // the failure's description when failed
    int httpStatus = 0;  // the reply's status when one came
    QString reply;       // the reply's text when one came
};

// The message shown when the reposts stop: "登录失败，请稍后重试。" and a sentence on what the
// service last answered (its own message when the page carries one, the HTTP status of an error
// page, an empty page, or the network failure). The password never appears in it.
QString giveUpMessage(const LastAttempt& last, const QString& password);

} // namespace LoginExchange
