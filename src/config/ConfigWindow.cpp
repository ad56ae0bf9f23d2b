#include "config/ConfigWindow.h"
#include "ui_ConfigWindow.h"

#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "config/CandidateDialog.h"
#include "config/CandidateTrains.h"
#include "config/RideDate.h"
#include "config/SelectedTrain.h"
#include "config/StationCompleter.h"
#include "config/TripChecks.h"
#include "messages/Messages.h"
#include "messages/SongFont.h"
#include "settings/ProgramFolder.h"
#include "settings/ServiceSettings.h"
#include "settings/StationTable.h"
#include "settings/TripSettings.h"
#include "json/JsonValue.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

const QString kWarmUpAddress = QStringLiteral("/otsweb/passCodeAction.do?rand=lrand&0.8546229439198434");

} // namespace

ConfigWindow::ConfigWindow(SiteSession* session, ConfigWindowOptions options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::ConfigWindow), m_session(session), m_options(std::move(options)),
      m_timer1(new QTimer(this)),
      m_ccinet(new SiteChannel(session, m_options.trainListTimeoutMs, TrainList::kReplyLimit, this)),
      m_stations(new StationCompleter([] { return stationPath(); }, this)) {
    substituteSongFont();
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Designer keeps whole points only; the notice is 10.5 pt.
    QFont notice = m_ui->noticeLabel->font();
    notice.setPointSizeF(10.5);
    m_ui->noticeLabel->setFont(notice);

    m_ui->rq->hide();
    // Clicks on the calendar's own free areas must not reach the window, whose background click closes it.
    m_ui->rq->setAttribute(Qt::WA_NoMousePropagation);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(1);
    m_ccinet->setObjectName(QStringLiteral("ccinet"));

    m_ui->qsz->installEventFilter(this);
    m_ui->zdz->installEventFilter(this);
    m_ui->ccrq->installEventFilter(this);
    m_ui->Label25->installEventFilter(this);
    m_ui->bxccLink->installEventFilter(this);
    m_ui->bxcc->hide();
    m_stations->attach(m_ui->qsz);
    m_stations->attach(m_ui->zdz);

    connect(m_timer1, &QTimer::timeout, this, &ConfigWindow::tickTimer1);
    connect(m_ui->Command1, &QPushButton::clicked, this, &ConfigWindow::saveClicked);
    connect(m_ui->Command2, &QPushButton::clicked, this, &ConfigWindow::proceedClicked);
    connect(m_ui->Command3, &QPushButton::clicked, this, &ConfigWindow::openHomeClicked);
    connect(m_ui->cc, &QComboBox::activated, this, &ConfigWindow::chooseTrain);
    connect(m_ui->rq, &QCalendarWidget::clicked, this, &ConfigWindow::takeCalendarDate);
    connect(m_ui->rq, &QCalendarWidget::activated, this, &ConfigWindow::takeCalendarDate);

    // The window's load. The settings paths follow ProgramFolder, which main (or a test) fixes
    // before the window is made; bringing the window to the front waits for its first showing.
    m_timer1->start();
    m_ui->serviceLine->setText(m_ui->serviceLine->text() + serviceHomeUrl());
    loadConfig();
    m_ccLoading = false;
}

ConfigWindow::~ConfigWindow() = default;

QDate ConfigWindow::today() const {
    return m_options.today ? m_options.today() : QDate::currentDate();
}

