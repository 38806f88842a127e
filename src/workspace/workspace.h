#pragma once

#include "workspace/recent_files.h"
#include "workspace/settings.h"

#include <QObject>

class AnnotationDocument;
class AnnotationStore;
class BoxEditor;
class Dataset;
class LabelPolicy;
class Preferences;

// Everything the window shows and edits, without a widget: the stored settings, the
// images being worked through, the open image's annotation and its edits, the classes,
// the preferences and the images opened last. The window builds its widgets over one
// Workspace and turns the user's actions into calls on it; tests drive it with or
// without a window.
class Workspace : public QObject {
    Q_OBJECT
public:
    explicit Workspace(QObject* parent = nullptr);
    ~Workspace() override;

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    Dataset& dataset() const { return *dataset_; }
    // The open image's annotation file: its boxes, the save format, loading and saving.
    AnnotationStore& store() const { return *store_; }
    // The open image's boxes, verified mark and edit history (the store's).
    AnnotationDocument& document() const;
    LabelPolicy& labels() const { return *labels_; }
    Preferences& preferences() const { return *preferences_; }
    // Every change to the open image's boxes, as one command of its history.
    BoxEditor& editor() const { return *editor_; }
    RecentFiles& recent_files() { return recent_files_; }

private:
    Settings settings_;
    Dataset* dataset_;
    AnnotationStore* store_;
    LabelPolicy* labels_;
    Preferences* preferences_;
    BoxEditor* editor_;
    RecentFiles recent_files_;
};
