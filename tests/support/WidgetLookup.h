#pragma once

// Finding a window's controls by the objectName they carry, for the window tests.

#include <QComboBox>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The control of that kind and name in window, or nullptr (also when there is no window).
template <class T> T* control(QWidget* window, const char* name) {
    return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}
inline QLineEdit* box(QWidget* w, const char* name) {
    return control<QLineEdit>(w, name);
}
inline QComboBox* combo(QWidget* w, const char* name) {
    return control<QComboBox>(w, name);
}
inline QPushButton* button(QWidget* w, const char* name) {
    return control<QPushButton>(w, name);
}
inline QLabel* label(QWidget* w, const char* name) {
    return control<QLabel>(w, name);
}
