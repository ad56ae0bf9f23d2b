#include "LoginPlaceholder.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LoginPlaceholder::LoginPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("自动订票-登录"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("登录窗口尚未完成。\n订票配置已保存，可返回配置继续修改。"), this);
    text->setObjectName(QStringLiteral("placeholderText"));
    layout->addWidget(text);
    auto* back = new QPushButton(QStringLiteral("返回配置"), this);
    back->setObjectName(QStringLiteral("backToConfig"));
    layout->addWidget(back, 0, Qt::AlignRight);
    // Hides itself before emitting, so the window the receiver shows next is not joined by this
    // one.
    connect(back, &QPushButton::clicked, this, [this] {
        hide();
        emit backToConfig();
    });
    resize(320, 120);
}

// Accepts the close and only reports it; ending the program is left to the receiver of closed().
void LoginPlaceholder::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}
