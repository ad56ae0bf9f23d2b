#pragma once

#include "config/CandidateDialog.h"
#include "config/TrainList.h"
#include "json/JsonValue.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QScopedPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QTimer;
class QUrl;
class SiteChannel;
class SiteSession;
class StationCompleter;

namespace Ui {
class ConfigWindow;
}

// What a test may change about the configuration window; the product takes the defaults.
struct ConfigWindowOptions {
    // The warm-up request at start gives up after this long, without a word,
    int warmUpTimeoutMs = 60000;
    // or after this long while nothing at all has come back (no connection, no answer from the proxy).
    int warmUpSilenceMs = 10000;
    // The train-list channel's time-out per request.
    int trainListTimeoutMs = 60000;
    // Today's date, for the calendar and the train list's query date; the system date when empty.
    std::function<QDate()> today;
    // Opens an address in the user's web browser, true when that worked; QDesktopServices::openUrl when empty.
    std::function<bool(const QUrl&)> openUrl;
};

// Form3, the startup window: the trip is entered, checked and saved here, and the train list
// of the route is loaded and one train chosen (into SelectedTrain). "备选…" beside "载入" opens a
// small window (CandidateDialog) in which further candidate trains of the loaded list are checked
// and put in order; the line under the train row shows the whole order, and the save stores them
// under "bxcc". "硬卧无票时订硬座" (bxzx) is stored under "bxzx". Both keys are written only once
// used, so that a trip without them leaves config.ini as it always was. Typing in a station box
// offers the stations by name, pinyin, initials or telecode (StationCompleter); the save asks
// about details that look mistyped (TripChecks) after the empty-field checks.
//
// Construction is the window's load: the controls are filled from config.ini and the one-shot
// Timer1 is switched on; its tick starts the warm-up request through the session (it runs beside
// the window, SiteSession::warmUp()) and restores the stored train, after which "前去订票"
// (Command2) is enabled. ProgramFolder must be set first.
// "前去订票" saves, hides the window and emits proceedToLogin(); closing the window emits closed(),
// on which the application ends.
class ConfigWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConfigWindow(SiteSession* session, ConfigWindowOptions options = {}, QWidget* parent = nullptr);
    ~ConfigWindow() override;

    // Validates the seven fields in order and shows the first complaint.
    bool check();
    // check(), then the doubtful details (TripChecks: each one asked about, to go back and fix it
    // or keep it as typed), then writes the nine trip keys. A failed write has shown its own message
    // and does not change the result.
    bool save();
    // The list of stations under the station boxes.
    StationCompleter* stationCompleter() const { return m_stations; }

    // The trains of the last load that yielded a list; the entries of cc stand for its elements.
    const TrainList& trainList() const { return m_trainList; }
    // True while a train-list load waits for its reply.
    bool isLoadingTrains() const { return m_ccLoading; }
    // The further candidate trains, in order, as "保存配置" will store them under "bxcc".
    QList<JsonValue> furtherCandidates() const { return m_candidates; }
    // The "备选…" window while it is open, else nullptr.
    CandidateDialog* candidateDialog() const {
        return m_candidateDialog && m_candidateDialog->isVisible() ? m_candidateDialog.data() : nullptr;
    }

signals:
    // The trip is saved and the window hidden: the login window takes over.
    void proceedToLogin();
    // The user closed the window: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadConfig();
    void tickTimer1();
    void init();
    void initCC();

    void clickLabel25();
    void loadCC();
    void initComBox(const QString& text);
    void chooseTrain(int position);

    void openCandidates();
    void takeCandidates();
    void showCandidates();

    bool keepDoubtfulDetails();
    void saveClicked();
    void proceedClicked();
    void openHomeClicked();

    void stationBoxLeft(QLineEdit* box);
    void runPendingStationChecks();
    void checkStation(QLineEdit* box);

    void openCalendar();
    void takeCalendarDate(const QDate& date);

    QDate today() const;

    const QScopedPointer<Ui::ConfigWindow> m_ui;
    SiteSession* m_session;
    ConfigWindowOptions m_options;
    QTimer* m_timer1;
    SiteChannel* m_ccinet;
    TrainList m_trainList;
    bool m_ccLoading = false;
    bool m_stationCheckRunning = false;
    // Station boxes left whose check has not run yet, in the order they were left.
    QList<QPointer<QLineEdit>> m_pendingStationChecks;
    bool m_shownBefore = false;
    // The further candidate trains (after SelectedTrain), restored from "bxcc" or chosen in the dialog.
    QList<JsonValue> m_candidates;
    QPointer<CandidateDialog> m_candidateDialog;
    StationCompleter* m_stations;
    // The last save stopped because the user went back to fix a detail (no "配置有问题！" then).
    bool m_backToFix = false;
};
