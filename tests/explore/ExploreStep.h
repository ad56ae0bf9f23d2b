#pragma once

#include <QList>
#include <QString>

// One step of an explored booking sequence: something the user does in the booking window or
// the order captcha window, or something that happens at the service, followed by a little time.
enum class StepKind {
    // the user
    Start,            // "开始订票" / "重新再来", where the button is enabled
    Resubmit,         // "再提交一遍", where it shows
    CodeRight,        // the order captcha's code typed right, then "确定"
    CodeWrong,        // a mistyped code, then "确定"
    Refresh,          // "刷新" under the order captcha
    CloseCaptcha,     // Escape in the order captcha window (it has no close box)
    Relogin,          // "重新登录" where it shows, the login done, the booking told
    ChangeCandidates, // further candidates written to config.ini (a: which, see ExploreWorld)
    ChangeFallback, // seat class and "硬卧无票时订硬座" written (a: 0 hard seat, 1 sleeper, 2 sleeper with fallback)
    SetPresale,   // a presale time typed, a whole seconds ahead by the service's clock (a: seconds)
    ClearPresale, // the presale time emptied
    Reopen,       // the booking window closed and a new one opened: a new run, same login
    // the service
    TicketsOn,     // a: train, b: seat class (0 sleeper, 1 seat, 2 no seat) shows tickets
    TicketsOff,    // a: train, b: seat class sold out
    SaleOpens,     // every train shows tickets in seat class b at once
    TokenWithheld, // the next a order requests answered with a page without a token
    TokenGiven,    // the order requests answered as usual again
    ConfirmFault, // the next confirmation: a 0 answered 500, 1 answered 503, 2 left without a reply, 3 placed without a
                  // reply, 4 slow
    ForgetSessions, // every session forgotten
    Restart,        // the service stopped and started again, every session forgotten
    SlowQuery,     // train a's next left-ticket query answered b quarter ticks late (about the wait for a higher-ranked
                   // train)
    SilentQuery,   // train a's next left-ticket query never answered
    SlowKeepAlive, // the next keep-alive answered after a ticks
    Wait,          // a ticks pass
};

struct Step {
    StepKind kind = StepKind::Wait;
    int a = 0;
    int b = 0;

    bool operator==(const Step&) const = default;
};

// One line for a step, as the explorer prints a sequence: "TicketsOn G3 硬座".
QString describeStep(const Step& step);
// One step a line, numbered.
QString describeSequence(const QList<Step>& steps);