// Fills every control that the settings can fill. A stored seat class that is not one of the
// entries leaves none chosen, a stored "wz" that is no number leaves the box ticked; neither
// keeps the later controls from being filled.
void ConfigWindow::loadConfig() {
    m_ui->qsz->setText(readSetting(QStringLiteral("qsz")));
    m_ui->zdz->setText(readSetting(QStringLiteral("zdz")));
    m_ui->ccrq->setText(readSetting(QStringLiteral("ccrq")));
    m_ui->zx->setCurrentIndex(
        m_ui->zx->findText(readSetting(QStringLiteral("zx")), Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_ui->ccr->setText(readSetting(QStringLiteral("ccr")));
    m_ui->sfz->setText(readSetting(QStringLiteral("sfz")));
    m_ui->sjh->setText(readSetting(QStringLiteral("sjh")));
    bool isNumber = false;
    const double wz = readSetting(QStringLiteral("wz")).toDouble(&isNumber);
    if (isNumber)
        m_ui->wz->setChecked(wz == 1.0);
    m_ui->bxzx->setChecked(readSetting(QStringLiteral("bxzx")) == u"1");
}

void ConfigWindow::tickTimer1() {
    m_timer1->stop();
    init();
    initCC();
    // The window is up: the station list is read now, not at the first keystroke in a station box.
    m_stations->preload();
}

// The warm-up: a GET through the shared session, which opens the cookie session every later
// request carries. It runs beside the window, which takes input and goes on to the login
// meanwhile; what must carry its session waits for it (the train list here, the login's captcha).
// The reply is not read and a failure passes without a word.
void ConfigWindow::init() {
    if (!m_session)
        return;
    m_session->warmUp(serviceDynamicBase() + kWarmUpAddress, m_options.warmUpTimeoutMs, m_options.warmUpSilenceMs);
}

// Restores the stored train as the only, chosen entry of the still disabled train box.
void ConfigWindow::initCC() {
    const QString stored = readSetting(QStringLiteral("cc"));
    m_ui->cc->clear();
    if (!stored.isEmpty()) {
        const JsonValue train = parseJson(stored);
        SelectedTrain::set(train);
        if (const std::optional<QString> entry = TrainList::restoredEntry(train)) {
            m_ui->cc->addItem(*entry);
            m_ui->cc->setCurrentIndex(0);
        }
    }
    m_candidates = CandidateTrains::further();
    const JsonValue chosen = SelectedTrain::get();
    m_candidates.removeIf([&chosen](const JsonValue& c) { return CandidateTrains::sameTrain(c, chosen); });
    showCandidates();
    m_ui->Command2->setEnabled(true);
}

void ConfigWindow::clickLabel25() {
    if (m_ccLoading)
        return; // a load already waits for its reply
    m_ccLoading = true;
    loadCC();
}

void ConfigWindow::loadCC() {
    QPointer<ConfigWindow> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_ccLoading = false;
    });
    const QString from = m_ui->qsz->text();
    const QString to = m_ui->zdz->text();
    const QString rideDate = m_ui->ccrq->text();
    if (from.isEmpty() || to.isEmpty() || rideDate.isEmpty())
        return;
    const QString body =
        TrainList::requestBody(TrainList::queryDate(rideDate, today()), stationCode(from), stationCode(to));
    if (m_session)
        m_session->waitForWarmUp(); // the list is asked in the session the warm-up opens
    if (!self)
        return;
    m_ccinet->post(serviceDynamicBase() + TrainList::kAddress, body);
    m_ccinet->waitIdle();
    if (!self)
        return; // the window went away while the reply was awaited
    initComBox(m_ccinet->readChunk(TrainList::kReplyLimit));
    m_ui->cc->setEnabled(true);
}

void ConfigWindow::initComBox(const QString& text) {
    m_trainList.takeReply(text);
    m_ui->cc->clear();
    m_ui->cc->addItems(m_trainList.entries());
    m_ui->cc->setCurrentIndex(-1);
    showCandidates(); // the further candidates that the new list does not hold are marked
}

void ConfigWindow::chooseTrain(int position) {
    if (!m_ui->cc->isEnabled())
        return;
    const JsonValue train = m_trainList.element(position);
    // An entry that stands for no train object chooses no train.
    SelectedTrain::set(train.isObject() ? train : JsonValue());
    // The chosen train is the first candidate; it is no further one as well.
    m_candidates.removeIf([&train](const JsonValue& c) { return CandidateTrains::sameTrain(c, train); });
    showCandidates();
}

// "备选…": the loaded trains but the chosen one, in a small window of its own.
void ConfigWindow::openCandidates() {
    if (m_candidateDialog && m_candidateDialog->isVisible()) {
        m_candidateDialog->raise();
        m_candidateDialog->activateWindow();
        return;
    }
    const JsonValue chosen = SelectedTrain::get();
    QList<JsonValue> trains;
    const JsonValue list = m_trainList.list();
    for (int i = 1; i <= list.Count(); ++i) {
        const JsonValue train = list.Item(i);
        if (train.isObject() && !CandidateTrains::sameTrain(train, chosen))
            trains.append(train);
    }
    if (trains.isEmpty()) {
        Messages::show(QStringLiteral("请先点“载入”载入车次，再选备选车次"));
        return;
    }
    m_candidateDialog = new CandidateDialog(trains, m_candidates, this);
    m_candidateDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_candidateDialog->setWindowModality(Qt::WindowModal);
    connect(m_candidateDialog, &QDialog::accepted, this, &ConfigWindow::takeCandidates);
    m_candidateDialog->open();
}

