/*
 * Installs an application-wide event filter that drops right-button presses, context-menu events
 * and the menu key before any object sees them.
 */
#include "browser/InputBlocker.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

InputBlocker* InputBlocker::installOnApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    // Without a running application instance, nothing is installed and nullptr comes back.
    if (!application)
        return nullptr;
    auto* blocker = new InputBlocker(application);
    application->installEventFilter(blocker);
    return blocker;
}

bool InputBlocker::swallows(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
    case QEvent::ContextMenu:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Menu;
    default:
        return false;
    }
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    // Returning true ends the event's delivery; other events go on to their target unchanged.
    if (swallows(event))
        return true;
    return QObject::eventFilter(watched, event);
}
