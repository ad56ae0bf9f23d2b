/*
 * Routes every message through one process-wide presenter pointer, and writes a line to standard
 * error when none is installed. MessageRecorder installs itself when it is constructed and puts
 * the previous presenter back when it is destroyed, so recorders nest when they are destroyed in
 * reverse order.
 */
#include "messages/Messages.h"

#include <QTextStream>

namespace {
MessagePresenter* g_presenter = nullptr;
}

namespace Messages {

void show(const QString& text, const QString& title, MessageIcon icon) {
    const Message message{text, title, icon, {}};
    if (g_presenter) {
        g_presenter->present(message);
        return;
    }
    QTextStream err(stderr);
    err << (title.isEmpty() ? applicationTitle() : title) << ": " << text << Qt::endl;
}

int ask(const QString& text, const QStringList& answers, const QString& title, MessageIcon icon) {
    const Message message{text, title, icon, answers};
    if (g_presenter)
        return g_presenter->ask(message);
    QTextStream err(stderr);
    // The line ends with the first answer, which is the one returned.
    err << (title.isEmpty() ? applicationTitle() : title) << ": " << text << " [" << answers.join(u'/') << "] "
        << answers.value(0) << Qt::endl;
    return 0;
}

MessagePresenter* setPresenter(MessagePresenter* presenter) {
    MessagePresenter* previous = g_presenter;
    // The presenter is replaced without being deleted; the caller keeps ownership of both the old
    // and the new one.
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

int MessageRecorder::ask(const Message& message) {
    m_messages.append(message);
    // Preset answers are used up in order; once none are left, every question gets 0.
    return m_answers.isEmpty() ? 0 : m_answers.takeFirst();
}

QStringList MessageRecorder::texts() const {
    QStringList result;
    for (const Message& m : m_messages)
        result.append(m.text);
    return result;
}
