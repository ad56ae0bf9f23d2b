#pragma once

// Input given as a person gives it, for the window tests: Chinese text through the input method,
// keys and clicks through the window system (a window that a modal one blocks takes none of them).

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Chinese text reaches a box through the input method, as one committed string, wherever the
// focus is.
inline void commitText(QWidget* widget, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(widget, &event);
}

// Into the box, given the focus first.
inline void typeChinese(QWidget* box, const QString& text) {
    box->setFocus();
    commitText(box, text);
}

// Keys to a top-level window, which hands them to its open popup or to the widget with the focus.
inline void pressKey(QWidget* window, Qt::Key key) {
    QTest::keyClick(window->windowHandle(), key);
}
inline void typeLetters(QWidget* window, const QString& letters) {
    for (const QChar c : letters)
        QTest::keyClick(window->windowHandle(), c.toLatin1());
}

// Letters into a box of a window, given the focus first, through its top-level window.
inline void typeIntoWindow(QWidget* widget, const QString& text) {
    widget->setFocus();
    typeLetters(widget->window(), text);
}

// A click on the middle of a widget, through its top-level window.
inline void clickInWindow(QWidget* widget) {
    QWidget* top = widget->window();
    const QPoint at = widget->mapTo(top, widget->rect().center());
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
}
