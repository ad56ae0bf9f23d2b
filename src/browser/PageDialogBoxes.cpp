#include "browser/PageDialogBoxes.h"

#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace {

// Opens the box modal to its window alone and waits for it to finish; false when it never did
// (its window went, taking the box with it, or the program is ending and the wait was ended).
bool openAndWait(QDialog* box) {
    QPointer<QDialog> alive(box);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(box, &QDialog::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    if (alive && box->isVisible())
        loop.exec();
    return finished && alive;
}

// A message box with the given buttons, the first one accepting; true when the user took it.
bool ask(QWidget* window, QMessageBox::Icon icon, const QString& text, const QString& yes, const QString& no = {}) {
    auto* box = new QMessageBox(icon, window ? window->windowTitle() : QString(), text, QMessageBox::NoButton, window);
    QPushButton* accept = box->addButton(yes, QMessageBox::AcceptRole);
    if (!no.isEmpty())
        box->addButton(no, QMessageBox::RejectRole);
    box->setDefaultButton(accept);
    const QPointer<QMessageBox> alive(box);
    const bool accepted = openAndWait(box) && box->clickedButton() == accept;
    delete alive.data();
    return accepted;
}

} // namespace

PageDialogAnswer PageDialogBoxes::present(QWidget* window, const PageDialog& dialog) {
    switch (dialog.kind) {
    case PageDialog::Kind::Alert:
        ask(window, QMessageBox::Information, dialog.text, QStringLiteral("确定"));
        return {true, {}};
    case PageDialog::Kind::Confirm:
        return {ask(window, QMessageBox::Question, dialog.text, QStringLiteral("确定"), QStringLiteral("取消")), {}};
    case PageDialog::Kind::LeavePage:
        return {ask(window, QMessageBox::Warning, dialog.text, QStringLiteral("离开"), QStringLiteral("留下")), {}};
    case PageDialog::Kind::Prompt: {
        auto* input = new QInputDialog(window);
        input->setWindowTitle(window ? window->windowTitle() : QString());
        input->setLabelText(dialog.text);
        input->setTextValue(dialog.defaultValue);
        input->setOkButtonText(QStringLiteral("确定"));
        input->setCancelButtonText(QStringLiteral("取消"));
        const QPointer<QInputDialog> alive(input);
        const bool accepted = openAndWait(input) && input->result() == QDialog::Accepted;
        const QString value = accepted ? input->textValue() : QString();
        delete alive.data();
        return {accepted, value};
    }
    }
    return {};
}
