#include "config/StationCompleter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

constexpr int kNameColumn = 0;
const char kCompleterProperty[] = "stationCompleter";

// Enter and Tab on the list take the station under the cursor into the box. QCompleter would hand
// Tab to the box first, which moves the focus on without taking anything; and the box must learn
// of the choice before it is left, so that leaving it checks the station chosen.
class ListKeys : public QObject {
public:
    ListKeys(QAbstractItemView* list, QLineEdit* box, std::function<void(const QString&)> take)
        : QObject(list), m_list(list), m_box(box), m_take(std::move(take)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_list || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier);
        if (!enter && !tab)
            return false;
        const QModelIndex current = m_list->currentIndex();
        m_list->hide();
        if (current.isValid())
            m_take(current.sibling(current.row(), kNameColumn).data().toString());
        if (tab) { // on to the next control, as Tab does without the list
            QKeyEvent next(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QCoreApplication::sendEvent(m_box, &next);
        }
        return true;
    }

private:
    QAbstractItemView* m_list;
    QLineEdit* m_box;
    std::function<void(const QString&)> m_take;
};

} // namespace

StationCompleter::StationCompleter(std::function<QString()> tablePath, QObject* parent)
    : QObject(parent), m_tablePath(std::move(tablePath)) {}

void StationCompleter::attach(QLineEdit* box) {
    auto* model = new QStandardItemModel(0, 2, box); // the name, then the pinyin
    // Not the box's own completer (QLineEdit::setCompleter): the box would write the entry under the
    // cursor into itself at every move, mixed with the letters typed. The list stays a list.
    auto* completer = new QCompleter(model, box);
    completer->setObjectName(box->objectName() + QStringLiteral("Stations"));
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCompletionColumn(kNameColumn);
    completer->setMaxVisibleItems(StationSearch::kMaxMatches);
    completer->setWidget(box);

    auto* list = new QTreeView;
    list->setRootIsDecorated(false);
    list->setHeaderHidden(true);
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    completer->setPopup(list); // the completer owns it from here
    list->header()->setStretchLastSection(true);
    list->installEventFilter(new ListKeys(list, box, [this, box](const QString& name) { take(box, name); }));

    box->setProperty(kCompleterProperty, QVariant::fromValue<QObject*>(completer));
    connect(completer, qOverload<const QModelIndex&>(&QCompleter::activated), box,
            [this, box](const QModelIndex& i) { take(box, i.sibling(i.row(), kNameColumn).data().toString()); });
    connect(box, &QLineEdit::textEdited, completer, [this, box, completer, model] { refresh(box, completer, model); });
}

QCompleter* StationCompleter::completerOf(const QLineEdit* box) const {
    return qobject_cast<QCompleter*>(box->property(kCompleterProperty).value<QObject*>());
}

const StationSearch& StationCompleter::search() {
    const QString path = m_tablePath ? m_tablePath() : QString();
    const QFileInfo info(path);
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (path != m_loadedPath || stamp != m_loadedStamp || size != m_loadedSize) {
        m_search = StationSearch::fromFile(path);
        m_loadedPath = path;
        m_loadedStamp = stamp;
        m_loadedSize = size;
    }
    return m_search;
}

void StationCompleter::refresh(QLineEdit* box, QCompleter* completer, QStandardItemModel* model) {
    const QList<StationSearch::Match> matches = search().find(box->text());
    model->removeRows(0, model->rowCount());
    if (matches.isEmpty()) {
        completer->popup()->hide();
        return;
    }
    const QColor pinyinColour = box->palette().color(QPalette::Disabled, QPalette::Text);
    QAbstractItemView* list = completer->popup();
    list->ensurePolished(); // its font, before its first showing
    const QFontMetrics metrics(list->font());
    int nameWidth = 0;
    int pinyinWidth = 0;
    for (const StationSearch::Match& m : matches) {
        auto* name = new QStandardItem(m.name);
        auto* pinyin = new QStandardItem(m.pinyin);
        pinyin->setForeground(pinyinColour);
        pinyin->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        model->appendRow({name, pinyin});
        nameWidth = std::max(nameWidth, metrics.horizontalAdvance(m.name));
        pinyinWidth = std::max(pinyinWidth, metrics.horizontalAdvance(m.pinyin));
    }
    // Both columns whole, with room for the cells' margins and the list's frame; the pinyin is
    // given half again, as its letters may be drawn in a fallback face wider than the list's.
    constexpr int kCellMargins = 24;
    static_cast<QTreeView*>(list)->setColumnWidth(kNameColumn, nameWidth + kCellMargins);
    const int width = nameWidth + pinyinWidth * 3 / 2 + 2 * kCellMargins + 2 * list->frameWidth();
    completer->complete(QRect(0, 0, std::max(width, box->width()), box->height()));
    list->setCurrentIndex(model->index(0, kNameColumn));
}

void StationCompleter::take(QLineEdit* box, const QString& name) {
    if (name.isEmpty())
        return;
    box->setText(name);
    box->setCursorPosition(int(name.size()));
}
