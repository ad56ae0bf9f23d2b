#pragma once

#include <QString>

// What the booking recognises in the service's pages, beyond the order token: the refusal of a
// mistyped captcha, the login page that stands in for every page once the login is gone, and
// the booked train on the page of unpaid orders.
namespace ServicePages {

// The service's words for a mistyped captcha, on the login's reply and on the confirmation's.
inline constexpr char16_t kCaptchaWrongWords[] = u"请输入正确的验证码";
// Where the service sends a session it does not know (or no longer knows).
inline constexpr char16_t kLoginAddressPath[] = u"/otsweb/loginAction.do";

// Whether the page carries the service's wrong-captcha words.
bool saysCaptchaWrong(const QString& page);

// Whether a reply is the service's login page, or stands for it: the login is gone.
//  - finalUrl is the login address: a redirect led there, or pointed there and was not followed
//    (finalUrl is where the reply came from after the redirects followed, or where a redirect
//    the client does not follow pointed to; "" when not known);
//  - the page carries the login form: a form posting to "loginAction.do?method=login", or a
//    password input named "user.password" (scripts and comments do not count);
//  - the page is a short notice asking to log in ("请登录", "请先登录") in place of the page asked
//    for, and does not say its session is logged in ("isLogin= true").
// A logged-in page that shows the user's name in a field "loginUser.user_name" (hidden or
// read-only), names that field in an attribute or a script, or links to the login action, is none.
bool isLoginPage(const QString& page, const QString& finalUrl = {});

// Whether a page of unpaid orders lists the train on the ride date: one row of it (or the whole
// page when it has no table rows) holds the train code as a whole word ("G1", not "G10") and
// the ride date as written in the order. An empty code or date is never listed.
bool listsOrder(const QString& page, const QString& trainCode, const QString& rideDate);

} // namespace ServicePages
