#pragma once

#include <QList>
#include <QString>

// The one way the client shows a message: a text, a title and an icon, confirmed with OK.
// The product installs a presenter that opens a modal QMessageBox; tests install a
// MessageRecorder so that nothing blocks and every message can be read back in order.
// Code anywhere (even the Core-only libraries) calls Messages::show().
enum class MessageIcon { None, Information, Warning, Critical };

struct Message {
    QString text;
    QString title; // empty: the application's title
    MessageIcon icon = MessageIcon::None;

    bool operator==(const Message&) const = default;
};

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Shows the message and returns once the user has confirmed it.
    virtual void present(const Message& message) = 0;
};

namespace Messages {
// Shows a message through the installed presenter. Without one, the message is
// written to standard error, so that tools and tests without a window never block.
void show(const QString& text, const QString& title = {}, MessageIcon icon = MessageIcon::None);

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

    const QList<Message>& messages() const { return m_messages; }
    QStringList texts() const;
    void clear() { m_messages.clear(); }

private:
    QList<Message> m_messages;
    MessagePresenter* m_previous = nullptr;
};
