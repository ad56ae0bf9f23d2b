#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// A value read from or written as JSON text.
//
// Objects and arrays are held by shared reference: copying a JsonValue that holds an object
// copies the reference, so an element taken out of a list is the very object the list holds.
// Objects keep their keys in insertion order and compare keys exactly. Arrays are indexed from 1.
// Scalars are strings (16-bit units), 32-bit integers, reals, booleans and null; "none" is
// the absence of a value (a missing key) and reads as empty text.
class JsonValue {
public:
    enum class Kind { None, Null, Boolean, Integer, Real, String, Object, Array };

    JsonValue(); // none
    static JsonValue null();
    static JsonValue boolean(bool value);
    static JsonValue integer(qint32 value);
    static JsonValue real(double value);
    static JsonValue string(const QString& value);
    static JsonValue newObject();
    static JsonValue newArray();

    Kind kind() const;
    bool isNone() const { return kind() == Kind::None; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }

    // Entries of an object or elements of an array; 0 for any other kind.
    int Count() const;
    // On an object: the value under key, none when the object lacks it.
    // On anything else: none, and *ok (when given) becomes false.
    JsonValue Item(const QString& key, bool* ok = nullptr) const;
    // On an array: element index, 1 to Count(). Out of range or not an array: none, *ok false.
    JsonValue Item(int index, bool* ok = nullptr) const;
    // An object's keys in insertion order; empty for other kinds.
    QStringList keys() const;

    // Adds an entry to an object; false (and nothing added) when the key is present or this is no object.
    bool add(const QString& key, const JsonValue& value);
    // Appends an element to an array; false when this is no array.
    bool append(const JsonValue& value);

    // A scalar read as text: a string itself, an integer its decimal digits, a real its decimal
    // text, a boolean "true"/"false", null and none the empty text; objects and arrays give "".
    QString toText() const;
    bool toBool() const;
    qint32 toInt() const;
    double toReal() const;

    // True when both hold the same object or array (not an equal copy).
    bool isSameReference(const JsonValue& other) const;
    // Deep equality: same kind and same content, object keys in the same order.
    bool operator==(const JsonValue& other) const;

private:
    struct Data;
    std::shared_ptr<Data> m_data;
};

// Reads JSON text leniently (unquoted and single-quoted keys, missing commas, comments,
// parentheses as blanks). Never fails towards the caller: problems go to jsonErrorText().
// Gives an object or an array, or none when the text starts with neither.
JsonValue parseJson(const QString& text);

// Compact JSON text of a value; every character outside printable ASCII is a \u escape.
// None gives the empty text.
QString toJson(const JsonValue& value);

// The problems the last parseJson() met, one line ending in "\r\n" each, or "Invalid JSON".
QString jsonErrorText();
