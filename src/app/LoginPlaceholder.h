#pragma once

#include <QWidget>

// Stands where the login window (Form1) will be: it says so and offers the way back to the
// configuration window. Closing it ends the program, as closing the login window will.
class LoginPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit LoginPlaceholder(QWidget* parent = nullptr);

signals:
    void backToConfig();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};
