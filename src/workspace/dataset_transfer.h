#pragma once

#include "formats/dataset_format.h"
#include "workspace/annotation_location.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class AnnotationFormat;

// Moves the boxes of an opened folder between its per-image annotation files and one
// dataset file (COCO): export reads every image's annotation where the window would load
// it from and writes the one file; import writes each listed image's annotation file in
// the save format. No widgets: the questions and the progress window are the caller's,
// through the callbacks.
class DatasetTransfer {
public:
    // The folder: its images (absolute paths below `root`, as the file list has them)
    // and where their annotation files lie in the format of `format`.
    DatasetTransfer(const QString& root, const QStringList& images, const AnnotationLocation& location,
                    const AnnotationFormat& format);

    // Told how many images of how many are done; false stops the work (the user cancelled).
    using Progress = std::function<bool(int done, int total)>;

    struct ExportOutcome {
        bool written = false;   // the file is in place
        bool cancelled = false; // stopped by the user: nothing was written
        int images = 0;         // images listed in the file
        int boxes = 0;
        QStringList problems; // images left out (and why), or why the file was not written
    };
    // Writes `file` in `format` with every image whose size can be read, and its boxes.
    // `classes` fixes the category numbers (the label list's order). The file is replaced
    // whole at the end, or left as it was when anything failed or the user cancelled.
    ExportOutcome export_to(const DatasetFormat& format, const QString& file, const QStringList& classes,
                            const Progress& progress) const;

    // What an import would do, worked out before anything is written.
    struct ImportPlan {
        bool readable = false;       // the file could be read at all
        QList<DatasetImage> entries; // the entries of images of this folder, in file order
        QStringList images;          // their images (absolute), in the same order
        QSet<QString> existing;      // those of them that have an annotation file already
        QStringList problems;        // entries left out, each with its reason
    };
    ImportPlan plan_import(const DatasetFormat& format, const QString& file) const;

    struct ImportOutcome {
        QStringList written;  // images whose annotation file was written
        QStringList problems; // images not written, each with its reason
        bool cancelled = false;
    };
    // Writes the annotation files of the plan's images in this transfer's format, but
    // those in `leave`. `classes` is extended with the labels it lacked (YOLO's list).
    ImportOutcome import(const ImportPlan& plan, const QSet<QString>& leave, QStringList& classes,
                         const Progress& progress) const;

private:
    QString root_;
    QStringList images_;
    AnnotationLocation location_;
    const AnnotationFormat& format_;
};
