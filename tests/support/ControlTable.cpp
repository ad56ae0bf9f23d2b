#include "support/ControlTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace ControlTable {

void addColumns() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
}

void addRow(const char* name, const char* className, const QString& text) {
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className) << text;
}

QString mismatch(const QWidget* window, const QString& name, const QString& className, const QString& text) {
    const QWidget* widget = window ? window->findChild<QWidget*>(name) : nullptr;
    if (!widget)
        return QStringLiteral("no control named %1").arg(name);
    if (!widget->inherits(className.toLatin1().constData()))
        return QStringLiteral("%1 is a %2, not a %3")
            .arg(name, QString::fromLatin1(widget->metaObject()->className()), className);
    QString shown;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        shown = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        shown = button->text();
    else if (const auto* box = qobject_cast<const QLineEdit*>(widget))
        shown = box->text();
    else if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        shown = combo->currentText();
    else
        return {};
    if (shown != text)
        return QStringLiteral("%1 shows \"%2\", not \"%3\"").arg(name, shown, text);
    return {};
}

} // namespace ControlTable
