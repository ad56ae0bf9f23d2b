#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The one way the client shows a message: a text, a title and an icon, confirmed with OK, or
// (Messages::ask()) answered with one of a few buttons of its own.
// The product installs a presenter that opens a modal QMessageBox; tests install a
// MessageRecorder so that nothing blocks and every message can be read back in order.
// Code anywhere (even the Core-only libraries) calls Messages::show() or Messages::ask().
enum class MessageIcon { None, Information, Warning, Critical, Question };

struct Message {
    QString text;
    QString title; // empty: the application's title
    MessageIcon icon = MessageIcon::None;
    // The buttons of a question, the first one the default (Enter, Escape); empty: OK alone.
    QStringList answers;

    bool operator==(const Message&) const = default;
};

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Shows the message and returns once the user has confirmed it.
    virtual void present(const Message& message) = 0;
    // Shows a question (message.answers) and returns the position of the answer chosen. A
    // presenter that knows no questions shows it as a message, which counts as the first answer.
    virtual int ask(const Message& message) {
        present(message);
        return 0;
    }
};

namespace Messages {
// Shows a message through the installed presenter. Without one, the message is
// written to standard error, so that tools and tests without a window never block.
void show(const QString& text, const QString& title = {}, MessageIcon icon = MessageIcon::None);

// Asks a question through the installed presenter: the position in answers of the one chosen.
// Without a presenter the question goes to standard error and the first answer counts.
int ask(const QString& text, const QStringList& answers, const QString& title = {},
        MessageIcon icon = MessageIcon::Question);

// Installs the presenter (not owned) and returns the one it replaces; nullptr restores the default.
MessagePresenter* setPresenter(MessagePresenter* presenter);

// The title used for messages that name none.
QString applicationTitle();
} // namespace Messages

// Records every message instead of showing it; installs itself for its lifetime.
class MessageRecorder : public MessagePresenter {
public:
    MessageRecorder();
    ~MessageRecorder() override;
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void present(const Message& message) override;
    // Records the question and gives the next of the answers set, the first answer when none is left.
    int ask(const Message& message) override;
    // The positions of the answers the next questions get, in order.
    void setAnswers(const QList<int>& answers) { m_answers = answers; }

    const QList<Message>& messages() const { return m_messages; }
    QStringList texts() const;
    void clear() { m_messages.clear(); }

private:
    QList<Message> m_messages;
    QList<int> m_answers;
    MessagePresenter* m_previous = nullptr;
};
