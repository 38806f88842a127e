#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The one persistent store of preferences and window state: a map from key to value,
// loaded at start-up and written once, at close, to ~/.BoxwrightSettings.pkl.
class Settings {
public:
    // Points at the file in the home directory; reads nothing yet.
    Settings();

    // The stored value, or `default_value` when the key is absent. A key stored with a
    // null value yields null.
    QVariant get(const QString& key, const QVariant& default_value = QVariant()) const;
    // Indexed read: the key must be present (throws std::out_of_range otherwise).
    QVariant at(const QString& key) const;
    // Indexed store.
    void set(const QString& key, const QVariant& value);
    QVariant& operator[](const QString& key) { return data_[key]; }
    bool contains(const QString& key) const { return data_.contains(key); }

    // Replaces the whole map with the file's content. False when there is no file, or
    // when it cannot be read or decoded ("Loading setting failed"); the map is then untouched.
    bool load();
    // Writes the whole map atomically. False when the path was cleared by reset() or the
    // write failed.
    bool save();
    // Deletes the file, empties the map and forgets the path, so a later save writes nothing.
    void reset();

    QString path() const { return path_; }
    const QVariantMap& data() const { return data_; }

    // Registers the value kinds the file stores beyond Qt's own (the format enum).
    static void register_types();

private:
    QVariantMap data_;
    QString path_;
};
