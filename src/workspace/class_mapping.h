#pragma once

#include "formats/records.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

// How a model's class names become labels of the class list. A model trained elsewhere
// rarely names its classes exactly as the list does, so a name is looked up in order:
//   1. the same name in the class list;
//   2. the same name in another letter case ("Dog" for "dog");
//   3. the mapping file, a text file of lines
//          model class -> label
//          model class ->            (nothing after the arrow: the class is dropped)
//      where blank lines and lines starting with '#' are ignored and names are trimmed;
//   4. otherwise the class is dropped, unless new classes may be added: then the model's
//      own name becomes a new label.
// Widget-free; the window and the folder run use one mapping for a whole run.
class ClassMapping {
public:
    ClassMapping() = default;
    // `labels`: the class list as it is now.
    ClassMapping(const QStringList& labels, bool add_new_classes);

    // Reads a mapping file (UTF-8). False, with the line and reason in `error`, when the
    // file cannot be read or a line has no arrow; the rules read so far are kept.
    bool load_file(const QString& path, QString* error);
    // The same from the file's text (for tests and for the file above).
    bool parse(const QString& text, QString* error);

    // The label a model class gets; none: the class is dropped.
    std::optional<QString> label_for(const QString& model_class) const;

private:
    QStringList labels_;
    bool add_new_classes_ = false;
    // model class -> label; an empty label drops the class.
    QHash<QString, QString> rules_;
};

// One box a model proposed, with the label the mapping gave it.
struct LabelledProposal {
    QString label;
    QRectF box;
};

// Intersection over union of two rectangles (0 when either is empty).
double box_iou(const QRectF& a, const QRectF& b);
// The rectangle spanned by a box's corner points.
QRectF box_rect(const ShapeRecord& box);

// Which proposals join `existing`:
//  - SameLabelIou: a proposal is left out when it overlaps a box (existing, or a proposal
//    taken before it) of the same label with IoU >= 0.7, so running a model twice on an
//    image adds nothing the second time;
//  - OverlapNothing: a proposal is left out when it overlaps any existing box at all (an
//    image labelled by hand gets only what its user missed), or a same-label proposal
//    taken before it as above.
// The proposals kept become four-corner boxes, in their order.
enum class ProposalRule { SameLabelIou, OverlapNothing };
QList<ShapeRecord> proposals_to_add(const QList<LabelledProposal>& proposals, const QList<ShapeRecord>& existing,
                                    ProposalRule rule);
constexpr double SAME_BOX_IOU = 0.7;
