/*
 * Holds JSON values as a kind tag plus a std::variant behind a shared pointer, so copies of a
 * JsonValue share one Data, and an object or array changed through one copy is changed for all. A
 * default-constructed value has no Data and reads as kind None. Each factory creates Data whose
 * kind matches the variant alternative it stores, and every accessor checks kind() before
 * std::get, so the two never disagree. Objects keep parallel key and value lists in insertion
 * order, with a hash index added once they pass kLinearSearchLimit entries.
 */
#include "json/JsonValue.h"

#include "json/JsonText.h"

#include <QHash>
#include <QList>

#include <variant>

namespace {

// Objects up to this size are searched by walking their keys; larger ones get a hash index.
constexpr qsizetype kLinearSearchLimit = 16;

// An object's entries: keys[i] belongs to values[i]. Once keys holds more than kLinearSearchLimit
// entries, index maps every key to its position; below that it stays empty and is not read.
struct ObjectData {
    QStringList keys;
    QList<JsonValue> values;
    QHash<QString, qsizetype> index; // built once the object grows past kLinearSearchLimit

    // Returns the position of key, or -1 when it is absent. From 17 keys on, the lookup goes
    // through index, which add() keeps complete from the moment the seventeenth key arrives.
    qsizetype find(const QString& key) const {
        if (keys.size() <= kLinearSearchLimit)
            return keys.indexOf(key);
        return index.value(key, -1);
    }
};

} // namespace

// None is represented by an empty m_data, not by a Data; kind names the alternative that value
// holds.
struct JsonValue::Data {
    Kind kind = Kind::None;
    std::variant<std::monostate, bool, qint32, double, QString, ObjectData, QList<JsonValue>> value;
};

JsonValue::JsonValue() = default;

JsonValue JsonValue::null() {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::Null, std::monostate{}});
    return v;
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::Boolean, value});
    return v;
}

JsonValue JsonValue::integer(qint32 value) {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::Integer, value});
    return v;
}

JsonValue JsonValue::real(double value) {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::Real, value});
    return v;
}

JsonValue JsonValue::string(const QString& value) {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::String, value});
    return v;
}

JsonValue JsonValue::newObject() {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::Object, ObjectData{}});
    return v;
}

JsonValue JsonValue::newArray() {
    JsonValue v;
    v.m_data = std::make_shared<Data>(Data{Kind::Array, QList<JsonValue>{}});
    return v;
}

JsonValue::Kind JsonValue::kind() const {
    // A value without Data is None. The accessors below call kind() first, so they never
    // dereference an empty m_data.
    return m_data ? m_data->kind : Kind::None;
}

int JsonValue::Count() const {
    switch (kind()) {
    case Kind::Object:
        return int(std::get<ObjectData>(m_data->value).keys.size());
    case Kind::Array:
        return int(std::get<QList<JsonValue>>(m_data->value).size());
    default:
        return 0;
    }
}

JsonValue JsonValue::Item(const QString& key, bool* ok) const {
    // *ok reports only whether this is an object: a missing key still sets it true and gives None.
    if (ok)
        *ok = isObject();
    if (!isObject())
        return {};
    const auto& object = std::get<ObjectData>(m_data->value);
    const qsizetype at = object.find(key);
    return at < 0 ? JsonValue() : object.values[at];
}

JsonValue JsonValue::Item(int index, bool* ok) const {
    // Positions run from 1: index 1 is list element 0, so Item(Count()) is the last element, and 0
    // or a negative index fails.
    const bool inRange = isArray() && index >= 1 && index <= Count();
    if (ok)
        *ok = inRange;
    if (!inRange)
        return {};
    return std::get<QList<JsonValue>>(m_data->value)[index - 1];
}

QStringList JsonValue::keys() const {
    if (!isObject())
        return {};
    return std::get<ObjectData>(m_data->value).keys;
}

