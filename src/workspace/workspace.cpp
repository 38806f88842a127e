/*
 * Creates the parts the window works on and joins them together.
 */
#include "workspace/workspace.h"

#include "document/annotation_document.h"
#include "workspace/annotation_store.h"
#include "workspace/box_editor.h"
#include "workspace/dataset.h"
#include "workspace/label_policy.h"
#include "workspace/preferences.h"

// Members are initialised in the order the class declares them, so editor_ must stay declared
// after store_ and labels_, which it is given.
Workspace::Workspace(QObject* parent)
    : QObject(parent), dataset_(new Dataset(this)), store_(new AnnotationStore(this)), labels_(new LabelPolicy(this)),
      preferences_(new Preferences(this)), editor_(new BoxEditor(&store_->document(), labels_, this))
{
}

Workspace::~Workspace() = default;

AnnotationDocument& Workspace::document() const
{
    return store_->document();
}
