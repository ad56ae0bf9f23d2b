#pragma once

#include <QObject>

// Takes away the two ways of asking for a context menu in every window of the application:
// right-button presses (double-clicks included), context-menu events, and the context-menu key
// (Qt::Key_Menu, press and release). Left buttons, right-button releases and every other key pass.
//
// installOnApplication() puts a new blocker on the application for good; each creation of the
// site browser window does so, and nothing removes them.
class InputBlocker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Installs a new blocker as an event filter of the application, owned by it.
    static InputBlocker* installOnApplication();

    // Whether the event is one the blocker swallows.
    static bool swallows(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