void ConfigWindow::takeCandidates() {
    if (m_candidateDialog)
        m_candidates = m_candidateDialog->chosen();
    showCandidates();
}

// One line under the train row, the whole order: the chosen train, then the further ones.
void ConfigWindow::showCandidates() {
    if (m_candidates.isEmpty()) {
        m_ui->bxcc->hide();
        m_ui->bxcc->clear();
        return;
    }
    QStringList codes;
    if (SelectedTrain::get().isObject())
        codes.append(CandidateTrains::code(SelectedTrain::get()));
    // Once a list is loaded, a further candidate that it does not hold is marked, never dropped.
    const JsonValue loaded = m_trainList.list();
    for (const JsonValue& candidate : m_candidates) {
        bool listed = !loaded.isArray();
        for (int i = 1; !listed && i <= loaded.Count(); ++i)
            listed = CandidateTrains::sameTrain(loaded.Item(i), candidate);
        codes.append(CandidateTrains::code(candidate) + (listed ? QString() : CandidateDialog::kMissingNote));
    }
    m_ui->bxcc->setText(QStringLiteral("抢票顺序：") + codes.join(QStringLiteral(" → ")));
    m_ui->bxcc->show();
}

bool ConfigWindow::check() {
    const struct {
        QString text;
        const char16_t* message;
    } fields[] = {
        {m_ui->qsz->text(), u"起始站不能为空！"},     {m_ui->zdz->text(), u"终点站不能为空！"},
        {m_ui->ccrq->text(), u"乘车日期不能为空！"},  {m_ui->ccr->text(), u"乘车人不能为空！"},
        {m_ui->sfz->text(), u"身份证不能为空！"},     {m_ui->sjh->text(), u"手机号不能为空！"},
        {m_ui->cc->currentText(), u"车次不能为空！"},
    };
    for (const auto& field : fields) {
        if (field.text.isEmpty()) {
            Messages::show(QString::fromUtf16(field.message));
            return false;
        }
    }
    return true;
}

