#include "Messages.h"

#include <QTextStream>

namespace {
MessagePresenter* g_presenter = nullptr;
}

namespace Messages {

void show(const QString& text, const QString& title, MessageIcon icon) {
    const Message message{text, title, icon};
    if (g_presenter) {
        g_presenter->present(message);
        return;
    }
    QTextStream err(stderr);
    err << (title.isEmpty() ? applicationTitle() : title) << ": " << text << Qt::endl;
}

MessagePresenter* setPresenter(MessagePresenter* presenter) {
    MessagePresenter* previous = g_presenter;
    g_presenter = presenter;
    return previous;
}

QString applicationTitle() {
    return QStringLiteral("自动订票");
}

} // namespace Messages

MessageRecorder::MessageRecorder() : m_previous(Messages::setPresenter(this)) {}

MessageRecorder::~MessageRecorder() {
    Messages::setPresenter(m_previous);
}

void MessageRecorder::present(const Message& message) {
    m_messages.append(message);
}

QStringList MessageRecorder::texts() const {
    QStringList result;
    for (const Message& m : m_messages)
        result.append(m.text);
    return result;
}
