#pragma once

// The table of a window's controls: each row names a control (its objectName), the class it must
// be and the text it shows at first. The window tests give the rows; the columns and the check
// are the same for every window.

#include <QString>

class QWidget;

namespace ControlTable {

// The columns "name", "className" and "text" of the current _data() function.
void addColumns();

// A row named after the control.
void addRow(const char* name, const char* className, const QString& text);

// What is wrong with the control of that name in window against the row ("" when nothing): missing,
// of another class, or showing another text (a label's or a button's text, a box's text, a
// combo box's current entry).
QString mismatch(const QWidget* window, const QString& name, const QString& className, const QString& text);

} // namespace ControlTable

// Checks the current row of a control table against window, in a test function.
#define CHECK_CONTROL_ROW(window)                                                                                      \
    do {                                                                                                               \
        QFETCH(QString, name);                                                                                         \
        QFETCH(QString, className);                                                                                    \
        QFETCH(QString, text);                                                                                         \
        const QString wrong = ControlTable::mismatch((window), name, className, text);                                 \
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));                                                                  \
    } while (false)
