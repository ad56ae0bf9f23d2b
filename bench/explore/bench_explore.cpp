// The explorer's long run: as many seeded booking sequences as asked, each against its own
// simulated service with the real booking window, every promise judged after every step.
//
//   bench_explore [--sequences=N] [--first-seed=S] [--steps=K] [--no-shrink]
//
// Prints the broken promises (seed, promise, the shortest sequence) as they are found, then the
// figures: sequences, steps, promises checked, and the sequences and steps per second. Exits 1
// when a promise broke.

#include "explore/ExploreRun.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!message.startsWith(QStringLiteral("This plugin does not support")))
            standard(type, context, message);
    });
    ExploreRun::Settings settings;
    settings.sequences = 1000;
    settings.maxFailures = 10;
    for (const QString& arg : app.arguments().mid(1)) {
        const auto value = [&arg] {
            return arg.section(u'=', 1).toLongLong();
        };
        if (arg.startsWith(QStringLiteral("--sequences=")))
            settings.sequences = int(value());
        else if (arg.startsWith(QStringLiteral("--first-seed=")))
            settings.firstSeed = std::uint32_t(value());
        else if (arg.startsWith(QStringLiteral("--steps=")))
            settings.steps = int(value());
        else if (arg == u"--no-shrink")
            settings.shrink = false;
        else {
            std::fprintf(stderr, "usage: bench_explore [--sequences=N] [--first-seed=S] [--steps=K] [--no-shrink]\n");
            return 2;
        }
    }
    const ExploreRun::Figures figures = ExploreRun::explore(settings, [](const QString& line) {
        std::printf("%s\n", qUtf8Printable(line));
        std::fflush(stdout);
    });
    std::printf("%s\n", qUtf8Printable(figures.summary()));
    const double seconds = double(figures.elapsedMs) / 1000.0;
    if (seconds > 0)
        std::printf("%.2f sequences/s, %.1f steps/s, %.0f promise checks/s\n", figures.sequences / seconds,
                    double(figures.steps) / seconds, double(figures.promisesChecked) / seconds);
    return figures.failures.isEmpty() ? 0 : 1;
}
