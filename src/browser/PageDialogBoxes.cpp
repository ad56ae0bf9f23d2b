#include "PageDialogBoxes.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace {

// Two buttons, the first one accepting; true when the user took it.
bool choose(QWidget* window, QMessageBox::Icon icon, const QString& text, const QString& yes, const QString& no) {
    QMessageBox box(icon, window ? window->windowTitle() : QString(), text, QMessageBox::NoButton, window);
    QPushButton* accept = box.addButton(yes, QMessageBox::AcceptRole);
    box.addButton(no, QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.exec();
    return box.clickedButton() == accept;
}

} // namespace

PageDialogAnswer PageDialogBoxes::present(QWidget* window, const PageDialog& dialog) {
    const QString title = window ? window->windowTitle() : QString();
    switch (dialog.kind) {
    case PageDialog::Kind::Alert: {
        QMessageBox box(QMessageBox::Information, title, dialog.text, QMessageBox::NoButton, window);
        box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box.exec();
        return {true, {}};
    }
    case PageDialog::Kind::Confirm:
        return {choose(window, QMessageBox::Question, dialog.text, QStringLiteral("确定"), QStringLiteral("取消")), {}};
    case PageDialog::Kind::LeavePage:
        return {choose(window, QMessageBox::Warning, dialog.text, QStringLiteral("离开"), QStringLiteral("留下")), {}};
    case PageDialog::Kind::Prompt: {
        QInputDialog input(window);
        input.setWindowTitle(title);
        input.setLabelText(dialog.text);
        input.setTextValue(dialog.defaultValue);
        input.setOkButtonText(QStringLiteral("确定"));
        input.setCancelButtonText(QStringLiteral("取消"));
        const bool accepted = input.exec() == QDialog::Accepted;
        return {accepted, accepted ? input.textValue() : QString()};
    }
    }
    return {};
}
