/*
 * Stores values under flat string keys: each lookup, write or removal first passes its key through
 * encodeKey, and keys() reverses that with decodeKey, so the underlying QSettings alone sees the
 * escaped form. Typed reads look at the type the value came back with before converting it, since
 * a file may return a number or flag as text. Writes go to the one owned QSettings, and sync()
 * flushes them.
 */
#include "platform/Defaults.hpp"

#include <QSettings>
#include <QVariant>

// QSettings finds its location from the organization and application names on QCoreApplication, so
// set those first.
Defaults::Defaults() : settings_(std::make_unique<QSettings>()) {}

Defaults::Defaults(const QString& file) : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

// Defined here, where QSettings is a complete type, because unique_ptr needs that to delete it. A
// moved-from Defaults holds null and may only be assigned to or destroyed.
Defaults::Defaults(Defaults&&) noexcept = default;
Defaults& Defaults::operator=(Defaults&&) noexcept = default;
Defaults::~Defaults() = default;

QString Defaults::encodeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        // The percent sign needs escaping too, or a key with a literal %2F would decode to a
        // slash: a/b becomes a%2Fb, while a%2Fb becomes a%252Fb.
        if (c == u'%')
            out += QLatin1String("%25");
        else if (c == u'/')
            out += QLatin1String("%2F");
        else if (c == u'\\')
            out += QLatin1String("%5C");
        else
            out += c;
    }
    return out;
}

QString Defaults::decodeKey(const QString& stored) {
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Needs two characters after the percent sign; a shorter tail or an unknown code is copied
        // as it stands. Skipping the consumed code keeps this to one pass: %252F gives %2F, not a
        // slash.
        if (stored[i] == u'%' && i + 2 < stored.size()) {
            const QStringView code = QStringView(stored).mid(i + 1, 2);
            if (code == u"25") {
                out += u'%';
                i += 2;
                continue;
            }
            if (code == u"2F") {
                out += u'/';
                i += 2;
                continue;
            }
            if (code == u"5C") {
                out += u'\\';
                i += 2;
                continue;
            }
        }
        out += stored[i];
    }
    return out;
}

bool Defaults::contains(const QString& key) const { return settings_->contains(encodeKey(key)); }

std::optional<std::int64_t> Defaults::integer(const QString& key) const {
    const QVariant value = settings_->value(encodeKey(key));
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        bool ok = false;
        const qulonglong v = value.toULongLong(&ok);
        // Values above INT64_MAX would turn negative in the cast.
        if (!ok || v > static_cast<qulonglong>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    case QMetaType::QString: {
        bool ok = false;
        // The whole text must be a base 10 number: " 42 " reads as 42, while 4.5 and 0x10 give
        // nothing.
        const qlonglong v = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok) return std::nullopt;
        return v;
    }
    default:
        return std::nullopt;
    }
}

bool Defaults::boolean(const QString& key) const {
    const QVariant value = settings_->value(encodeKey(key));
    if (!value.isValid()) return false;
    // QVariant::toBool would take any text but empty, 0 and false as true. Here YES and 2 are
    // true, while no and on are false.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes") return true;
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        return ok && number != 0;
    }
    return value.toBool();
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QVariant value = settings_->value(encodeKey(key));
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value.toString();
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> Defaults::strings(const QString& key) const {
    const QString stored = encodeKey(key);
    // Asked first because value() is invalid for an absent key too, which the check below would
    // take for a stored empty list.
    if (!settings_->contains(stored)) return std::nullopt;
    const QVariant value = settings_->value(stored);
    // The INI form writes an empty list as an invalid value and a one-element list as
    // plain text; both read back as the array that was stored.
    if (!value.isValid()) return QStringList{};
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QString) return QStringList{value.toString()};
    return std::nullopt;
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const QVariant value = settings_->value(encodeKey(key));
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray();
}

void Defaults::setInteger(const QString& key, std::int64_t value) {
    // Where int64_t is long, passing it without the cast would be ambiguous among QVariant's
    // constructors.
    settings_->setValue(encodeKey(key), static_cast<qlonglong>(value));
}

void Defaults::setBoolean(const QString& key, bool value) { settings_->setValue(encodeKey(key), value); }

void Defaults::setString(const QString& key, const QString& value) { settings_->setValue(encodeKey(key), value); }

void Defaults::setStrings(const QString& key, const QStringList& value) {
    settings_->setValue(encodeKey(key), value);
}

void Defaults::setData(const QString& key, const QByteArray& value) { settings_->setValue(encodeKey(key), value); }

void Defaults::remove(const QString& key) { settings_->remove(encodeKey(key)); }

QStringList Defaults::keys() const {
    QStringList out;
    for (const QString& stored : settings_->allKeys()) out += decodeKey(stored);
    return out;
}

// Also reads in changes that other processes made to the same store.
void Defaults::sync() { settings_->sync(); }
