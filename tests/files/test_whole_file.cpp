// Every file the client writes is replaced whole or left exactly as it was: WholeFile itself, the
// settings written through writeSetting, and the station table written by make_station_table,
// down to a disk with no room left.

#include "files/WholeFile.h"
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "settings/TripSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 kPage = 4096;

QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A text the user can act on: the system's word for the failure, not a placeholder and not the
// name of a temporary file.
bool isPlain(const QString& error) {
    return !error.isEmpty() && error != QLatin1String("Unknown error") && !error.contains(QLatin1String("XXXXXX")) &&
           !error.contains(QLatin1String("QSaveFile")) && !error.contains(QLatin1String("QTemporaryFile"));
}

// A 64 KiB tmpfs mounted on a folder of its own for the life of the object; needs root.
class SmallDisk {
public:
    SmallDisk() {
        if (::geteuid() != 0) {
            m_whyNot = QStringLiteral("mounting a 64 KiB tmpfs needs root; this test runs as user %1").arg(::geteuid());
            return;
        }
        if (!m_parent.isValid() || !QDir(m_parent.path()).mkdir(QStringLiteral("disk"))) {
            m_whyNot = QStringLiteral("no temporary folder for the mount point");
            return;
        }
        m_path = m_parent.filePath(QStringLiteral("disk"));
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,mode=0755") != 0) {
            m_whyNot = QStringLiteral("cannot mount a tmpfs on %1: %2")
                           .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_path; }
    QString file(const QString& name) const { return m_path + u'/' + name; }

    qint64 freeBytes() const {
        struct statvfs s {};
        if (::statvfs(QFile::encodeName(m_path).constData(), &s) != 0)
            return -1;
        return qint64(s.f_bavail) * qint64(s.f_frsize);
    }

    // Fills the disk with the file "filler" until nothing more fits, then gives back the given
    // number of pages. True when exactly that much room is left.
    bool fillLeaving(qint64 pages) {
        const int fd =
            ::open(QFile::encodeName(file(QStringLiteral("filler"))).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const QByteArray chunk(int(kPage), 'f');
        qint64 size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
            if (n <= 0)
                break;
            size += n;
        }
        const bool ok = errno == ENOSPC && ::ftruncate(fd, size - pages * kPage) == 0;
        ::close(fd);
        return ok && freeBytes() == pages * kPage;
    }

private:
    QTemporaryDir m_parent;
    QString m_path;
    QString m_whyNot;
    bool m_mounted = false;
};

// A station list of count stations in the service's published form.
QString stationScript(int count) {
    QList<StationListConverter::Station> stations;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("测试站%1").arg(i);
        stations.append({name, QStringLiteral("cs%1|%2|T%1|ceshizhan%1|csz|%1").arg(i).arg(name)});
    }
    return StationListConverter::toScript(stations);
}

} // namespace

class TestWholeFile : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ProgramFolder::reset(); }

    void initTestCase();
    void writesNewAndReplaces();
    void writeTextLine();
    void modes_data();
    void modes();
    void refusedPaths_data();
    void refusedPaths();
    void fullDisk_data();
    void fullDisk();
};

// The usual umask, so that a file made with the system's default mode would be readable by all.
void TestWholeFile::initTestCase() {
    ::umask(022);
}

void TestWholeFile::writesNewAndReplaces() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data1.txt"));
    QString error = QStringLiteral("untouched");
    QVERIFY(WholeFile::write(path, "first", &error));
    QCOMPARE(readBytes(path), QByteArray("first"));
    QVERIFY(WholeFile::write(path, QByteArray(70000, 'x'), &error));
    QCOMPARE(readBytes(path), QByteArray(70000, 'x'));
    QVERIFY(WholeFile::write(path, QByteArray(), &error));
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("data1.txt")}); // no temporary file left
}

void TestWholeFile::writeTextLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("login.txt"));
    QVERIFY(WholeFile::writeTextLine(path, QStringLiteral("登录成功 ok")));
    QCOMPARE(readBytes(path), gbk(QStringLiteral("登录成功 ok")) + "\r\n");
}

// What the file is made or replaced with: the user's alone, or stricter when it already was.
void TestWholeFile::modes_data() {
    QTest::addColumn<int>("before"); // -1: no file yet
    QTest::addColumn<int>("after");
    QTest::newRow("new file") << -1 << 0600;
    QTest::newRow("readable by all") << 0644 << 0600;
    QTest::newRow("everyone may write") << 0666 << 0600;
    QTest::newRow("group may read") << 0640 << 0600;
    QTest::newRow("already private") << 0600 << 0600;
    QTest::newRow("read-only for the owner") << 0400 << 0400;
}

void TestWholeFile::modes() {
    QFETCH(int, before);
    QFETCH(int, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    if (before >= 0) {
        QVERIFY(writeBytes(path, "old"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
    }
    QVERIFY(WholeFile::write(path, "new"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), after);
    QCOMPARE(readBytes(path), QByteArray("new"));
    // The settings and the reply files go the same way.
    QVERIFY(IniFile::write(QStringLiteral("购票配置"), QStringLiteral("ccr"), QStringLiteral("张三"),
                           dir.filePath(QStringLiteral("other.ini"))));
    QVERIFY(WholeFile::writeTextLine(dir.filePath(QStringLiteral("login.txt")), QStringLiteral("页面")));
    for (const char* name : {"other.ini", "login.txt"}) {
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(QLatin1String(name))).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);
    }
}

void TestWholeFile::refusedPaths_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError"); // empty: any plain text
    QTest::newRow("name taken by a folder") << "folder" << QString();
    QTest::newRow("missing folder") << "missing" << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("folder is a file") << "file" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
}

