#include "alerts/AlertSettingsWindow.h"
#include "ui_AlertSettingsWindow.h"

#include "alerts/AlertSettings.h"
#include "alerts/AppriseAlerts.h"

#include <QDir>

namespace {

QString atHome(const QString& path) {
    const QString home = QDir::homePath();
    return path.startsWith(home + u'/') ? QStringLiteral("~") + path.mid(home.size()) : path;
}

} // namespace

AlertSettingsWindow::AlertSettingsWindow(AppriseAlerts* push, QWidget* parent)
    : QDialog(parent), m_ui(new Ui::AlertSettingsWindow), m_push(push) {
    m_ui->setupUi(this);
    connect(m_ui->sendTest, &QPushButton::clicked, this, &AlertSettingsWindow::sendTest);
    connect(m_push, &AppriseAlerts::testFinished, this, &AlertSettingsWindow::showAnswer);
}

AlertSettingsWindow::~AlertSettingsWindow() = default;

void AlertSettingsWindow::showEvent(QShowEvent* event) {
    refresh();
    QDialog::showEvent(event);
}

void AlertSettingsWindow::refresh() {
    QStringList place;
    const QString fromEnvironment = m_push->configFromEnvironment();
    if (!fromEnvironment.isEmpty())
        place << QStringLiteral("由环境变量 %1 指定（先于下面的文件）").arg(fromEnvironment);
    const QStringList found = m_push->existingConfigFiles();
    for (const QString& file : found)
        place << atHome(file);
    if (found.isEmpty())
        place << QStringLiteral("还没有。新建 %1，每行写一个服务地址").arg(AppriseAlerts::newConfigLocation());
    m_ui->configPlace->setText(place.join(u'\n'));

    const QString program = m_push->programPath();
    m_ui->appriseState->setText(program.isEmpty()
                                    ? QStringLiteral("没有安装。安装 Debian 软件包：sudo apt install apprise")
                                    : QStringLiteral("已安装：%1").arg(program));

    const QString tag = AlertSettings::pushTag();
    QString push;
    if (!AlertSettings::pushEnabled())
        push = QStringLiteral("关（config.ini 里 [提醒] 推送=0）");
    else if (tag.isEmpty())
        push = QStringLiteral("开，发给配置里的所有服务（config.ini 里 [提醒] 推送=0 可关闭）");
    else
        push = QStringLiteral("开，只发给标签为「%1」的服务（config.ini 里 [提醒] 推送标签）").arg(tag);
    m_ui->pushState->setText(push);
}

void AlertSettingsWindow::sendTest() {
    m_ui->sendTest->setEnabled(false);
    m_ui->testOutcome->setText(QStringLiteral("发送中……"));
    m_ui->testAnswer->clear();
    m_push->sendTest();
}

void AlertSettingsWindow::showAnswer(const AppriseResult& result) {
    m_ui->sendTest->setEnabled(true);
    m_ui->testOutcome->setText(result.outcome == AppriseResult::Sent ? QStringLiteral("已送出") : result.summary());
    QString answer = result.output;
    if (result.exitCode >= 0)
        answer += QStringLiteral("\n（apprise 退出码 %1）").arg(result.exitCode);
    m_ui->testAnswer->setPlainText(answer.trimmed());
}
