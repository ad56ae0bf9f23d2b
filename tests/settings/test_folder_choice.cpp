// Where the client keeps its files: beside the program when it can write there, in the user's
// configuration folder otherwise, with the station table made there from the installed copy.

#include "settings/FolderChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes folder read-only for this process: a read-only bind mount for root (whom permissions do
// not stop), the permission bits for anyone else. Returns how to undo it, or nullptr when it cannot.
std::function<void()> makeReadOnly(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::geteuid() == 0) {
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return nullptr;
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount(path.constData());
            return nullptr;
        }
        return [path] {
            ::umount(path.constData());
        };
    }
    ::chmod(path.constData(), 0555);
    return [path] {
        ::chmod(path.constData(), 0755);
    };
}

} // namespace

class TestFolderChoice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programFolder_data();
    void programFolder();
    void stationTable_data();
    void stationTable();
};

namespace {
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

// The usual umask, so that folders and files made with the system's default modes would be open to all.
void TestFolderChoice::initTestCase() {
    ::umask(022);
}

void TestFolderChoice::programFolder_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("executableFolderExists");
    QTest::addColumn<QString>("userFolder"); // relative to the test's folder
    QTest::addColumn<bool>("besideProgram");

    QTest::newRow("writable program folder") << false << true << "config/ticket-client" << true;
    QTest::newRow("read-only program folder") << true << true << "config/ticket-client" << false;
    QTest::newRow("read-only program folder, user folder missing several levels")
        << true << true << "home/u/.config/ticket-client" << false;
    QTest::newRow("program folder gone") << false << false << "config/ticket-client" << false;
}

void TestFolderChoice::programFolder() {
    QFETCH(bool, readOnly);
    QFETCH(bool, executableFolderExists);
    QFETCH(QString, userFolder);
    QFETCH(bool, besideProgram);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    if (executableFolderExists)
        QVERIFY(QDir().mkpath(bin));
    std::function<void()> undo;
    if (readOnly) {
        undo = makeReadOnly(bin);
        if (!undo)
            QSKIP("cannot make a read-only folder here");
    }
    const auto restore = qScopeGuard([&] {
        if (undo)
            undo();
    });
    const QString user = dir.filePath(userFolder);

    const QString chosen = FolderChoice::programFolder(bin, user);
    QCOMPARE(chosen, besideProgram ? bin : user);
    QCOMPARE(QDir(user).exists(), !besideProgram);
    // Every folder the client made on the way is the user's alone.
    if (!besideProgram) {
        for (QString folder = user; folder != dir.path(); folder = QFileInfo(folder).path())
            QCOMPARE(modeOf(folder), 0700);
    }
    // The folder chosen takes the client's files.
    QFile config(QDir(chosen).filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
}

void TestFolderChoice::stationTable_data() {
    QTest::addColumn<bool>("installedCopy");
    QTest::addColumn<bool>("tableThere");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("made from the installed copy") << true << false << QByteArray("[车站]\r\nshipped");
    QTest::newRow("a table already there is kept") << true << true << QByteArray("own table");
    QTest::newRow("no installed copy") << false << false << QByteArray();
}

void TestFolderChoice::stationTable() {
    QFETCH(bool, installedCopy);
    QFETCH(bool, tableThere);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("usr/bin"));
    const QString share = dir.filePath(QStringLiteral("usr/share/ticket-client"));
    const QString user = dir.filePath(QStringLiteral("user"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(share) && QDir().mkpath(user));
    if (installedCopy) {
        QFile copy(share + QStringLiteral("/station_name.ini"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(QByteArray("[车站]\r\nshipped"));
    }
    const QString table = user + QStringLiteral("/station_name.ini");
    if (tableThere) {
        QFile own(table);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("own table");
    }
    const bool provided = FolderChoice::provideStationTable(user, FolderChoice::installedStationTable(bin));
    QCOMPARE(provided, !expected.isEmpty());
    QFile result(table);
    QCOMPARE(result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray(), expected);
    // The copy made is the user's alone; a table that was there is left as it was.
    if (installedCopy && !tableThere)
        QCOMPARE(modeOf(table), 0600);
    else if (tableThere)
        QCOMPARE(modeOf(table), 0644);
}

QTEST_GUILESS_MAIN(TestFolderChoice)
#include "test_folder_choice.moc"
