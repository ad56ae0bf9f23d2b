/*
 * Builds the candidate-train picker. The constructor merges the current candidates and the loaded
 * trains into one ordered list and keeps the train objects in m_trains. Each row stores its index
 * into m_trains as item data, so dragging or the move buttons can reorder rows without losing
 * their train. chosen() reads the checked rows in their present order. itemChanged() holds the
 * number checked to kMaxFurther, and updateButtons() keeps the up and down buttons in step with
 * the current row after clicks, drags and moves.
 */
#include "config/CandidateDialog.h"

#include "config/CandidateTrains.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Holds the index into m_trains. It is set once per item and moves with the item, whatever its
// row.
constexpr int kTrainRole = Qt::UserRole;

// How a train reads in the list: its code, then from where to where and when, as far as the
// service's train object tells.
QString itemText(const JsonValue& train) {
    QString text = CandidateTrains::code(train);
    const QString from = train.Item(QStringLiteral("start_station_name")).toText();
    const QString to = train.Item(QStringLiteral("end_station_name")).toText();
    const QString start = train.Item(QStringLiteral("start_time")).toText();
    const QString end = train.Item(QStringLiteral("end_time")).toText();
    if (!from.isEmpty() || !to.isEmpty())
        text += QStringLiteral("　") + from + QStringLiteral("—") + to;
    if (!start.isEmpty())
        text += QStringLiteral("　") + start + (end.isEmpty() ? QString() : QStringLiteral("—") + end);
    return text;
}

int indexOf(const QList<JsonValue>& trains, const JsonValue& train) {
    // Matching uses sameTrain (equal "id"), so an object without "id" never matches and gives -1.
    for (int i = 0; i < trains.size(); ++i) {
        if (CandidateTrains::sameTrain(trains.at(i), train))
            return i;
    }
    return -1;
}

} // namespace

