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

// Whether a reply is the service's login page: it came from the login address (a redirect led
// there; finalUrl is the address the reply came from after redirects, "" when not known), or
// it carries the login form's field "loginUser.user_name".
bool isLoginPage(const QString& page, const QString& finalUrl = {});

// Whether a page of unpaid orders lists the train on the ride date: one row of it (or the whole
// page when it has no table rows) holds the train code as a whole word ("G1", not "G10") and
// the ride date as written in the order. An empty code or date is never listed.
bool listsOrder(const QString& page, const QString& trainCode, const QString& rideDate);

} // namespace ServicePages
