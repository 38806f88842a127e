#include "app/annotation_marks.h"

#include "formats/create_ml_io.h"
#include "formats/format_errors.h"
#include "formats/pascal_voc_io.h"
#include "formats/yolo_io.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QtConcurrent>

AnnotationMarks::AnnotationMarks(FileListModel* model, QObject* parent) : QObject(parent), model_(model)
{
    pool_.setMaxThreadCount(1);
    // A refilled list is a new list: nothing read for the old one applies to it.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        cancel();
        stale_ = true;
    });
}

AnnotationMarks::~AnnotationMarks()
{
    cancel();
    // Before the QObject part goes: the worker posts its batches to this object.
    pool_.waitForDone();
}

QString AnnotationMarks::annotation_path(const QString& image_path, const QString& save_dir, LabelFileFormat format)
{
    const QFileInfo image(image_path);
    const QString stem = save_dir.isNull() ? image.dir().filePath(image.completeBaseName())
                                           : QDir(save_dir).filePath(image.completeBaseName());
    return stem + format_extension(format);
}

FileMarks AnnotationMarks::read_marks(const QString& image_path, const QString& save_dir, LabelFileFormat format)
{
    FileMarks marks;
    marks.known = true;
    const QString path = annotation_path(image_path, save_dir, format);
    if (!QFileInfo(path).isFile())
        return marks;
    marks.annotated = true;
    // The same readers as loading, so that the count is the number of boxes the image
    // shows when opened.
    try {
        switch (format) {
        case LabelFileFormat::PASCAL_VOC: {
            const PascalVocReader reader(path);
            // A file the reader gave up on is not an annotation to count on.
            marks.boxes = reader.complete ? reader.get_shapes().size() : -1;
            marks.verified = reader.verified;
            break;
        }
        case LabelFileFormat::YOLO: {
            // The image's size only scales the boxes; the count does not need it.
            const YoloReader reader(path, QImage());
            marks.boxes = reader.get_shapes().size();
            break;
        }
        case LabelFileFormat::CREATE_ML: {
            const CreateMLReader reader(path, image_path);
            marks.boxes = reader.decoded ? reader.get_shapes().size() : -1;
            marks.verified = reader.verified;
            break;
        }
        }
    } catch (const FormatError&) {
        marks.boxes = -1;
    }
    return marks;
}

void AnnotationMarks::cancel()
{
    if (reading_)
        reading_->cancelled = true;
    reading_.reset();
    ++generation_; // batches already on their way are dropped
    busy_ = false;
}

void AnnotationMarks::follow(const QString& save_dir, LabelFileFormat format)
{
    if (stale_ || save_dir != save_dir_ || save_dir.isNull() != save_dir_.isNull() || format != format_)
        start(save_dir, format);
}

void AnnotationMarks::start(const QString& save_dir, LabelFileFormat format)
{
    cancel();
    stale_ = false;
    save_dir_ = save_dir;
    format_ = format;
    refreshed_.clear();
    model_->forget_marks();
    const QStringList images = model_->images(); // shared, not copied: the worker only reads it
    if (images.isEmpty()) {
        emit finished();
        return;
    }
    auto reading = std::make_shared<Reading>();
    reading_ = reading;
    busy_ = true;
    const quint64 generation = generation_;
    QtConcurrent::run(&pool_, [this, reading, generation, images, save_dir, format] {
        QVector<FileMarks> batch;
        int first = 0;
        QElapsedTimer since_sent;
        since_sent.start();
        for (int row = 0; row < images.size(); ++row) {
            if (reading->cancelled)
                return;
            batch.append(read_marks(images.at(row), save_dir, format));
            const bool last = row + 1 == images.size();
            if (last || batch.size() >= BATCH_ROWS || since_sent.elapsed() >= BATCH_MS) {
                QMetaObject::invokeMethod(
                    this, [this, generation, first, batch] { deliver(generation, first, batch); },
                    Qt::QueuedConnection);
                first = row + 1;
                batch.clear();
                since_sent.restart();
            }
        }
    });
}

void AnnotationMarks::deliver(quint64 reading, int first, const QVector<FileMarks>& marks)
{
    if (reading != generation_)
        return;
    if (refreshed_.isEmpty()) {
        model_->set_marks(first, marks);
    } else {
        QVector<FileMarks> merged = marks;
        for (int i = 0; i < merged.size(); ++i)
            if (refreshed_.contains(first + i))
                merged[i] = model_->marks(first + i);
        model_->set_marks(first, merged);
    }
    if (first + marks.size() >= model_->rowCount()) {
        busy_ = false;
        reading_.reset();
        emit finished();
    }
}

void AnnotationMarks::refresh(const QString& image_path)
{
    const int row = model_->row_of(image_path);
    if (row < 0)
        return;
    if (busy_)
        refreshed_.insert(row);
    model_->set_marks(row, {read_marks(image_path, save_dir_, format_)});
}
