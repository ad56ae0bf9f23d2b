/*
 * Fills an OrderContext's trip fields from the settings, the station table and the chosen train,
 * and turns a context into the order request's form body. Station telecodes go through a cache for
 * the whole process, keyed by station name. That cache is dropped whenever the station file's path
 * or its stat stamp differs from the last lookup. The token is cut from a reply by a pattern
 * match, and reply texts are written to numbered files in the program folder.
 */
#include "booking/OrderRequest.h"

#include "booking/PercentEncoding.h"
#include "booking/TextMatch.h"
#include "config/RideDate.h"
#include "files/WholeFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationTable.h"
#include "settings/TripSettings.h"

#include <QFile>
#include <QHash>

#include <sys/stat.h>

namespace {

// What tells one state of a file from another: any write (the settings writer replaces the file
// whole, so it also gets a new inode) changes the change time, in nanoseconds.
struct FileStamp {
    // Every field stays zero when stat fails, so two stamps of a missing file compare equal and
    // the cache is kept while the file stays absent.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const QString& path) {
        FileStamp stamp;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        // Both times are kept to the nanosecond, so two writes within one second are told apart
        // where the file system keeps times finer than a second.
        stamp.modified = info.st_mtim;
        stamp.changed = info.st_ctim;
        return stamp;
    }

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// stationCode() for the fill, which runs at the moment tickets show: the station file (thousands
// of lines) is parsed again only when it has changed since the last lookup, so the fill gives
// what the file holds now without parsing it twice on the way to the order request.
class StationCodes {
public:
    // A changed path or stamp drops every cached code before the lookup, so each name is looked up
    // again against the file as it now stands.
    QString code(const QString& name) {
        const QString path = stationPath();
        const FileStamp stamp = FileStamp::of(path);
        if (path != m_path || !(stamp == m_stamp)) {
            m_codes.clear();
            m_path = path;
            m_stamp = stamp;
        }
        const auto found = m_codes.constFind(name);
        if (found != m_codes.constEnd())
            return *found;
        // A miss asks stationCode() and keeps whatever it returns, so a name costs one parse for
        // each state of the file.
        const QString code = stationCode(name);
        m_codes.insert(name, code);
        return code;
    }

private:
    QString m_path;
    FileStamp m_stamp;
    QHash<QString, QString> m_codes;
};

StationCodes& stationCodes() {
    static StationCodes codes;
    return codes;
}

} // namespace

// Fields are written in place; train's "id" and "start_time" are read only when it is an object,
// otherwise the earlier values stay.
void initDingPiao(OrderContext& order, const JsonValue& train, const SeatSettings& seats, const QDate& today) {
    if (train.isObject())
        order.trainId = train.Item(QStringLiteral("id")).toText();
    order.rideDate = readSetting(QStringLiteral("ccrq"));
    order.fromStationName = readSetting(QStringLiteral("qsz"));
    order.toStationName = readSetting(QStringLiteral("zdz"));
    order.fromTelecode = stationCodes().code(order.fromStationName);
    order.toTelecode = stationCodes().code(order.toStationName);
    order.queryDate = RideDate::toText(today);
    order.duration = seats.durationCell;
    if (train.isObject())
        order.startTime = train.Item(QStringLiteral("start_time")).toText();
    order.encodedToStationName = percentEncodeUtf8(order.toStationName);
    order.mobileNo = readSetting(QStringLiteral("sjh"));
    order.encodedFromStationName = percentEncodeUtf8(order.fromStationName);
    order.idCardNo = readSetting(QStringLiteral("sfz"));
    // The passenger name is kept only in its encoded form; the plain setting is read here and used
    // nowhere else.
    order.encodedPassengerName = percentEncodeUtf8(readSetting(QStringLiteral("ccr")));
    const QString seatCode = QString::number(seats.seatCode);
    // Example: seatCode 3 gives "3,1,<encoded name>,1,<card>,<mobile>,N", and passengerSeat "3".
    order.passengerTickets = seatCode + QStringLiteral(",1,") + order.encodedPassengerName + QStringLiteral(",1,") +
                             order.idCardNo + u',' + order.mobileNo + QStringLiteral(",N");
    order.passengerSeat = seatCode;
}

QString orderRequestBody(const OrderContext& o) {
    // seattype_num always goes out with an empty value, and the fixed keys carry the same constant
    // values on every request.
    return QStringLiteral("station_train_code=") + o.trainId + QStringLiteral("&train_date=") + o.rideDate +
           QStringLiteral("&seattype_num=") + QStringLiteral("&from_station_telecode=") + o.fromTelecode +
           QStringLiteral("&to_station_telecode=") + o.toTelecode + QStringLiteral("&include_student=0") +
           QStringLiteral("&from_station_telecode_name=") + o.fromStationName +
           QStringLiteral("&to_station_telecode_name=") + o.toStationName + QStringLiteral("&round_train_date=") +
           o.queryDate + QStringLiteral("&round_start_time_str=00:00--24:00") + QStringLiteral("&single_round_type=1") +
           QStringLiteral("&train_pass_type=QB") + QStringLiteral("&train_class_arr=QB#D#Z#T#K#QT#") +
           QStringLiteral("&start_time_str=00:00--24:00") + QStringLiteral("&lishi=") + o.duration +
           QStringLiteral("&train_start_time=") + o.startTime + QStringLiteral("&trainno=") + o.trainNumber +
           QStringLiteral("&arrive_time=") + o.arriveTime + QStringLiteral("&from_station_name=") +
           o.detailFromStation + QStringLiteral("&to_station_name=") + o.detailToStation +
           QStringLiteral("&ypInfoDetail=") + o.ticketDetail;
}

QString extractToken(const QString& reply) {
    // When the match is the text from org.apache.struts.taglib.html.TOKEN" value="a1b2", removing
    // the prefix and then every quote leaves a1b2. An empty match stays empty through both
    // removals.
    QString match = firstMatch(reply, QStringLiteral("(org.apache.struts.taglib.html.TOKEN\" value\\S\"\\w+\")"));
    match.remove(QStringLiteral("org.apache.struts.taglib.html.TOKEN\" value="));
    match.remove(u'"');
    return match;
}

QString orderReplyFileName(const QString& kind, int attempt) {
    // Example: ("error", 4) gives "error4.txt"; the attempt number is written in decimal without
    // padding.
    return kind + QString::number(attempt) + QStringLiteral(".txt");
}

bool writeDataFile(int attempt, const QString& reply) {
    return WholeFile::writeTextLine(ProgramFolder::file(orderReplyFileName(QStringLiteral("data"), attempt)), reply);
}

bool writeErrorFile(int attempt, const QString& reply) {
    return WholeFile::writeTextLine(ProgramFolder::file(orderReplyFileName(QStringLiteral("error"), attempt)), reply);
}
