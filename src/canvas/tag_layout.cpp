/*
 * Puts label rectangles onto a view one after another, so that they overlap as little as a bounded
 * search allows. Both public functions build a fresh PlacedTags grid and call place(), which asks
 * the grid for an overlap, moves the tag below it and registers the tag once it is free. Earlier
 * tags therefore keep their spot and later ones give way. Grid cells hold indices into one list of
 * rectangles, so a tag that spans several cells is stored once and found from each.
 */
#include "canvas/tag_layout.h"

#include <algorithm>

namespace {

constexpr int CELL_WIDTH = 64;
// A tag moves down past at most this many others before it gives up and overlaps.
constexpr int MOST_SHIFTS = 12;

// The placed tags that do not overlap one another, by the grid cells they meet.
class PlacedTags {
public:
    // The minimum of 4 keeps span() from dividing by zero. Members are initialised in declaration
    // order, so cell_height_ must stay declared before rows_, and both counts before cells_.
    PlacedTags(const QRect& view, int cell_height)
        : view_(view), cell_height_(std::max(4, cell_height)), columns_(view.width() / CELL_WIDTH + 1),
          rows_(view.height() / cell_height_ + 1), cells_(static_cast<size_t>(columns_) * rows_)
    {
    }

    // The lowest bottom edge among the placed tags that `tag` overlaps, or none.
    bool lowest_overlap(const QRect& tag, int* bottom) const
    {
        bool found = false;
        // A tag that shares several cells with `tag` is met more than once, which does no harm to
        // a maximum.
        for_cells(tag, [&](const std::vector<int>& cell) {
            for (const int i : cell)
                if (placed_[i].intersects(tag)) {
                    *bottom = found ? std::max(*bottom, placed_[i].bottom()) : placed_[i].bottom();
                    found = true;
                }
        });
        return found;
    }

    void add(const QRect& tag)
    {
        const int index = static_cast<int>(placed_.size());
        placed_.push_back(tag);
        for_cells_mutable(tag, [index](std::vector<int>& cell) { cell.push_back(index); });
    }

private:
    template <typename F> void for_cells(const QRect& r, F&& visit) const
    {
        int c0, c1, r0, r1;
        span(r, &c0, &c1, &r0, &r1);
        for (int row = r0; row <= r1; ++row)
            for (int col = c0; col <= c1; ++col)
                visit(cells_[static_cast<size_t>(row) * columns_ + col]);
    }
    template <typename F> void for_cells_mutable(const QRect& r, F&& visit)
    {
        int c0, c1, r0, r1;
        span(r, &c0, &c1, &r0, &r1);
        for (int row = r0; row <= r1; ++row)
            for (int col = c0; col <= c1; ++col)
                visit(cells_[static_cast<size_t>(row) * columns_ + col]);
    }
    void span(const QRect& r, int* c0, int* c1, int* r0, int* r1) const
    {
        // Rectangles outside the view clamp to the border cells, so two that intersect still share
        // at least one cell.
        auto clamp = [](int v, int hi) { return std::clamp(v, 0, hi - 1); };
        *c0 = clamp((r.left() - view_.left()) / CELL_WIDTH, columns_);
        *c1 = clamp((r.right() - view_.left()) / CELL_WIDTH, columns_);
        *r0 = clamp((r.top() - view_.top()) / cell_height_, rows_);
        *r1 = clamp((r.bottom() - view_.top()) / cell_height_, rows_);
    }

    QRect view_;
    int cell_height_;
    int columns_;
    int rows_;
    std::vector<std::vector<int>> cells_;
    std::vector<QRect> placed_;
};

// Places one tag against those in `placed`, and adds it there when it found a free place.
QRect place(const TagRequest& request, const QRect& view, PlacedTags& placed)
{
    const int w = request.size.width();
    const int h = request.size.height();
    if (!request.box.intersects(view) || w <= 0 || h <= 0)
        return QRect();
    // QRect::right() is left + width - 1, hence the + 1: with a view of 0..99, a tag 30 wide and a
    // box at 90, x is min(90, 70) = 70. The outer max comes last, so a tag wider than the view
    // starts at its left edge.
    const int x = std::max(view.left(), std::min(request.box.left(), view.right() + 1 - w));
    const int above = request.box.top() - h;
    int y = above >= view.top() ? above : std::max(request.box.top(), view.top());
    y = std::max(view.top(), std::min(y, view.bottom() + 1 - h));
    const QRect first(x, y, w, h);
    QRect tag = first;
    for (int shift = 0; shift <= MOST_SHIFTS; ++shift) {
        int bottom = 0;
        if (!placed.lowest_overlap(tag, &bottom)) {
            placed.add(tag);
            return tag;
        }
        // The moved tag would fill bottom + 1 to bottom + h: with a view ending at 99 and h = 20,
        // a bottom of 79 still fits (80..99) and 80 does not.
        if (bottom + 1 + h > view.bottom() + 1)
            break;
        tag.moveTop(bottom + 1);
    }
    return first;
}

} // namespace

std::vector<QRect> place_tags(const std::vector<TagRequest>& requests, const QRect& view)
{
    std::vector<QRect> result(requests.size());
    if (view.isEmpty() || requests.empty())
        return result;
    // With cells as high as the tallest tag, a tag meets at most two rows.
    int tallest = 0;
    for (const TagRequest& request : requests)
        tallest = std::max(tallest, request.size.height());
    PlacedTags placed(view, tallest);
    for (size_t i = 0; i < requests.size(); ++i)
        result[i] = place(requests[i], view, placed);
    return result;
}

QRect place_tag_among(const TagRequest& request, const QRect& view, const std::vector<QRect>& others)
{
    if (view.isEmpty())
        return QRect();
    PlacedTags placed(view, request.size.height());
    // These go in without an overlap test, so they may overlap one another; lowest_overlap() copes
    // with that.
    for (const QRect& other : others)
        if (!other.isEmpty())
            placed.add(other);
    return place(request, view, placed);
}
