#pragma once

#include <QList>
#include <QString>

class QWidget;

// The dialogs a page of the site browser asks for: its alert(), confirm() and prompt(), and the
// question before a page that asks for it is left. They are the service's own (cancelling an
// order, paying), so they are shown to the user as dialogs of the browser window and the page
// gets the user's answer. The page's script errors are no dialogs: they stay silent.
//
// The product installs a presenter that shows message boxes (PageDialogBoxes); tests install a
// PageDialogRecorder, which answers as told and keeps what was asked. Without a presenter a
// dialog is written to standard error and declined, so that nothing ever blocks unseen.
struct PageDialog {
    enum class Kind {
        Alert,     // a message, confirmed with OK
        Confirm,   // OK or cancel
        Prompt,    // a line of text, or cancel
        LeavePage, // leave the page (which may lose what was typed into it) or stay
    };
    Kind kind = Kind::Alert;
    QString text;         // the page's message; for LeavePage the window's own question
    QString defaultValue; // Prompt: the text the box starts with

    bool operator==(const PageDialog&) const = default;
};

struct PageDialogAnswer {
    bool accepted = false; // OK, or leave the page
    QString value;         // Prompt: the text given

    bool operator==(const PageDialogAnswer&) const = default;
};

class PageDialogPresenter {
public:
    virtual ~PageDialogPresenter() = default;
    // Shows the dialog over window (the browser window, or nullptr) and returns the user's answer.
    virtual PageDialogAnswer present(QWidget* window, const PageDialog& dialog) = 0;
};

namespace PageDialogs {
// Asks through the installed presenter (see above for none).
PageDialogAnswer ask(QWidget* window, const PageDialog& dialog);
// Installs the presenter (not owned) and returns the one it replaces; nullptr restores the default.
PageDialogPresenter* setPresenter(PageDialogPresenter* presenter);
// The question asked before a page that wants to be asked is left.
QString leavePageQuestion();
} // namespace PageDialogs

// Answers every dialog as told, in order, and keeps what was asked; installs itself for its
// lifetime. Once the answers given are used up, a dialog is declined.
class PageDialogRecorder : public PageDialogPresenter {
public:
    PageDialogRecorder();
    ~PageDialogRecorder() override;
    PageDialogRecorder(const PageDialogRecorder&) = delete;
    PageDialogRecorder& operator=(const PageDialogRecorder&) = delete;

    PageDialogAnswer present(QWidget* window, const PageDialog& dialog) override;

    // The answer to the next dialog not yet answered.
    void answerNext(const PageDialogAnswer& answer) { m_answers.append(answer); }
    const QList<PageDialog>& asked() const { return m_asked; }
    // The window each dialog was shown over.
    const QList<QWidget*>& shownOver() const { return m_windows; }
    void clear() {
        m_asked.clear();
        m_windows.clear();
        m_answers.clear();
    }

private:
    QList<PageDialog> m_asked;
    QList<QWidget*> m_windows;
    QList<PageDialogAnswer> m_answers;
    PageDialogPresenter* m_previous = nullptr;
};