CandidateDialog::CandidateDialog(const QList<JsonValue>& trains, const QList<JsonValue>& current, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget(this)), m_hint(new QLabel(this)),
      m_up(new QPushButton(QStringLiteral("上移"), this)), m_down(new QPushButton(QStringLiteral("下移"), this)) {
    setObjectName(QStringLiteral("candidateDialog"));
    setWindowTitle(QStringLiteral("备选车次"));
    m_list->setObjectName(QStringLiteral("candidateList"));
    m_hint->setObjectName(QStringLiteral("candidateHint"));
    m_up->setObjectName(QStringLiteral("upButton"));
    m_down->setObjectName(QStringLiteral("downButton"));

    // The current candidates first, in their order and checked; then the other loaded trains. A
    // current candidate that the loaded list does not hold (another day's list, a train the service
    // no longer runs) stays checked in its place, marked as missing: only the user drops it.
    QList<JsonValue> ordered;
    QList<bool> checked;
    QList<bool> missing;
    for (const JsonValue& train : current) {
        // Skips non-objects and trains already placed. When a current train is found among the
        // loaded ones, the loaded copy is used. For example, current [A, X] and trains [B, A] give
        // A (checked), X (checked, missing), then B (unchecked).
        if (!train.isObject() || indexOf(ordered, train) >= 0)
            continue;
        const int at = indexOf(trains, train);
        ordered.append(at >= 0 ? trains.at(at) : train);
        checked.append(true);
        missing.append(at < 0);
    }
    for (const JsonValue& train : trains) {
        // Loaded trains come after the current ones and start unchecked. A loaded object without
        // "id" never matches one already placed, so it is always appended.
        if (train.isObject() && indexOf(ordered, train) < 0) {
            ordered.append(train);
            checked.append(false);
            missing.append(false);
        }
    }
    m_trains = ordered;
    for (int i = 0; i < ordered.size(); ++i) {
        auto* item = new QListWidgetItem(itemText(ordered.at(i)), m_list);
        // The row's index into ordered, which becomes m_trains, is the only link from the item
        // back to its train.
        item->setData(kTrainRole, i);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(checked.at(i) ? Qt::Checked : Qt::Unchecked);
        if (missing.at(i)) {
            // kMissingNote goes after the text built by itemText, and the row is greyed, so a
            // missing train stays readable but stands apart.
            item->setText(item->text() + kMissingNote);
            item->setForeground(QColor(0x80, 0x80, 0x80));
            item->setToolTip(QStringLiteral("这次载入的车次里没有这趟车；仍是备选，不要它就取消勾选"));
        }
    }
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumHeight(160);
    // Wide enough for the longest train line, so that no line is cut and no sideways scrolling is needed.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Measured after every row exists, since sizeHintForColumn(0) only sizes the items already in
    // the list.
    m_list->setMinimumWidth(m_list->sizeHintForColumn(0) + 2 * m_list->frameWidth() + 24);

    auto* intro = new QLabel(QStringLiteral("勾选备选车次（最多%1个）。首选车次无票时，按下面的先后顺序抢票；"
                                            "拖动或用“上移”“下移”排列先后。")
                                 .arg(kMaxFurther),
                             this);
    intro->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("color: #ff0000;"));

    auto* moveButtons = new QVBoxLayout;
    moveButtons->addWidget(m_up);
    moveButtons->addWidget(m_down);
    moveButtons->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_list, 1);
    middle->addLayout(moveButtons);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("candidateButtons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(middle);
    layout->addWidget(m_hint);
    layout->addWidget(buttons);
    // Never smaller than 360 by 300, even when the content's size hint is.
    resize(sizeHint().expandedTo(QSize(360, 300)));

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only after the check states are set up, so the initial checks never reach
    // itemChanged.
    connect(m_list, &QListWidget::itemChanged, this, &CandidateDialog::itemChanged);
    connect(m_list, &QListWidget::currentRowChanged, this, &CandidateDialog::updateButtons);
    // A drag moves rows without telling the current row's change: the buttons follow the list.
    QAbstractItemModel* model = m_list->model();
    connect(model, &QAbstractItemModel::rowsMoved, this, &CandidateDialog::updateButtons);
    connect(model, &QAbstractItemModel::rowsInserted, this, &CandidateDialog::updateButtons);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &CandidateDialog::updateButtons);
    connect(model, &QAbstractItemModel::layoutChanged, this, &CandidateDialog::updateButtons);
    connect(m_up, &QPushButton::clicked, this, [this] { move(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { move(1); });
    // Nothing is current yet (row -1), so both move buttons start disabled.
    updateButtons();
}

QList<JsonValue> CandidateDialog::chosen() const {
    // Goes by each item's stored index, not its row, so the result follows the on-screen order.
    // For example, after X is dragged above A, the result lists X before A.
    QList<JsonValue> result;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->checkState() == Qt::Checked)
            result.append(m_trains.at(item->data(kTrainRole).toInt()));
    }
    return result;
}

// A fifth check is taken back at once, with a word why; the word goes once fewer are checked.
void CandidateDialog::itemChanged(QListWidgetItem* item) {
    // Counted after the change, so the item just checked is included.
    const qsizetype checked = chosen().size();
    // For example, with four checked, a fifth check gives 5 > 4, and the check is taken back.
    if (item->checkState() == Qt::Checked && checked > kMaxFurther) {
        // Blocks the signal, so unchecking here does not re-enter itemChanged and clear the hint
        // just set.
        const QSignalBlocker quiet(m_list);
        item->setCheckState(Qt::Unchecked);
        m_hint->setText(QStringLiteral("最多只能选%1个备选车次").arg(kMaxFurther));
        return;
    }
    // At exactly kMaxFurther the hint stays; it goes only once fewer are checked. For example,
    // when the count falls from 4 to 3.
    if (checked < kMaxFurther)
        m_hint->clear();
}

void CandidateDialog::move(int by) {
    const int row = m_list->currentRow();
    const int to = row + by;
    // Does nothing with no current row or when the move would leave the list. For example, by -1
    // on row 0.
    if (row < 0 || to < 0 || to >= m_list->count())
        return;
    // Taking the item out and reinserting it keeps its data and check state.
    QListWidgetItem* item = m_list->takeItem(row);
    m_list->insertItem(to, item);
    // Keeps the moved row current, so repeated clicks keep moving the same train, and the buttons
    // update through currentRowChanged.
    m_list->setCurrentRow(to);
}

void CandidateDialog::updateButtons() {
    const int row = m_list->currentRow();
    // Up is enabled only below the first row, and down only above the last; row -1 disables both.
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row + 1 < m_list->count());
}
