/*
 * Builds an in-memory table from the station section's (name, record) pairs. Each record is split
 * once into lower-cased pinyin, initials and telecode. Lookups then match the typed text against
 * these fields into three ranked groups.
 */
#include "settings/StationSearch.h"

#include "settings/IniFile.h"

#include <QStringList>

namespace {

// The fields of a published record: short|name|telecode|pinyin|initials|index.
enum Field { Telecode = 2, Pinyin = 3, Initials = 4 };

QString field(const QList<QStringView>& fields, int index) {
    // A record with too few fields gives "" here. Since the typed text is never empty, an empty
    // field never matches it, exactly or as a prefix.
    return index < fields.size() ? fields[index].trimmed().toString() : QString();
}

} // namespace

StationSearch::StationSearch(const QList<std::pair<QString, QString>>& records) {
    m_stations.reserve(records.size());
    for (const auto& [name, record] : records) {
        if (name.isEmpty())
            continue;
        const QList<QStringView> fields = QStringView(record).split(u'|');
        Station s;
        s.name = name;
        s.pinyin = field(fields, Pinyin);
        s.pinyinLc = s.pinyin.toLower();
        s.initials = field(fields, Initials).toLower();
        s.telecode = field(fields, Telecode).toLower();
        m_stations.append(std::move(s));
    }
}

StationSearch StationSearch::fromFile(const QString& path) {
    return StationSearch(IniFile::readSection(QStringLiteral("车站"), path));
}

QList<StationSearch::Match> StationSearch::find(const QString& typed, int limit) const {
    const QString text = typed.trimmed();
    if (text.isEmpty() || limit <= 0)
        return {};
    const QString lower = text.toLower();
    // Three groups, each filled no further than the limit: exact, initials, the rest.
    QList<const Station*> groups[3];
    for (const Station& s : m_stations) {
        int group = -1;
        // For "sh", a station with initials "sh" lands in group 0, one with initials "shhq" in
        // group 1, and one matched only by the pinyin "shanghai" in group 2.
        if (s.name == text || (!s.pinyinLc.isEmpty() && s.pinyinLc == lower) ||
            (!s.initials.isEmpty() && s.initials == lower) || (!s.telecode.isEmpty() && s.telecode == lower))
            group = 0;
        else if (s.initials.startsWith(lower))
            group = 1;
        else if (s.name.startsWith(text, Qt::CaseInsensitive) || s.pinyinLc.startsWith(lower) ||
                 s.telecode.startsWith(lower))
            group = 2;
        if (group >= 0 && groups[group].size() < limit)
            groups[group].append(&s);
        // Once group 0 holds limit stations, the output is fixed, because the later groups only
        // fill what group 0 leaves.
        if (groups[0].size() >= limit)
            break; // nothing can come before these any more
    }
    QList<Match> matches;
    // The groups are joined in order and cut at limit. With limit 10 and groups of 3, 4 and 8, the
    // result is 3, 4 and the first 3 of group 2.
    for (const auto& group : groups) {
        for (const Station* s : group) {
            if (matches.size() >= limit)
                return matches;
            matches.append({s->name, s->pinyin});
        }
    }
    return matches;
}