bool ConfigWindow::save() {
    m_backToFix = false;
    if (!check())
        return false;
    if (!keepDoubtfulDetails()) {
        m_backToFix = true;
        return false;
    }
    writeSetting(QStringLiteral("qsz"), m_ui->qsz->text());
    writeSetting(QStringLiteral("zdz"), m_ui->zdz->text());
    writeSetting(QStringLiteral("ccrq"), m_ui->ccrq->text());
    writeSetting(QStringLiteral("zx"), m_ui->zx->currentText());
    writeSetting(QStringLiteral("ccr"), m_ui->ccr->text());
    writeSetting(QStringLiteral("sfz"), m_ui->sfz->text());
    writeSetting(QStringLiteral("sjh"), m_ui->sjh->text());
    writeSetting(QStringLiteral("wz"), m_ui->wz->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    writeSetting(QStringLiteral("cc"), toJson(SelectedTrain::get()));
    // The keys of the candidates and the fallback only once they are used (or to clear them).
    const QString candidates = CandidateTrains::toText(m_candidates);
    if (!candidates.isEmpty() || !readWholeSetting(CandidateTrains::kKey).isEmpty())
        writeSetting(CandidateTrains::kKey, candidates);
    if (m_ui->bxzx->isChecked() || !readSetting(QStringLiteral("bxzx")).isEmpty())
        writeSetting(QStringLiteral("bxzx"), m_ui->bxzx->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    return true;
}

// Each detail that looks mistyped is asked about in turn; going back to fix one ends the save with
// the focus in that box. Nothing is changed in what is stored.
bool ConfigWindow::keepDoubtfulDetails() {
    const QList<TripChecks::Problem> problems =
        TripChecks::problems(m_ui->ccrq->text(), m_ui->ccr->text(), m_ui->sfz->text(), m_ui->sjh->text(), today());
    for (const TripChecks::Problem& problem : problems) {
        const int answer = Messages::ask(problem.text + QStringLiteral("\n\n返回修改，还是按所填的保存？"),
                                         {QStringLiteral("返回修改"), QStringLiteral("按所填保存")},
                                         QStringLiteral("请核对"), MessageIcon::Warning);
        if (answer == 0) {
            if (auto* box = findChild<QLineEdit*>(problem.key)) {
                box->setFocus(Qt::OtherFocusReason);
                box->selectAll();
            }
            return false;
        }
    }
    return true;
}

void ConfigWindow::saveClicked() {
    runPendingStationChecks();
    if (save())
        Messages::show(QStringLiteral("配置保存成功!"));
}

void ConfigWindow::proceedClicked() {
    runPendingStationChecks();
    if (!save()) {
        if (!m_backToFix) // the user chose to fix a detail and is at it: nothing more to say
            Messages::show(QStringLiteral("配置有问题！"));
        return;
    }
    Messages::show(QStringLiteral("配置保存成功!"));
    hide();
    emit proceedToLogin();
}

void ConfigWindow::openHomeClicked() {
    runPendingStationChecks();
    const QUrl home(serviceHomeUrl());
    const bool opened = m_options.openUrl ? m_options.openUrl(home) : QDesktopServices::openUrl(home);
    if (!opened)
        Messages::show(QStringLiteral("打开浏览器失败！请自行访问：") + serviceHomeUrl());
}

// Leaving a station box checks its name. The check runs once the focus change is over, and
// focus changes that the check itself causes (its message box taking the focus, the focus put
// back into the box) check nothing: otherwise leaving an empty box for the other station box
// would set off the other box's check and an endless round of messages.
void ConfigWindow::stationBoxLeft(QLineEdit* box) {
    if (m_stationCheckRunning)
        return;
    m_pendingStationChecks.append(box);
    QMetaObject::invokeMethod(this, &ConfigWindow::runPendingStationChecks, Qt::QueuedConnection);
}

// Runs the checks of the station boxes left so far. A click on a button leaves the box and
// clicks at once: the button runs the check first, so that its message comes before the button's
// own and never opens on top of one of them (a modal box runs the queued call while it is open).
void ConfigWindow::runPendingStationChecks() {
    while (!m_pendingStationChecks.isEmpty()) {
        const QPointer<QLineEdit> box = m_pendingStationChecks.takeFirst();
        if (box)
            checkStation(box);
    }
}

void ConfigWindow::checkStation(QLineEdit* box) {
    if (m_stationCheckRunning)
        return;
    const QScopedValueRollback running(m_stationCheckRunning, true);
    if (!readStation(box->text()).isEmpty())
        return;
    Messages::show(QStringLiteral("车站不存在"), QStringLiteral("车站不存在"));
    box->setFocus(Qt::OtherFocusReason);
}

void ConfigWindow::openCalendar() {
    const QDate now = today();
    // The calendar sits in no layout: it takes the size its month needs and lies over the rows below the box.
    m_ui->rq->resize(m_ui->rq->sizeHint().expandedTo(m_ui->rq->minimumSizeHint()));
    m_ui->rq->move(m_ui->ccrq->mapTo(this, QPoint(0, m_ui->ccrq->height())));
    m_ui->rq->setMinimumDate(now);
    const QDate boxDate = RideDate::fromText(m_ui->ccrq->text());
    const QDate shown = boxDate.isValid() && now.daysTo(boxDate) > 0 ? boxDate : now;
    m_ui->rq->setSelectedDate(shown);
    m_ui->rq->setCurrentPage(shown.year(), shown.month());
    m_ui->rq->raise();
    m_ui->rq->show();
}

void ConfigWindow::takeCalendarDate(const QDate& date) {
    m_ui->ccrq->setText(RideDate::toText(date));
    m_ui->rq->hide();
}

void ConfigWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    raise();
    activateWindow();
}

void ConfigWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

// A click on the window's background closes the calendar. Labels, hints and the notice take no
// clicks, so a click on them reaches the window too: they are controls all the same, and keep it.
void ConfigWindow::mousePressEvent(QMouseEvent* event) {
    if (!childAt(event->position().toPoint()))
        m_ui->rq->hide();
    QWidget::mousePressEvent(event);
}

bool ConfigWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && (watched == m_ui->qsz || watched == m_ui->zdz)) {
        // The window losing activation (another window, a message box, a popup) is no leaving of the box.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            stationBoxLeft(static_cast<QLineEdit*>(watched));
    } else if (watched == m_ui->ccrq && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            openCalendar();
    } else if (watched == m_ui->bxccLink) {
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                openCandidates();
            return true;
        }
    } else if (watched == m_ui->Label25) {
        if (event->type() == QEvent::MouseButtonPress)
            return true; // the link's own click; it does not close the calendar
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                clickLabel25();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
