#include "ui/settings.h"

#include "formats/format_registry.h"
#include "ui/utils.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <stdexcept>

// Stream operators of the format value; global so that Qt's metatype machinery finds them.
static QDataStream& operator<<(QDataStream& out, LabelFileFormat format)
{
    return out << static_cast<qint32>(format);
}

static QDataStream& operator>>(QDataStream& in, LabelFileFormat& format)
{
    qint32 value = 0;
    in >> value;
    // A value no format is stored under makes the file one this program did not write.
    if (!FormatRegistry::instance().by_stored_value(static_cast<LabelFileFormat>(value)))
        in.setStatus(QDataStream::ReadCorruptData);
    else
        format = static_cast<LabelFileFormat>(value);
    return in;
}

namespace {

// "BWST": marks the file as ours; the version lets a later release change the layout.
constexpr quint32 SETTINGS_MAGIC = 0x42575354;
constexpr quint32 SETTINGS_VERSION = 1;
constexpr const char* SETTINGS_FILE_NAME = ".BoxwrightSettings.pkl";

} // namespace

void Settings::register_types()
{
    static bool done = false;
    if (done)
        return;
    qRegisterMetaType<LabelFileFormat>("LabelFileFormat");
    qRegisterMetaTypeStreamOperators<LabelFileFormat>("LabelFileFormat");
    done = true;
}

Settings::Settings() : path_(QDir(QDir::homePath()).filePath(QString::fromLatin1(SETTINGS_FILE_NAME)))
{
    register_types();
}

QVariant Settings::get(const QString& key, const QVariant& default_value) const
{
    const auto it = data_.constFind(key);
    return it == data_.constEnd() ? default_value : it.value();
}

QVariant Settings::at(const QString& key) const
{
    const auto it = data_.constFind(key);
    if (it == data_.constEnd())
        throw std::out_of_range("no setting " + key.toStdString());
    return it.value();
}

void Settings::set(const QString& key, const QVariant& value)
{
    data_.insert(key, value);
}

bool Settings::load()
{
    if (path_.isEmpty() || !QFile::exists(path_))
        return false;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        print_console(QStringLiteral("Loading setting failed"));
        return false;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0;
    quint32 version = 0;
    in >> magic >> version;
    QVariantMap loaded;
    if (in.status() == QDataStream::Ok && magic == SETTINGS_MAGIC && version == SETTINGS_VERSION)
        in >> loaded;
    // Only a complete, well-formed file replaces the map: a truncated or foreign one must
    // not leave half of it loaded.
    if (in.status() != QDataStream::Ok || magic != SETTINGS_MAGIC || version != SETTINGS_VERSION || !in.atEnd()) {
        print_console(QStringLiteral("Loading setting failed"));
        return false;
    }
    data_ = loaded;
    return true;
}

bool Settings::save()
{
    if (path_.isEmpty())
        return false;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_15);
    out << SETTINGS_MAGIC << SETTINGS_VERSION << data_;
    // A short write (full disk, file size limit) only shows when the buffer is flushed;
    // commit() alone would put the cut-off file in place of the good one.
    if (out.status() != QDataStream::Ok || !file.flush() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void Settings::reset()
{
    if (!path_.isEmpty() && QFile::exists(path_)) {
        QFile::remove(path_);
        print_console(QStringLiteral("Remove setting pkl file $") + path_);
    }
    data_.clear();
    path_.clear();
}
