/*
 * Turns steps into the readable lines the explorer prints. describeStep picks a fixed text for
 * each StepKind and fills in its a and b arguments, using train codes, seat class names and
 * candidate lists from ExploreWorld. describeSequence puts one numbered line per step.
 */
#include "explore/ExploreStep.h"

#include "explore/ExploreWorld.h"

QString describeStep(const Step& s) {
    const auto train = [](int i) {
        return ExploreWorld::trainCode(i);
    };
    const auto seat = [](int c) {
        return ExploreWorld::seatClassName(c);
    };
    switch (s.kind) {
    case StepKind::Start:
        return QStringLiteral("user: 开始订票/重新再来");
    case StepKind::Resubmit:
        return QStringLiteral("user: 再提交一遍");
    case StepKind::CodeRight:
        return QStringLiteral("user: right order code, 确定");
    case StepKind::CodeWrong:
        return QStringLiteral("user: wrong order code, 确定");
    case StepKind::Refresh:
        return QStringLiteral("user: 刷新");
    case StepKind::CloseCaptcha:
        return QStringLiteral("user: close the order captcha window (Escape)");
    case StepKind::Relogin:
        return QStringLiteral("user: 重新登录");
    case StepKind::ChangeCandidates:
        // Here a selects one of ExploreWorld's candidate lists, whose codes are joined with single
        // spaces.
        return QStringLiteral("user: further candidates [%1]").arg(ExploreWorld::candidateChoice(s.a).join(u' '));
    case StepKind::ChangeFallback:
        // Any a other than 0 or 1 reads as the sleeper with the hard-seat fallback.
        return QStringLiteral("user: seat %1")
            .arg(s.a == 0   ? QStringLiteral("硬座")
                 : s.a == 1 ? QStringLiteral("硬卧")
                            : QStringLiteral("硬卧, 硬卧无票时订硬座"));
    case StepKind::SetPresale:
        return QStringLiteral("user: presale time %1 s ahead").arg(s.a);
    case StepKind::ClearPresale:
        return QStringLiteral("user: presale time cleared");
    case StepKind::Reopen:
        return QStringLiteral("user: booking window closed and opened again");
    case StepKind::TicketsOn:
        return QStringLiteral("service: %1 %2 has tickets").arg(train(s.a), seat(s.b));
    case StepKind::TicketsOff:
        return QStringLiteral("service: %1 %2 sold out").arg(train(s.a), seat(s.b));
    case StepKind::SaleOpens:
        return QStringLiteral("service: every train has tickets, %1").arg(seat(s.b));
    case StepKind::TokenWithheld:
        return QStringLiteral("service: next %1 order request(s) without a token").arg(s.a);
    case StepKind::TokenGiven:
        return QStringLiteral("service: order requests give a token");
    case StepKind::ConfirmFault: {
        // The clamp keeps the table lookup in range, so an a of 7 prints "slow reply" and a
        // negative a prints "answered 500".
        static const char* const kinds[] = {"answered 500", "answered 503", "left without a reply", "placed, no reply",
                                            "slow reply"};
        return QStringLiteral("service: next confirmation %1").arg(QLatin1String(kinds[qBound(0, s.a, 4)]));
    }
    case StepKind::ForgetSessions:
        return QStringLiteral("service: every session forgotten");
    case StepKind::Restart:
        return QStringLiteral("service: restart");
    case StepKind::SlowQuery:
        // Here b counts quarter ticks, so a b of 2 prints as "2/4 tick late".
        return QStringLiteral("service: next %1 query answered %2/4 tick late").arg(train(s.a)).arg(s.b);
    case StepKind::SilentQuery:
        return QStringLiteral("service: next %1 query never answered").arg(train(s.a));
    case StepKind::SlowKeepAlive:
        return QStringLiteral("service: next keep-alive answered after %1 ticks").arg(s.a);
    case StepKind::Wait:
        return QStringLiteral("time: %1 ticks pass").arg(s.a);
    }
    // Reached only when kind holds a value that is not one of the listed enumerators.
    return QStringLiteral("?");
}

QString describeSequence(const QList<Step>& steps) {
    QString text;
    for (qsizetype i = 0; i < steps.size(); ++i)
        text += QStringLiteral("  %1. %2\n").arg(i + 1, 2).arg(describeStep(steps.at(i)));
    return text;
}
