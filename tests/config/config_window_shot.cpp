// Drives the configuration window on a real display (xvfb-run) for screenshots: the train list
// loaded, the first train chosen, "备选…" open with two further trains ticked, then the window
// with the order line and the fallback box, then the question at "保存配置" about an ID number
// with a wrong check digit. Writes <prefix>-dialog.png, <prefix>-window.png and <prefix>-check.png.
// The stations are the service's whole published list when TICKET_SHARED_DATA names its folder.
// (The station list under a box is shot from the client itself: xdotool types into it.)
//
//   xvfb-run -a -s "-screen 0 1024x768x24" config_window_shot /tmp/config

#include "channel/SiteSession.h"
#include "config/CandidateDialog.h"
#include "config/ConfigWindow.h"
#include "messages/MessageBoxPresenter.h"
#include "messages/Messages.h"
#include "messages/QtTranslations.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "sim/SimService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <iostream>

namespace {

SimTrain train(const QString& id, const QString& code, const QString& start, const QString& end) {
    SimTrain t;
    t.id = id;
    t.code = code;
    t.fromTelecode = QStringLiteral("VNP");
    t.toTelecode = QStringLiteral("AOH");
    t.startTime = start;
    t.arriveTime = end;
    t.duration = QStringLiteral("04:48");
    return t;
}

bool shoot(const QString& path) {
    QTest::qWait(600);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QtTranslations::installChinese();
    if (argc != 2) {
        std::cerr << "usage: config_window_shot <png-prefix>" << std::endl;
        return 2;
    }
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    SimService sim;
    if (!dir.isValid() || !sim.start())
        return 1;
    ProgramFolder::set(dir.path());
    QFile stations(stationPath());
    if (!stations.open(QIODevice::WriteOnly))
        return 1;
    QFile published(qEnvironmentVariable("TICKET_SHARED_DATA") + QStringLiteral("/station_name.js"));
    const QString script =
        published.open(QIODevice::ReadOnly) ? QString::fromUtf8(published.readAll()) : sim.stationListScript();
    stations.write(StationListConverter::toIni(StationListConverter::parse(script)));
    stations.close();
    IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), sim.baseUrl(), configPath());
    sim.addTrain(
        train(QStringLiteral("24000000G10B"), QStringLiteral("G1"), QStringLiteral("09:00"), QStringLiteral("13:48")));
    sim.addTrain(
        train(QStringLiteral("24000000G30B"), QStringLiteral("G3"), QStringLiteral("10:00"), QStringLiteral("14:48")));
    sim.addTrain(
        train(QStringLiteral("24000000G50B"), QStringLiteral("G5"), QStringLiteral("11:00"), QStringLiteral("15:48")));
    sim.addTrain(train(QStringLiteral("240000D3110A"), QStringLiteral("D311"), QStringLiteral("19:30"),
                       QStringLiteral("07:10")));
    const QString section = QStringLiteral("购票配置");
    IniFile::write(section, QStringLiteral("qsz"), QStringLiteral("北京南"), configPath());
    IniFile::write(section, QStringLiteral("zdz"), QStringLiteral("上海虹桥"), configPath());
    IniFile::write(section, QStringLiteral("ccrq"), QDate::currentDate().addDays(3).toString(Qt::ISODate),
                   configPath());
    IniFile::write(section, QStringLiteral("zx"), QStringLiteral("硬卧"), configPath());
    IniFile::write(section, QStringLiteral("ccr"), QStringLiteral("张三"), configPath());
    IniFile::write(section, QStringLiteral("sfz"), QStringLiteral("110101199001011237"), configPath());
    IniFile::write(section, QStringLiteral("sjh"), QStringLiteral("13800138000"), configPath());

    MessageRecorder recorder;
    SiteSession session;
    ConfigWindow window(&session);
    window.show();
    if (!QTest::qWaitFor([&window] { return window.findChild<QPushButton*>(QStringLiteral("Command2"))->isEnabled(); }))
        return 1;
    QTest::mouseClick(window.findChild<QLabel*>(QStringLiteral("Label25")), Qt::LeftButton);
    auto* cc = window.findChild<QComboBox*>(QStringLiteral("cc"));
    cc->setFocus();
    QTest::keyClick(cc, Qt::Key_Down);
    QTest::mouseClick(window.findChild<QLabel*>(QStringLiteral("bxccLink")), Qt::LeftButton);
    CandidateDialog* dialog = window.candidateDialog();
    if (!dialog)
        return 1;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("candidateList"));
    for (const int row : {1, 0}) {
        list->setCurrentRow(row);
        QTest::keyClick(list, Qt::Key_Space);
    }
    list->setCurrentRow(1);
    if (!shoot(prefix + QStringLiteral("-dialog.png")))
        return 1;
    dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    window.findChild<QCheckBox*>(QStringLiteral("bxzx"))->setChecked(true);
    if (!shoot(prefix + QStringLiteral("-window.png")))
        return 1;

    // A mistyped ID number, asked about at the save in a real message box.
    window.findChild<QLineEdit*>(QStringLiteral("sfz"))->setText(QStringLiteral("110101199001011234"));
    MessageBoxPresenter boxes;
    Messages::setPresenter(&boxes);
    bool shot = false;
    QTimer::singleShot(300, &window, [&shot, &prefix] {
        shot = shoot(prefix + QStringLiteral("-check.png"));
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QStringLiteral("返回修改"))
                    b->click();
            }
        }
    });
    window.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    Messages::setPresenter(&recorder);
    return shot ? 0 : 1;
}
