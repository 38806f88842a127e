/*
 * Ties the open image's boxes to the file they are read from and saved to. Opening an image resets
 * what is known about its file; a read then picks the format, pulls the corners into the image and
 * either fills the document or hands the boxes back, and a save writes the document out through
 * that same format. The reading and saving steps record a stamp of the file and whether it was
 * read whole. The checks meant for auto-save compare against that record, so it has to be renewed
 * whenever the file or the open image changes.
 */
#include "workspace/annotation_store.h"

#include "document/annotation_document.h"
#include "formats/format_registry.h"
#include "workspace/annotation_location.h"
#include "workspace/console.h"
#include "workspace/label_colour.h"
#include "workspace/settings.h"
#include "workspace/settings_keys.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// A corner outside the image is pulled to its border (a NaN to 0); `pulled_in` tells.
QPointF point_in_image(const QPointF& point, const QSize& size, bool& pulled_in)
{
    const double x = point.x();
    const double y = point.y();
    const double w = size.width();
    const double h = size.height();
    // NaN compares false with everything: tested on its own so that it is pulled in too.
    if (std::isnan(x) || std::isnan(y) || x < 0 || x > w || y < 0 || y > h) {
        // Only ever set, never cleared, so one flag can gather the result over all corners of all
        // boxes; the caller starts it at false.
        pulled_in = true;
        // In a 100 x 50 image, (120, -3) becomes (100, 0). A corner exactly on the border, such as
        // (100, 50), counts as inside.
        return QPointF(std::isnan(x) ? 0.0 : std::clamp(x, 0.0, w), std::isnan(y) ? 0.0 : std::clamp(y, 0.0, h));
    }
    return point;
}

} // namespace

AnnotationStore::AnnotationStore(QObject* parent)
    : QObject(parent), document_(new AnnotationDocument(this)), format_(&FormatRegistry::instance().default_format())
{
}

AnnotationStore::~AnnotationStore() = default;

const QString& AnnotationStore::image_path() const
{
    return document_->image_path();
}

// The default stamp has a null path, which makes reread_changed_annotation return at once until a
// read or a save has stamped a file.
void AnnotationStore::forget_file()
{
    save_attempted_ = false;
    annotation_unread_ = false;
    annotation_read_ = FileStamp();
}

void AnnotationStore::open(const QString& image_path, const QImage& image, const QSize& full_size)
{
    forget_file();
    image_ = image;
    // A 1500 x 1000 picture opened with a full size of 6000 x 4000 gives 6000 x 4000 here, so
    // corners are clamped to the full image and not to the reduced one.
    image_size_ = full_size.isValid() && !image.isNull() ? full_size : image.size();
    document_->open(image_path, image_size_);
}

void AnnotationStore::replace_image(const QImage& image)
{
    // Pixels of any other size are ignored, since the boxes refer to image_size_ and the two must
    // agree.
    if (image.size() == image_size_)
        image_ = image;
}

AnnotatedImage AnnotationStore::annotated_image() const
{
    return AnnotatedImage{image_path(), image_, image_size_};
}

void AnnotationStore::close()
{
    forget_file();
    image_ = QImage();
    document_->close();
}

void AnnotationStore::set_format(const QString& format_id)
{
    const AnnotationFormat* format = FormatRegistry::instance().by_id(format_id);
    if (!format)
        return;
    // Points at a format the registry holds. It starts at the default format and is replaced only
    // after a null check, so it can be dereferenced everywhere without a test.
    format_ = format;
    emit format_changed();
}

void AnnotationStore::cycle_format()
{
    set_format(FormatRegistry::instance().next(*format_).id());
    document_->save_format_switched();
}

void AnnotationStore::restore_format(const Settings& settings)
{
    const QVariant stored = settings.get(QString::fromLatin1(SETTING_LABEL_FILE_FORMAT));
    // Assigned directly, so unlike set_format this sends no format_changed().
    if (const AnnotationFormat* format = FormatRegistry::instance().by_stored_value(stored.value<LabelFileFormat>()))
        format_ = format;
}

void AnnotationStore::store_format(Settings& settings) const
{
    settings.set(QString::fromLatin1(SETTING_LABEL_FILE_FORMAT), QVariant::fromValue(format_->stored_value()));
}

AnnotationStore::ReadOutcome AnnotationStore::read_annotation(const AnnotationLocation& location,
                                                              const QString& image_path, LoadAs how)
{
    if (image_path.isEmpty())
        return {};
    const QString stem = location.stem_path(image_path);
    for (const AnnotationFormat* format : FormatRegistry::instance().all()) {
        if (format->scope() != FormatScope::PerImage)
            continue;
        const QString candidate = stem + format->suffix();
        if (QFileInfo(candidate).isFile()) {
            // What the file is before its boxes are read: if it changes in between, the
            // next auto-save sees a difference and reads it again rather than writing.
            if (how == LoadAs::Opened)
                annotation_read_ = stamp_of(candidate);
            // The first file that exists decides, even when it turns out to be unreadable; later
            // formats are not tried.
            return read_file(*format, candidate, image_path, how);
        }
    }
    // The stamp has a path but exists is false, so a file that appears there later differs from it
    // and gets read.
    if (how == LoadAs::Opened)
        annotation_read_ = stamp_of(location.path(image_path)); // none yet
    return {};
}

