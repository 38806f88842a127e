#pragma once

#include <QRect>
#include <QSize>
#include <vector>

// One label tag to place: the screen rectangle of its box's outline and the tag's size.
struct TagRequest {
    QRect box;
    QSize size;
};

// Where label tags go on screen, one rectangle per request, in order. A tag sits on its
// box's top-left corner, just above the outline; where that leaves the view it goes just
// inside the box's top instead; and it is always kept whole inside `view`, since a tag
// cut off at the edge cannot be read. A tag that would cover one placed before it moves
// down past it, as long as it stays inside the view; where the boxes are too crowded for
// that, it keeps its first place and may overlap. Boxes with no part in the view get an
// empty rectangle. The placed tags are found through a grid of cells about one tag high,
// so each placement looks at a few neighbours: close to linear in the number of tags.
std::vector<QRect> place_tags(const std::vector<TagRequest>& requests, const QRect& view);

// The place of one tag among tags already placed, which stay where they are: for a box that
// moved, so that the tags of the others do not jump about while it is dragged.
QRect place_tag_among(const TagRequest& request, const QRect& view, const std::vector<QRect>& others);
