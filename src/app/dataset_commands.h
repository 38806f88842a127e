#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class DatasetFormat;
class NavigationWindow;
class Workspace;

// File > Export Dataset and File > Import Dataset: the whole opened folder to one dataset
// file (COCO) and back, in the save format in force. The work is DatasetTransfer's; this
// asks the questions (the file, replacing annotation files that exist, the open image's
// unsaved changes), shows the progress window and tells what came of it.
class DatasetCommands : public QObject {
    Q_OBJECT
public:
    DatasetCommands(Workspace& workspace, NavigationWindow& window, QObject* parent = nullptr);

    // Writes one file in `format` with the boxes of every image of the opened folder, as
    // their annotation files in the save format hold them. Cancelling writes nothing.
    void export_dataset(const DatasetFormat& format);
    // Writes the annotation file of every image of the opened folder that a file in
    // `format` lists, asking once before replacing any that exist. The open image is read
    // again when its file was written; with unsaved changes, it is left out.
    void import_dataset(const DatasetFormat& format);

signals:
    // Annotation files of the folder were written: the file list's marks are stale.
    void annotation_files_written();

private:
    // No folder open: says so and gives false.
    bool folder_open();
    // The problems of a run, in a message box (the first ones, and how many more).
    void report(const QString& title, const QString& summary, const QStringList& problems);

    Workspace& workspace_;
    NavigationWindow& window_;
};
