#include "MessageBoxPresenter.h"

#include <QApplication>
#include <QMessageBox>

namespace {
QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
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