AnnotationStore::ReadOutcome AnnotationStore::read_file(const AnnotationFormat& format, const QString& annotation_path,
                                                        const QString& image_path, LoadAs how)
{
    // The parameter hides the method of the same name, hence the this->.
    if (this->image_path().isEmpty() || !QFileInfo(annotation_path).isFile())
        return {};
    set_format(format.id());
    const ReadResult result = format.read(annotation_path, AnnotatedImage{image_path, image_, image_size_});
    // A complete file without boxes passes too and empties the document; an incomplete one that
    // gave no boxes leaves the document as it was.
    if (result.complete || !result.boxes.isEmpty()) {
        QStringList described;
        for (const ShapeRecord& record : result.boxes)
            described.append(QStringLiteral("%1 (%2 points)").arg(record.label).arg(record.points.size()));
        print_console(
            QStringLiteral("%1 boxes: [%2]").arg(format.display_name(), described.join(QStringLiteral(", "))));
    }
    ReadOutcome outcome;
    if (how == LoadAs::Edit) {
        bool pulled_in = false;
        outcome.boxes = boxes_in_image(result.boxes, pulled_in);
        outcome.verified = result.verified;
        if (pulled_in)
            document_->corners_pulled_in();
    } else if (result.complete || !result.boxes.isEmpty()) {
        load_boxes(result.boxes, result.verified);
    }
    outcome.annotation_path = annotation_path;
    if (result.complete) {
        outcome.kind = ReadOutcome::Kind::Whole;
        return outcome;
    }
    // Auto-save must not write back a part of the file in place of the whole.
    if (how == LoadAs::Opened)
        annotation_unread_ = true;
    outcome.kind = result.boxes.isEmpty() ? ReadOutcome::Kind::Unreadable : ReadOutcome::Kind::Partly;
    if (!result.problems.isEmpty())
        outcome.problem = result.problems.first().reason();
    return outcome;
}

QList<ShapeRecord> AnnotationStore::boxes_in_image(const QList<ShapeRecord>& records, bool& pulled_in) const
{
    const QSize size = document_->image_size();
    QList<ShapeRecord> boxes;
    boxes.reserve(records.size());
    for (const ShapeRecord& record : records) {
        ShapeRecord box;
        box.label = record.label;
        box.points.reserve(record.points.size());
        for (const QPointF& point : record.points)
            box.points.append(point_in_image(point, size, pulled_in));
        box.difficult = record.difficult;
        // Each colour falls back on its own: a record with only a line colour keeps it and takes
        // the label's colour as its fill.
        box.line_color = record.line_color.value_or(generate_color_by_text(record.label));
        box.fill_color = record.fill_color.value_or(generate_color_by_text(record.label));
        boxes.append(box);
    }
    return boxes;
}

void AnnotationStore::load_boxes(const QList<ShapeRecord>& records, bool verified)
{
    bool pulled_in = false;
    // The argument is evaluated before load runs, so pulled_in is settled by the time it is tested
    // below.
    document_->load(boxes_in_image(records, pulled_in), verified);
    // A corner pulled into the image is a change the file does not have yet.
    if (pulled_in)
        document_->corners_pulled_in();
}

bool AnnotationStore::leave_unread_annotation() const
{
    return annotation_unread_ && !document_->is_modified();
}

AnnotationStore::FileStamp AnnotationStore::stamp_of(const QString& path)
{
    FileStamp stamp;
    stamp.path = path;
    QFile file(path);
    const QFileInfo info(path);
    // A file that cannot be opened gets the same stamp as a missing one.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.modified = info.lastModified();
    QCryptographicHash digest(QCryptographicHash::Sha1);
    digest.addData(&file);
    stamp.digest = digest.result();
    return stamp;
}

QString AnnotationStore::reread_changed_annotation(const AnnotationLocation& location)
{
    // Edited boxes are saved over whatever is there: the user's edits win.
    if (document_->is_modified() || image_path().isEmpty() || annotation_read_.path.isNull())
        return QString();
    if (stamp_of(annotation_read_.path) == annotation_read_)
        return QString();
    // Copied first, because read_annotation overwrites annotation_read_.
    const QString changed = annotation_read_.path;
    // Emptied before reading: if the file is gone or unreadable, the read loads nothing and the
    // old boxes would otherwise stay.
    load_boxes({}, false);
    read_annotation(location, image_path());
    return changed;
}

AnnotationStore::WriteOutcome AnnotationStore::save(const QString& target, QStringList& classes)
{
    WriteOutcome outcome;
    if (target.isEmpty())
        return outcome;
    // Set after the check for an empty target and before the write, so a cancelled dialog does not
    // count as an attempt but a failed write does.
    save_attempted_ = true;
    const QString path = path_with_suffix(target);
    try {
        format_->write(path, annotated_image(), document_->boxes(), document_->verified(), classes);
    } catch (const FormatError& e) {
        // Returning here leaves the document's modified state and the old stamp untouched.
        outcome.failed = true;
        outcome.error = e.reason();
        return outcome;
    }
    print_console(QStringLiteral("Image:%1 -> Annotation:%2").arg(image_path(), path));
    document_->mark_saved();
    annotation_unread_ = false;        // written whole now
    annotation_read_ = stamp_of(path); // what is on disk is what is on show
    outcome.annotation_path = path;
    // Sent last, so directly connected slots already find the document marked saved and the stamp
    // renewed.
    emit saved(path);
    return outcome;
}
