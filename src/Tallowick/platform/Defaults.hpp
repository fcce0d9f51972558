#pragma once
// The user-defaults store: QSettings underneath, with keys that stay whole and values read
// by type. QSettings takes "/" and "\" in a key as group separators, and some keys of ours
// carry full folder paths and names chosen by senders, so every key is escaped on the way in.
// The INI form also forgets value types, so typed reads decide from the stored text.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

class Defaults {
public:
    // The application's standard store.
    Defaults();
    // A store in a file of its own (tests, tools).
    explicit Defaults(const QString& file);
    Defaults(Defaults&&) noexcept;
    Defaults& operator=(Defaults&&) noexcept;
    ~Defaults();

    bool contains(const QString& key) const;
    // A whole number: stored as one, or text that reads as one; nothing otherwise.
    std::optional<std::int64_t> integer(const QString& key) const;
    // False when absent.
    bool boolean(const QString& key) const;
    // Text or a number as text; nothing for absent keys, lists and data.
    std::optional<QString> string(const QString& key) const;
    // The stored array of strings; nothing when absent or not one.
    std::optional<QStringList> strings(const QString& key) const;
    // Bytes stored as data; nothing for any other kind of value.
    std::optional<QByteArray> data(const QString& key) const;

    void setInteger(const QString& key, std::int64_t value);
    void setBoolean(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void setStrings(const QString& key, const QStringList& value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);

    // Every stored key, as it was given.
    QStringList keys() const;
    // Writes pending changes to disk.
    void sync();

    static QString encodeKey(const QString& key);
    static QString decodeKey(const QString& stored);

private:
    std::unique_ptr<QSettings> settings_;
};
