#pragma once

#include <QDialog>
#include <QScopedPointer>

class AppriseAlerts;
struct AppriseResult;

namespace Ui {
class AlertSettingsWindow;
}

// "提醒设置": where the pushes stand. It says where Apprise keeps its configuration (and which
// of those files exist), whether the apprise command is installed, and whether config.ini lets
// the pushes go; "发送测试" sends a test message through the same AppriseAlerts as the booking
// and shows what Apprise answered. Made by the booking window and shown beside it, not modal.
class AlertSettingsWindow : public QDialog {
    Q_OBJECT
public:
    explicit AlertSettingsWindow(AppriseAlerts* push, QWidget* parent = nullptr);
    ~AlertSettingsWindow() override;

    // Reads everything anew (the files may have changed since the window was last open).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sendTest();
    void showAnswer(const AppriseResult& result);

    const QScopedPointer<Ui::AlertSettingsWindow> m_ui;
    AppriseAlerts* m_push;
};
