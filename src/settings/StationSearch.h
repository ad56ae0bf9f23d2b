#pragma once

#include <QList>
#include <QString>

#include <utility>

// The stations a user means while typing into a station box: those whose name, full pinyin,
// initials or telecode begin with the typed text, as the service's own site offers them.
//
// Built from the records of station_name.ini (section "车站": name = "short|name|telecode|pinyin|
// initials|index", as published); a record of an older form, without the pinyin fields, still
// matches by its name (and by its telecode when it has one). Letters match without regard to case.
//
//   const StationSearch search = StationSearch::fromFile(stationPath());
//   for (const StationSearch::Match& m : search.find(u"shhq"_s)) ... // 上海虹桥 shanghaihongqiao
//
// Exact matches come first, then matches of the initials, then the rest; each group in the
// table's order. One lookup is a single pass over the table without allocating per station.
class StationSearch {
public:
    static constexpr int kMaxMatches = 10;

    struct Match {
        QString name;   // the key of station_name.ini, what the station box takes
        QString pinyin; // "" for a record without it

        bool operator==(const Match&) const = default;
    };

    StationSearch() = default;
    // Stations as (name, record) pairs, in table order.
    explicit StationSearch(const QList<std::pair<QString, QString>>& records);
    // The stations of section "车站" of that file; none when it cannot be read.
    static StationSearch fromFile(const QString& path);

    // Up to limit stations for the typed text; none for a text of blanks only.
    QList<Match> find(const QString& typed, int limit = kMaxMatches) const;
    int size() const { return int(m_stations.size()); }

private:
    struct Station {
        QString name;
        QString pinyin;   // as published, for showing
        QString pinyinLc; // lower case, for matching
        QString initials; // lower case
        QString telecode; // lower case
    };
    QList<Station> m_stations;
};
