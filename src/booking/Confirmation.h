#pragma once

#include "OrderContext.h"

#include <QString>

// The order confirmation: its form body, how its outcome is judged, and the file that keeps the
// service's answer.

// The confirmation's form body: 27 pieces in a fixed order. The three names arrive
// percent-encoded in order already; "&textfield=" carries "中文或拼音首字母" percent-encoded; every
// other value goes in exactly as order holds it, the typed captcha code included.
QString confirmationBody(const OrderContext& order);

enum class ConfirmationOutcome {
    Placed, // a complete reply that is no HTTP error page
    Failed, // the request failed, or the service answered with an HTTP error (400 and above)
};

// The outcome of a confirmation whose channel reported state (12 complete, 11 failed) with the
// reply's HTTP status. The service's page itself is not read: a refusal on a page of status
// 200 (a wrong code, a spent token) still counts as placed, which the captcha window warns of.
ConfirmationOutcome judgeConfirmation(int state, int httpStatus);

// "confirm.txt" in the program folder: the confirmation's reply text followed by CR LF, in GBK,
// replacing the file whole. False when it could not be written.
bool writeConfirmationFile(const QString& reply);
