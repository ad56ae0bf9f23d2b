// Where the program's plugins are looked for and how a missing or broken one is told.

#include "settings/ProgramPlugins.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Plugins are looked for first in lib/ticket-client under the parent of the executable's folder,
// then beside the executable.
class TestProgramPlugins : public QObject {
    Q_OBJECT

private slots:
    void searchedInTheProgramsLayout();
    void loads_data();
    void loads();
};

// For the executable folder /opt/t/bin, the path under /opt/t/lib/ticket-client comes first, then
// /opt/t/bin itself.
void TestProgramPlugins::searchedInTheProgramsLayout() {
    QCOMPARE(ProgramPlugins::searchPaths(QStringLiteral("libx.so"), QStringLiteral("/opt/t/bin")),
             QStringList({QStringLiteral("/opt/t/lib/ticket-client/libx.so"), QStringLiteral("/opt/t/bin/libx.so")}));
}

// The rows cover each place on its own, a broken file in the first place followed by a good one in
// the second, and failure both with a broken file and with none.
void TestProgramPlugins::loads_data() {
    QTest::addColumn<QString>("inLib");  // what lies in lib/ticket-client/: "plugin", "garbage" or ""
    QTest::addColumn<QString>("beside"); // what lies beside the executable
    QTest::addColumn<bool>("loaded");
    QTest::newRow("installed layout") << "plugin"
                                      << "" << true;
    QTest::newRow("beside the executable") << ""
                                           << "plugin" << true;
    QTest::newRow("a broken one leaves the next") << "garbage"
                                                  << "plugin" << true;
    QTest::newRow("broken only") << "garbage"
                                 << "" << false;
    QTest::newRow("none") << ""
                          << "" << false;
}

void TestProgramPlugins::loads() {
    QFETCH(QString, inLib);
    QFETCH(QString, beside);
    QFETCH(bool, loaded);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString lib = root.filePath(QStringLiteral("lib/ticket-client"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(lib));
    // Each row its own file name: a plugin loaded once stays loaded under its name.
    const QString name =
        QStringLiteral("libticket_%1.so").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    // Copies the built plugin, writes a few bytes that are no loadable library, or, for an empty
    // string, places nothing; returns whether that worked.
    const auto place = [&](const QString& what, const QString& folder) {
        const QString path = QDir(folder).filePath(name);
        if (what == u"plugin")
            return QFile::copy(QStringLiteral(CHIME_PLUGIN), path);
        if (what == u"garbage") {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("\x7f"
                                                                 "ELF, not really") > 0;
        }
        return true;
    };
    QVERIFY(place(inLib, lib));
    QVERIFY(place(beside, bin));

    QString error;
    // On failure load returns null and fills error; bin stands in for the executable's folder.
    QObject* plugin = ProgramPlugins::load(name, &error, bin);
    QCOMPARE(plugin != nullptr, loaded);
    if (loaded) {
        QCOMPARE(plugin->metaObject()->className(), "ChimePlugin");
    } else if (inLib.isEmpty() && beside.isEmpty()) {
        // Only when neither place holds a file is the error this fixed text.
        QCOMPARE(error, name + QStringLiteral(" not found"));
    } else {
        // The loader's own words, naming the file.
        QVERIFY2(error.contains(name), qPrintable(error));
    }
}

QTEST_MAIN(TestProgramPlugins)
#include "test_program_plugins.moc"
