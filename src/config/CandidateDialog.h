#pragma once

#include "json/JsonValue.h"

#include <QDialog>
#include <QList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The small window behind "备选…": the trains of the loaded list as a checkable list whose
// order the user sets (dragging, or "上移" and "下移"). The checked trains, top to bottom, are the
// further candidates, tried after the chosen train; at most kMaxFurther of them.
//
//   CandidateDialog dialog(loadedTrains, currentFurther, this);
//   connect(&dialog, &QDialog::accepted, ... dialog.chosen() ...);
//   dialog.open();
class CandidateDialog : public QDialog {
    Q_OBJECT
public:
    // The chosen train counts as the first candidate, so this many further ones at most.
    static constexpr int kMaxFurther = 4;
    // After a current candidate that the loaded trains do not hold.
    static inline const QString kMissingNote = QStringLiteral("（载入的车次里没有）");

    // trains: the loaded trains that may be chosen (the chosen train left out); current: the
    // further candidates of now, which come first, checked and in their order, those that trains
    // does not hold included (marked kMissingNote): they stay candidates until unchecked.
    CandidateDialog(const QList<JsonValue>& trains, const QList<JsonValue>& current, QWidget* parent = nullptr);

    // The checked trains, top to bottom.
    QList<JsonValue> chosen() const;

private:
    void itemChanged(QListWidgetItem* item);
    void move(int by);
    void updateButtons();

    QList<JsonValue> m_trains; // item k's train is m_trains[item's data]
    QListWidget* m_list;
    QLabel* m_hint;
    QPushButton* m_up;
    QPushButton* m_down;
};
