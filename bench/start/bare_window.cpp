// The yardsticks of the start benchmark: a bare Qt Widgets window of the configuration window's
// size, nothing else; and with --text the same window with a bold heading and a few lines of
// Chinese text in the client's own font ("宋体", 9 points), which is what any window of the
// client costs before its own controls (the font set-up and the CJK faces).

#include "messages/SongFont.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(420, 530);
    if (argc > 1 && QByteArray(argv[1]) == "--text") {
        substituteSongFont();
        window.setFont(QFont(QStringLiteral("宋体"), 9));
        auto* layout = new QVBoxLayout(&window);
        auto* heading = new QLabel(QStringLiteral("购票配置"));
        QFont bold(QStringLiteral("宋体"), 10);
        bold.setBold(true);
        heading->setFont(bold);
        layout->addWidget(heading);
        for (const char* line :
             {"出发站 到达站 乘车日期", "车次 席别 乘车人", "身份证号 手机号码", "保存 登录 去官网订票"})
            layout->addWidget(new QLabel(QString::fromUtf8(line)));
        layout->addStretch();
    }
    window.show();
    return QApplication::exec();
}