bool JsonValue::add(const QString& key, const JsonValue& value) {
    if (!isObject())
        return false;
    auto& object = std::get<ObjectData>(m_data->value);
    // Duplicate keys are refused, so each key has one position and the index never maps a key
    // twice.
    if (object.find(key) >= 0)
        return false;
    if (object.keys.isEmpty()) {
        // Room for a typical train object at once, instead of growing the lists entry by entry.
        object.keys.reserve(8);
        object.values.reserve(8);
    }
    object.keys.append(key);
    object.values.append(value);
    // The index is built whole when the object passes the limit (on the 17th add, all 17 keys).
    // After that only the new key is inserted, at the last position, keys.size() - 1, which keeps
    // the index complete.
    if (object.keys.size() > kLinearSearchLimit) {
        if (object.index.isEmpty()) {
            for (qsizetype i = 0; i < object.keys.size(); ++i)
                object.index.insert(object.keys[i], i);
        } else {
            object.index.insert(key, object.keys.size() - 1);
        }
    }
    return true;
}

bool JsonValue::append(const JsonValue& value) {
    if (!isArray())
        return false;
    std::get<QList<JsonValue>>(m_data->value).append(value);
    return true;
}

QString JsonValue::toText() const {
    switch (kind()) {
    case Kind::String:
        return std::get<QString>(m_data->value);
    case Kind::Integer:
        return QString::number(std::get<qint32>(m_data->value));
    case Kind::Real:
        // Reals go through realText, so toText and the JSON output agree: 3.0 gives "3.0", not
        // "3".
        return JsonText::realText(std::get<double>(m_data->value));
    case Kind::Boolean:
        return std::get<bool>(m_data->value) ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return {};
    }
}

bool JsonValue::toBool() const {
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(m_data->value);
    case Kind::Integer:
        return std::get<qint32>(m_data->value) != 0;
    case Kind::Real:
        return std::get<double>(m_data->value) != 0.0;
    default:
        return false;
    }
}

// Strings are read by QString::toInt, which yields 0 for text that is not a whole number. Reals,
// null, none, objects and arrays give 0.
qint32 JsonValue::toInt() const {
    switch (kind()) {
    case Kind::Integer:
        return std::get<qint32>(m_data->value);
    case Kind::Boolean:
        return std::get<bool>(m_data->value) ? 1 : 0;
    case Kind::String:
        return std::get<QString>(m_data->value).toInt();
    default:
        return 0;
    }
}

double JsonValue::toReal() const {
    switch (kind()) {
    case Kind::Real:
        return std::get<double>(m_data->value);
    case Kind::Integer:
        return std::get<qint32>(m_data->value);
    case Kind::String:
        return std::get<QString>(m_data->value).toDouble();
    default:
        return 0.0;
    }
}

// Copies of a scalar share Data too, but only objects and arrays count, since only they have
// mutators that act through the shared reference.
bool JsonValue::isSameReference(const JsonValue& other) const {
    return (isObject() || isArray()) && m_data == other.m_data;
}

bool JsonValue::operator==(const JsonValue& other) const {
    if (kind() != other.kind())
        return false;
    // Shared Data is equal without looking further. This also covers two None values, whose m_data
    // are both empty.
    if (m_data == other.m_data)
        return true;
    switch (kind()) {
    case Kind::None:
    case Kind::Null:
        return true;
    // Keys and values are compared as lists, so the same entries in another order are unequal.
    // Values are compared recursively through this operator, and the hash index plays no part.
    case Kind::Object: {
        const auto& a = std::get<ObjectData>(m_data->value);
        const auto& b = std::get<ObjectData>(other.m_data->value);
        return a.keys == b.keys && a.values == b.values;
    }
    case Kind::Array:
        return std::get<QList<JsonValue>>(m_data->value) == std::get<QList<JsonValue>>(other.m_data->value);
    case Kind::Boolean:
        return std::get<bool>(m_data->value) == std::get<bool>(other.m_data->value);
    case Kind::Integer:
        return std::get<qint32>(m_data->value) == std::get<qint32>(other.m_data->value);
    case Kind::Real:
        return std::get<double>(m_data->value) == std::get<double>(other.m_data->value);
    case Kind::String:
        return std::get<QString>(m_data->value) == std::get<QString>(other.m_data->value);
    }
    return false;
}
