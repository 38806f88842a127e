/*
 * Draws a file list row in three parts: the state mark at the left, the path in the middle and the
 * box count at the right. paint() reads what it needs through the roles of FileListModel, lets
 * paint_mark() choose and draw the mark, then gives the path the width left over. sizeHint() keeps
 * rows tall enough for the mark that paint() places in them.
 */
#include "ui/file_list_delegate.h"

#include "ui/file_list_model.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor ANNOTATED_COLOUR(0x2f, 0x6f, 0xd6);
const QColor VERIFIED_COLOUR(0x2e, 0x9d, 0x48);
const QColor UNREADABLE_COLOUR(0xd0, 0x36, 0x2b);
const QColor SHARED_COLOUR(0xe0, 0x8a, 0x1e);

// Draws one mark, the first that applies: unreadable, shared, verified, annotated, then the ring
// for no annotation. An image that is both verified and unreadable thus shows the red mark.
void paint_mark(QPainter* painter, const QRectF& box, const QModelIndex& index, const QColor& text_colour,
                bool selected)
{
    // On a selected row the green and red dots get a ring in the text colour: the
    // selection colour may be close to theirs.
    const bool unreadable = !index.data(FileListModel::UnreadableRole).toString().isNull();
    const bool verified = index.data(FileListModel::VerifiedRole).toBool();
    const bool annotated = index.data(FileListModel::AnnotatedRole).toBool();
    const bool shared = !index.data(FileListModel::SharedRole).toString().isNull();
    // Unreadable and shared do not depend on the annotation having been looked at, so they show
    // even while the marks are unknown.
    if (!unreadable && !shared && !index.data(FileListModel::MarksKnownRole).toBool())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The inset keeps the outlines, up to 1.6 wide and drawn half outside the circle, within the
    // box. A 16 pixel box leaves a circle of 13.
    const QRectF circle = box.adjusted(1.5, 1.5, -1.5, -1.5);
    if (unreadable) {
        painter->setPen(selected ? QPen(text_colour, 1.2) : QPen(Qt::NoPen));
        painter->setBrush(UNREADABLE_COLOUR);
        painter->drawEllipse(circle);
        painter->setPen(QPen(Qt::white, 1.8));
        const double x = circle.center().x();
        // The "!" is a bar from 22% to 58% of the circle's height with a dot at 76%.
        painter->drawLine(QPointF(x, circle.top() + circle.height() * 0.22),
                          QPointF(x, circle.top() + circle.height() * 0.58));
        painter->drawPoint(QPointF(x, circle.top() + circle.height() * 0.76));
    } else if (shared) {
        // Two linked rings: the file is another image's too.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(selected ? text_colour : SHARED_COLOUR, 1.6));
        // For a circle of 13 the radius is 3.9 and the centres lie 2.34 to either side of the
        // middle. The rings overlap and together span 12.48, just inside the circle.
        const double r = circle.width() * 0.3;
        const QPointF middle = circle.center();
        painter->drawEllipse(QPointF(middle.x() - r * 0.6, middle.y()), r, r);
        painter->drawEllipse(QPointF(middle.x() + r * 0.6, middle.y()), r, r);
    } else if (verified) {
        painter->setPen(selected ? QPen(text_colour, 1.2) : QPen(Qt::NoPen));
        painter->setBrush(VERIFIED_COLOUR);
        painter->drawEllipse(circle);
        QPainterPath tick;
        // The tick's three points are fractions of the circle, so it scales with the font.
        tick.moveTo(circle.left() + circle.width() * 0.26, circle.top() + circle.height() * 0.52);
        tick.lineTo(circle.left() + circle.width() * 0.44, circle.top() + circle.height() * 0.70);
        tick.lineTo(circle.left() + circle.width() * 0.76, circle.top() + circle.height() * 0.32);
        painter->setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    } else if (annotated) {
        // The selection colour is often this very blue: a selected row's dot is filled
        // with the text colour instead, still unlike the hollow ring of "no annotation".
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? text_colour : ANNOTATED_COLOUR);
        painter->drawEllipse(circle);
    } else {
        // Taken from the text colour, the ring stays visible on both plain and selected rows.
        QColor faint = text_colour;
        faint.setAlphaF(0.45);
        painter->setPen(QPen(faint, 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(circle);
    }
    painter->restore();
}

} // namespace

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    // Fills the copy with the index's text, font and state; the option passed in has no text yet.
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's background (selection, hover) spans the whole row.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = opt.state & QStyle::State_Selected;
    const QColor text_colour = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const int height = opt.rect.height();
    // The mark is as tall as the font but leaves at least 4 pixels of the row: a row of 22 with a
    // font of 16 gives a mark of 16, starting 3 pixels down.
    const int mark_size = std::min(height - 4, opt.fontMetrics.height());
    const QRect mark_box(opt.rect.left() + 4, opt.rect.top() + (height - mark_size) / 2, mark_size, mark_size);
    paint_mark(painter, mark_box, index, text_colour, selected);

    // The model gives -1 both for no count and for an annotation file that cannot be read.
    // AnnotatedRole tells them apart: the unreadable file gets "?", the rest get nothing.
    const int boxes = index.data(FileListModel::BoxCountRole).toInt();
    QString count_text;
    if (boxes >= 0)
        count_text = QString::number(boxes);
    else if (index.data(FileListModel::AnnotatedRole).toBool())
        count_text = QStringLiteral("?");
    const int count_width = count_text.isEmpty() ? 0 : opt.fontMetrics.horizontalAdvance(count_text) + 6;
    // In a row 200 wide at x = 0 with a mark of 16 and a count width of 20, the mark ends at 19,
    // the path runs from 25 to 175 and the count from 176 to 195, leaving 4 pixels at the right.
    QRect text_rect = opt.rect.adjusted(mark_box.right() - opt.rect.left() + 6, 0, -count_width - 4, 0);

    painter->save();
    painter->setPen(text_colour);
    painter->setFont(opt.font);
    // Cutting in the middle keeps both the first folder and the file name readable.
    const QString path = opt.fontMetrics.elidedText(opt.text, Qt::ElideMiddle, text_rect.width());
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, path);
    if (!count_text.isEmpty()) {
        QColor count_colour = text_colour;
        // The count is dimmed on plain rows only; on the selection colour it keeps the full text
        // colour for contrast.
        if (!selected)
            count_colour.setAlphaF(0.7);
        painter->setPen(count_colour);
        const QRect count_rect(text_rect.right() + 1, opt.rect.top(), count_width, height);
        painter->drawText(count_rect, Qt::AlignRight | Qt::AlignVCenter, count_text);
    }
    painter->restore();
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the base part, such as state and palette, since the focus option is a
        // different subclass.
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect;
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Six pixels over the font height let paint() use the full font height for the mark, with 3
    // above and below.
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
    return size;
}
