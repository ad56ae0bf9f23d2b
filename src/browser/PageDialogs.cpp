/*
 * Routes page dialogs to one process-wide presenter held in g_presenter, and declines them with a
 * note on stderr when none is set. setPresenter swaps the slot and returns the old one.
 * PageDialogRecorder uses this to install itself on construction and restore the previous
 * presenter on destruction, so nested recorders unwind in reverse order.
 */
#include "browser/PageDialogs.h"

#include <QTextStream>

namespace {
PageDialogPresenter* g_presenter = nullptr;

const char* kindName(PageDialog::Kind kind) {
    switch (kind) {
    case PageDialog::Kind::Alert:
        return "alert";
    case PageDialog::Kind::Confirm:
        return "confirm";
    case PageDialog::Kind::Prompt:
        return "prompt";
    case PageDialog::Kind::LeavePage:
        return "leave page";
    }
    return "dialog";
}
} // namespace

namespace PageDialogs {

PageDialogAnswer ask(QWidget* window, const PageDialog& dialog) {
    if (g_presenter)
        return g_presenter->present(window, dialog);
    QTextStream err(stderr);
    err << "page " << kindName(dialog.kind) << " (declined, nobody to ask): " << dialog.text << Qt::endl;
    return {};
}

PageDialogPresenter* setPresenter(PageDialogPresenter* presenter) {
    PageDialogPresenter* previous = g_presenter;
    g_presenter = presenter;
    return previous;
}

QString leavePageQuestion() {
    return QStringLiteral("要离开此页吗？您在此页上所做的更改可能不会保存。");
}

} // namespace PageDialogs

PageDialogRecorder::PageDialogRecorder() : m_previous(PageDialogs::setPresenter(this)) {}

PageDialogRecorder::~PageDialogRecorder() {
    PageDialogs::setPresenter(m_previous);
}

PageDialogAnswer PageDialogRecorder::present(QWidget* window, const PageDialog& dialog) {
    m_asked.append(dialog);
    m_windows.append(window);
    // Answers are used in queue order; once they run out, each dialog gets a default-built answer.
    if (m_answers.isEmpty())
        return {};
    return m_answers.takeFirst();
}
