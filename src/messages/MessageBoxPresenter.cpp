/*
 * Shows each Message as a modal QMessageBox over the active window, titled with
 * Messages::applicationTitle() when the message names no title of its own. present() offers OK
 * alone; ask() adds one button per answer and returns the clicked button's position in
 * message.answers.
 */
#include "messages/MessageBoxPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void MessageBoxPresenter::present(const Message& message) {
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(boxIcon(message.icon), message.title.isEmpty() ? Messages::applicationTitle() : message.title,
                    message.text, QMessageBox::Ok, parent);
    box.exec();
}

int MessageBoxPresenter::ask(const Message& message) {
    // No answers means no buttons to add, so the question is shown as a plain message and counts
    // as the first answer.
    if (message.answers.isEmpty()) {
        present(message);
        return 0;
    }
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(boxIcon(message.icon), message.title.isEmpty() ? Messages::applicationTitle() : message.title,
                    message.text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> buttons;
    for (const QString& answer : message.answers)
        buttons.append(box.addButton(answer, QMessageBox::ActionRole));
    // The first answer is both the default for Enter and the escape button, so pressing Escape
    // also picks it.
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box.setEscapeButton(buttons.first());
    box.exec();
    // A clicked button that is not found in the list gives -1, which is reported as 0.
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    return chosen < 0 ? 0 : int(chosen);
}
