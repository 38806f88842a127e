/*
 * Turns a model's detections into boxes for an image in two separate stages. A ClassMapping first
 * settles the label, from the class list and the rules parse has stored; paired with its
 * rectangle, that label makes a LabelledProposal. proposals_to_add then compares each rectangle
 * with the existing boxes and the proposals already kept, and returns only the new ones.
 */
#include "workspace/class_mapping.h"

#include <QFile>
#include <algorithm>
#include <QTextStream>

ClassMapping::ClassMapping(const QStringList& labels, bool add_new_classes)
    : labels_(labels), add_new_classes_(add_new_classes)
{
}

bool ClassMapping::load_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read the mapping file %1: %2").arg(path, file.errorString());
        return false;
    }
    return parse(QString::fromUtf8(file.readAll()), error);
}

bool ClassMapping::parse(const QString& text, QString* error)
{
    const QString arrow = QStringLiteral("->");
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int at = line.indexOf(arrow);
        const QString from = at < 0 ? QString() : line.left(at).trimmed();
        // Empty both when the line has no arrow and when nothing stands before it.
        if (from.isEmpty()) {
            if (error)
                *error = QStringLiteral("Mapping file line %1: expected \"model class -> label\"").arg(i + 1);
            return false;
        }
        // The first arrow splits the line, so "a -> b -> c" maps a to "b -> c". A later line for
        // the same class replaces the earlier rule.
        rules_.insert(from, line.mid(at + arrow.size()).trimmed());
    }
    return true;
}

std::optional<QString> ClassMapping::label_for(const QString& model_class) const
{
    if (labels_.contains(model_class))
        return model_class;
    // Runs only after the exact match failed, so a list with both Dog and dog gives each its own
    // label.
    for (const QString& label : labels_)
        if (!label.isEmpty() && label.compare(model_class, Qt::CaseInsensitive) == 0)
            return label;
    const auto rule = rules_.constFind(model_class);
    if (rule != rules_.constEnd()) {
        if (rule->isEmpty())
            return std::nullopt;
        return *rule;
    }
    if (add_new_classes_ && !model_class.isEmpty())
        return model_class;
    return std::nullopt;
}

// Two 10 x 10 boxes set 1 apart share 90 of 110, about 0.82, and count as the same box; set 2
// apart they share 80 of 120, about 0.67, and do not.
double box_iou(const QRectF& a, const QRectF& b)
{
    const QRectF common = a.intersected(b);
    if (common.isEmpty())
        return 0.0;
    const double inter = common.width() * common.height();
    const double uni = a.width() * a.height() + b.width() * b.height() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

QRectF box_rect(const ShapeRecord& box)
{
    // The null rectangle overlaps nothing, so a box without points keeps no proposal out.
    if (box.points.isEmpty())
        return QRectF();
    double left = box.points.first().x(), right = left, top = box.points.first().y(), bottom = top;
    for (const QPointF& p : box.points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QList<ShapeRecord> proposals_to_add(const QList<LabelledProposal>& proposals, const QList<ShapeRecord>& existing,
                                    ProposalRule rule)
{
    QList<LabelledProposal> kept_boxes;
    for (const ShapeRecord& box : existing)
        kept_boxes.append({box.label, box_rect(box)});
    // Entries below this index are existing boxes, later ones are proposals kept in this run; only
    // the former fall under the stricter overlap test.
    const int existing_count = kept_boxes.size();
    QList<ShapeRecord> added;
    for (const LabelledProposal& proposal : proposals) {
        const QRectF& r = proposal.box;
        if (r.width() <= 0 || r.height() <= 0)
            continue;
        bool drop = false;
        for (int i = 0; i < kept_boxes.size() && !drop; ++i) {
            const LabelledProposal& other = kept_boxes.at(i);
            if (rule == ProposalRule::OverlapNothing && i < existing_count)
                drop = r.intersects(other.box);
            else
                drop = other.label == proposal.label && box_iou(r, other.box) >= SAME_BOX_IOU;
        }
        if (drop)
            continue;
        kept_boxes.append(proposal);
        ShapeRecord box;
        box.label = proposal.label;
        box.points = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        added.append(box);
    }
    return added;
}
