#pragma once

#include "settings/StationSearch.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

// The list of stations under a station box while the user types: up to ten stations whose name,
// pinyin, initials or telecode begin with the text (StationSearch), each with its name and its
// pinyin. Up and Down move in the list; Enter, Tab or a click put the station's name into the box
// (Tab then goes on to the next control, as it does without the list); Escape closes the list and
// leaves the text as typed. The first station is the one Enter takes.
//
// The stations come from the file tablePath() names, read by preload() or at the first keystroke,
// and again once the file has changed. The box keeps only the name: what it holds is checked and stored as before.
//
//   auto* completer = new StationCompleter([] { return stationPath(); }, window);
//   completer->attach(ui->qsz);
//   completer->attach(ui->zdz);
class StationCompleter : public QObject {
    Q_OBJECT
public:
    explicit StationCompleter(std::function<QString()> tablePath, QObject* parent = nullptr);

    // Offers the list under this box from now on.
    void attach(QLineEdit* box);
    // Reads the station table now (some milliseconds for the whole published list) rather than at
    // the first keystroke.
    void preload() { search(); }
    // The list of that box (its popup() is the list on screen), or nullptr for a box not attached.
    QCompleter* completerOf(const QLineEdit* box) const;

private:
    void refresh(QLineEdit* box, QCompleter* completer, QStandardItemModel* model);
    void take(QLineEdit* box, const QString& name);
    const StationSearch& search();

    std::function<QString()> m_tablePath;
    StationSearch m_search;
    QString m_loadedPath;
    QDateTime m_loadedStamp;
    qint64 m_loadedSize = -1;
};
