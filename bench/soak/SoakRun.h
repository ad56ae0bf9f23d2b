#pragma once

#include "ProcessFigures.h"
#include "SoakService.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class BookingWindow;
struct ExchangeReport;
class SiteChannel;
class SiteSession;

// The client's side of the soak: the booking window polls the soak's service (a process of its
// own, SoakService) with a short tick until `queries` left-ticket queries have been answered,
// while the service's schedule spoils exchanges and takes the login away. Each lost login the
// booking notices is answered as a user would: a new login through the service's own form
// (captcha and all) on the same cookie session, then loginRestored(). Then the presale opens and
// the booking must take it (the order request's token, the captcha window).
//
// It keeps, for the run and per `markEvery` queries: the longest gap between two answered
// queries (the poll paused for a lost login is not a gap), the process's figures, every failed
// exchange against the activity log's line for it, and the lost logins noticed.
struct SoakOptions {
    int queries = 10000;
    int markEvery = 1000;
    int tickMs = 50;
    int keepAliveMs = 500;
    SoakServiceOptions service;
    // Arguments that make this program run the service (SoakService) instead.
    QStringList serviceArguments;
};

class SoakRun : public QObject {
    Q_OBJECT
public:
    struct Mark {
        int queries = 0;
        qint64 elapsedMs = 0;
        qint64 longestGapMs = 0; // since the mark before
        qint64 longestOwnGapMs = 0;
        qint64 longestLoopStallMs = 0; // since the mark before
        ProcessFigures figures;
        // The most descriptors and threads seen at any answered query since the mark before
        // (one moment's count rises and falls with the connections open at that moment).
        int mostFileDescriptors = -1;
        int mostThreads = -1;
        int failed = 0; // so far
        int told = 0;
        int lostNoticed = 0;
    };

    struct Result {
        bool ran = false;  // the service started, the login went through and the poll ran to its count
        QString why;       // when it did not
        QList<Mark> marks; // the first before the poll, then every markEvery queries; the last at the end
        qint64 longestGapMs = 0;
        // The same without the time the window thread waited for a processor while ready to run
        // (a machine busy with other work makes every gap longer; that is not the client's).
        qint64 longestOwnGapMs = 0;
        // The longest time the client's event loop ran no timer (a probe every 10 ms), and how
        // much of it the window thread spent computing (the rest: blocked, or no CPU to be had).
        qint64 longestLoopStallMs = 0;
        qint64 longestLoopStallCpuMs = 0;
        int gapsOverGoal = 0;
        int queries = 0;
        int keepAlives = 0;
        int failed = 0; // exchanges (queries and keep-alives) without a usable reply
        int failedQueries = 0;
        int failedKeepAlives = 0;
        int told = 0;        // of them, told as failed by the activity log line of that exchange
        int misreported = 0; // exchanges with a usable reply told as failed
        QStringList untoldExamples;
        int lostNoticed = 0;
        int loginsRestored = 0;
        int messages = 0; // message boxes the client raised
        bool presaleOpened = false;
        bool presaleTaken = false;
        qint64 presaleTakenMs = -1; // from the presale opening to the captcha window
        // The service's account at the end (SoakSchedule::describe()).
        QMap<QString, int> service;
    };

    SoakRun(const QString& program, const SoakOptions& options);
    ~SoakRun() override;

    Result run();

private:
    bool startService();
    void readService();
    void handleServiceLine(const QByteArray& line);
    bool login();
    void relogin();
    void startLoginPost();
    void loginEnded(int state);
    void queryReported(const ExchangeReport& report);
    void keepAliveReported(const ExchangeReport& report);
    // A failed exchange told in the log line (told), or kept as an example of one that was not.
    void countTelling(bool wasTold, const QString& exchange, const ExchangeReport& report, const QString& told);
    void mark();
    void probeLoop();
    void finishPoll();
    void settle();
    void finish(const QString& why = {});
    void tell(const QByteArray& command);

    QString m_program;
    SoakOptions m_options;
    QProcess m_service;
    QString m_base;
    QStringList m_loginCodes;
    SiteSession* m_session = nullptr;
    BookingWindow* m_window = nullptr;
    SiteChannel* m_login = nullptr;
    QElapsedTimer m_clock;
    QString m_lastLine;
    qint64 m_lastQueryMs = -1; // -1: the poll is paused
    qint64 m_markGapMs = 0;
    qint64 m_markOwnGapMs = 0;
    int m_markMostFds = -1;
    int m_markMostThreads = -1;
    qint64 m_lastQueryWaitMs = 0; // the run-queue wait at the last answered query
    qint64 m_probeAtMs = -1;
    qint64 m_probeCpuNs = 0;
    qint64 m_stallSinceQueryMs = 0; // the longest loop stall since the last answered query
    qint64 m_markStallMs = 0;
    bool m_pollDone = false;
    bool m_settling = false;
    bool m_finished = false;
    bool m_reloginBusy = false;
    int m_reloginTries = 0;
    qint64 m_presaleAtMs = -1;
    qint64 m_settleSinceMs = -1;
    Result m_result;
};