void TestWholeFile::refusedPaths() {
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path;
    if (kind == QLatin1String("folder")) {
        path = dir.filePath(QStringLiteral("config.ini"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config.ini/inside")));
    } else if (kind == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("no/such/folder/config.ini"));
    } else {
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("plain")), "p"));
        path = dir.filePath(QStringLiteral("plain/config.ini"));
    }
    const QStringList before = entries(dir.path());
    QString error;
    QVERIFY(!WholeFile::write(path, "new", &error));
    QVERIFY2(isPlain(error), qPrintable(error));
    if (!expectedError.isEmpty())
        QCOMPARE(error, expectedError);
    QCOMPARE(entries(dir.path()), before);
    if (kind == QLatin1String("folder"))
        QCOMPARE(entries(path), QStringList{QStringLiteral("inside")});
    if (kind == QLatin1String("file"))
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("plain"))), QByteArray("p"));
    QVERIFY(!WholeFile::write(path, "new")); // the error text is optional
}

// On a 64 KiB disk: the old file is there, the disk is filled, then the file is written anew.
// "pages" is the room left before the write; the new file takes more pages than the old one.
void TestWholeFile::fullDisk_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("fits");
    for (const char* writer : {"WholeFile", "writeSetting", "make_station_table"}) {
        // Nothing left at all: even a small file cannot be written.
        QTest::addRow("%s, disk full", writer) << QString::fromLatin1(writer) << 0 << false;
        // Room for the old file (two pages) but not for the new one (three).
        QTest::addRow("%s, nearly full", writer) << QString::fromLatin1(writer) << 2 << false;
        QTest::addRow("%s, fits", writer) << QString::fromLatin1(writer) << 4 << true;
    }
}

void TestWholeFile::fullDisk() {
    QFETCH(QString, writer);
    QFETCH(int, pages);
    QFETCH(bool, fits);
    SmallDisk disk;
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small disk to fill: ") + disk.whyNot()));

    QTemporaryDir outside; // inputs that must not take room on the small disk
    QVERIFY(outside.isValid());
    QByteArray oldBytes;
    QByteArray newBytes;
    QString path;
    if (writer == QLatin1String("writeSetting")) {
        ProgramFolder::set(disk.path());
        path = configPath();
        const QByteArray head = gbk(QStringLiteral("[购票配置]\r\nqsz=北京南\r\n"));
        oldBytes = head + "cc=" + QByteArray(5000, 'o') + "\r\nwz=1\r\n";
        newBytes = head + "cc=" + QByteArray(9000, 'n') + "\r\nwz=1\r\n";
    } else if (writer == QLatin1String("make_station_table")) {
        path = disk.file(QStringLiteral("station_name.ini"));
        oldBytes = StationListConverter::toIni(StationListConverter::parse(stationScript(120)));
        const QString script = stationScript(220);
        newBytes = StationListConverter::toIni(StationListConverter::parse(script));
        QFile list(outside.filePath(QStringLiteral("station_name.js")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(script.toUtf8());
    } else {
        path = disk.file(QStringLiteral("data1.txt"));
        oldBytes = QByteArray(5000, 'o');
        newBytes = QByteArray(9000, 'n');
    }
    QVERIFY((oldBytes.size() + kPage - 1) / kPage == 2);
    QVERIFY((newBytes.size() + kPage - 1) / kPage == 3);
    QVERIFY(writeBytes(path, oldBytes));
    QVERIFY(disk.fillLeaving(pages));
    const QStringList before = entries(disk.path());

    bool written = false;
    if (writer == QLatin1String("writeSetting")) {
        MessageRecorder recorder;
        writeSetting(QStringLiteral("cc"), QString(9000, u'n'));
        written = recorder.messages().isEmpty();
        if (!written) {
            QCOMPARE(recorder.texts(), QStringList{QStringLiteral("写cc出错!")});
            QCOMPARE(recorder.messages().first().title, QString()); // the application's title
        }
    } else if (writer == QLatin1String("make_station_table")) {
        QProcess tool;
        tool.start(QStringLiteral(MAKE_STATION_TABLE_PATH),
                   {outside.filePath(QStringLiteral("station_name.js")), path});
        QVERIFY(tool.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
        written = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        if (!written) {
            QCOMPARE(tool.exitCode(), 1);
            QCOMPARE(err.trimmed(), QStringLiteral("cannot write ") + path + QStringLiteral(": ") +
                                        QString::fromLocal8Bit(std::strerror(ENOSPC)));
        }
    } else {
        QString error;
        written = WholeFile::write(path, newBytes, &error);
        if (!written)
            QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    }

    QCOMPARE(written, fits);
    QCOMPARE(readBytes(path), fits ? newBytes : oldBytes);
    QCOMPARE(entries(disk.path()), before); // no temporary file left behind
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "test_whole_file.moc"
