#pragma once

#include "booking/OrderContext.h"

#include <QString>

// The order confirmation: its form body, how its outcome is judged, and the file that keeps the
// service's answer.

// The confirmation's form body: 27 pieces in a fixed order. The three names arrive
// percent-encoded in order already; "&textfield=" carries "中文或拼音首字母" percent-encoded; every
// other value goes in exactly as order holds it, the typed captcha code included.
QString confirmationBody(const OrderContext& order);

enum class ConfirmationOutcome {
    Placed,       // a complete reply that is none of the below
    CaptchaWrong, // the service refused the typed code: the user gets another try
    LoginLost,    // the reply is the service's login page: the session is gone
    Failed,       // an HTTP error page of the request (400 to 499), or the request never left
    NoReply,      // the request was sent and no reply came, or a server error page (500 and
                  // above, a gateway's 502, 503, 504 among them), or a redirect that was not
                  // followed (300 to 399): the order may have been placed
};

// The outcome of a confirmation. completed: a whole reply came (state 12); sent: the request
// went out (a failure after that may have placed the order); httpStatus and reply: the reply's;
// finalUrl: the address the reply came from after redirects ("" when not known). Only the
// service's wrong-captcha words and its login page are read; any other page of a status below
// 400 (a spent token included) counts as placed, which the unpaid-orders check then verifies.
ConfirmationOutcome judgeConfirmation(bool completed, bool sent, int httpStatus, const QString& reply,
                                      const QString& finalUrl = {});

// "confirm.txt" in the program folder: the confirmation's reply text followed by CR LF, in GBK,
// replacing the file whole. Only for a complete reply: after a failure the file keeps the last
// reply that came. False when it could not be written.
bool writeConfirmationFile(const QString& reply);
