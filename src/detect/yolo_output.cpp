/*
 * Turns the raw floats of a YOLO network's output into detections in image pixels. Letterbox::fit
 * and output_shape come first, since decode_output needs the placement of the picture in the input
 * and the layout of the numbers. decode_output then keeps the best-scoring boxes in a bounded
 * heap, suppresses overlaps in network pixels and maps the survivors back through
 * Letterbox::to_image. Scores filter early and geometry is read from the output again when needed,
 * so only small candidate records are held in between.
 */
#include "detect/yolo_output.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

// The tighter side sets the scale. A 1280x720 picture in an input of 640 gets min(0.5, 0.89) =
// 0.5, so it is scaled to 640x360 with left 0 and top 140.
Letterbox Letterbox::fit(QSize image, int input)
{
    Letterbox box;
    box.input = input;
    box.image = image;
    // Without a picture or an input there is nothing to divide by; scale stays 1, so to_image
    // still has a non-zero divisor.
    if (image.isEmpty() || input <= 0)
        return box;
    box.scale = std::min(double(input) / image.width(), double(input) / image.height());
    // Rounding could give a very thin picture no height: 10000x1 in 640 has a scaled height of
    // 0.064, which becomes 1.
    const int width = std::clamp(static_cast<int>(std::lround(image.width() * box.scale)), 1, input);
    const int height = std::clamp(static_cast<int>(std::lround(image.height() * box.scale)), 1, input);
    box.scaled = QSize(width, height);
    // Centred; an odd leftover pixel goes to the right and bottom, as the exporters' own
    // pre-processing puts it.
    box.left = (input - width) / 2;
    box.top = (input - height) / 2;
    return box;
}

// Undoes fit: takes off the bar, then divides by the scale. With the 1280x720 picture in 640, a
// box centred at (320, 320) of size 64x36 runs from (576, 324) to (704, 396). Each corner is
// clamped on its own, so a box beyond one side collapses to zero width or height there.
QRectF Letterbox::to_image(float cx, float cy, float w, float h) const
{
    const double x1 = std::clamp((cx - w / 2.0 - left) / scale, 0.0, double(image.width()));
    const double y1 = std::clamp((cy - h / 2.0 - top) / scale, 0.0, double(image.height()));
    const double x2 = std::clamp((cx + w / 2.0 - left) / scale, 0.0, double(image.width()));
    const double y2 = std::clamp((cy + h / 2.0 - top) / scale, 0.0, double(image.height()));
    return QRectF(QPointF(x1, y1), QPointF(x2, y2));
}

QString shape_text(const std::vector<int64_t>& shape)
{
    QStringList dims;
    for (int64_t dim : shape)
        dims.append(QString::number(dim));
    return dims.join(QLatin1Char('x'));
}

// For 80 classes, 1x84x8400 is read as 8400 columns and 1x25200x85 as 25200 rows. A failed match
// returns zero boxes along with the error.
OutputShape output_shape(const std::vector<int64_t>& shape, int classes, QString* error)
{
    OutputShape out;
    error->clear();
    if (shape.size() == 3 && shape[0] == 1 && classes > 0) {
        // An output of as many boxes as classes plus four or five is both layouts at once;
        // real models propose thousands of boxes, so the layout of the longer side wins.
        const bool columns = shape[1] == 4 + classes && shape[2] > 0;
        const bool rows = shape[2] == 5 + classes && shape[1] > 0;
        if (columns && (!rows || shape[2] >= shape[1])) {
            out.layout = OutputLayout::BoxColumns;
            out.boxes = shape[2];
            return out;
        }
        if (rows) {
            out.layout = OutputLayout::BoxRows;
            out.boxes = shape[1];
            return out;
        }
    }
    *error = QCoreApplication::translate("Detector",
                                         "The model's output has the shape %1, which is neither 1x(4+classes)xN "
                                         "(YOLOv8/v11) nor 1xNx(5+classes) (YOLOv5/v7) for %2 classes")
                 .arg(shape_text(shape))
                 .arg(classes);
    return out;
}

// Two 10x10 boxes shifted by 5 along one axis share 50 of 150, giving 0.33. Boxes that only touch
// have no overlap and give 0.
float intersection_over_union(const QRectF& a, const QRectF& b)
{
    const double iw = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double ih = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    if (iw <= 0 || ih <= 0)
        return 0.f;
    const double inter = iw * ih;
    const double uni = a.width() * a.height() + b.width() * b.height() - inter;
    return uni > 0 ? static_cast<float>(inter / uni) : 0.f;
}

// Greedy: the strongest box is taken first and each later one is tested only against kept boxes,
// so a suppressed box suppresses nothing itself. An overlap of exactly `iou` is kept. The stable
// sort leaves equal scores in input order.
std::vector<Detection> suppress_per_class(std::vector<Detection> detections, float iou)
{
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    std::vector<Detection> kept;
    for (const Detection& candidate : detections) {
        bool overlaps = false;
        for (const Detection& k : kept)
            if (k.class_index == candidate.class_index && intersection_over_union(k.box, candidate.box) > iou) {
                overlaps = true;
                break;
            }
        if (!overlaps)
            kept.push_back(candidate);
    }
    return kept;
}

namespace {

// Holds the box's index instead of its geometry, which can be read from the output again.
struct Candidate {
    float score;
    int class_index;
    int64_t box; // which box of the output
    // std::greater calls this; it turns the priority queue, which normally has its largest element
    // on top, into a min-heap.
    bool operator>(const Candidate& other) const { return score > other.score; }
};

// The best `limit` candidates seen, by score: a min-heap whose top is the weakest kept.
class BestCandidates {
public:
    // At least one place, because offer reads the heap's top once it is full and an empty heap has
    // none.
    explicit BestCandidates(int limit) : limit_(static_cast<size_t>(std::max(1, limit))) { }
    void offer(float score, int class_index, int64_t box)
    {
        // Once full, a newcomer must beat the weakest kept score; on a tie the earlier one stays.
        if (heap_.size() < limit_) {
            heap_.push({score, class_index, box});
        } else if (score > heap_.top().score) {
            heap_.pop();
            heap_.push({score, class_index, box});
        }
    }
    // Empties the heap, weakest first. The caller need not reverse this, as suppress_per_class
    // sorts by falling score.
    std::vector<Candidate> take()
    {
        std::vector<Candidate> out;
        out.reserve(heap_.size());
        while (!heap_.empty()) {
            out.push_back(heap_.top());
            heap_.pop();
        }
        return out;
    }

private:
    size_t limit_;
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> heap_;
};

bool usable(float value)
{
    return std::isfinite(value);
}

} // namespace

std::vector<Detection> decode_output(const float* data, const OutputShape& shape, const DecodeOptions& options,
                                     const Letterbox& letterbox)
{
    const int classes = options.classes;
    const int64_t n = shape.boxes;
    BestCandidates best(options.max_candidates);

    // The geometry of box i, as cx, cy, w, h; false when it is no box at all.
    const bool rows = shape.layout == OutputLayout::BoxRows;
    // Floats from one box to the next in the row layout; the column layout steps by `n` instead.
    const int64_t stride = 5 + classes;
    // Only boxes that reach into the picture (not just the grey bars) count.
    const float pic_left = static_cast<float>(letterbox.left);
    const float pic_top = static_cast<float>(letterbox.top);
    const float pic_right = pic_left + static_cast<float>(letterbox.scaled.width());
    const float pic_bottom = pic_top + static_cast<float>(letterbox.scaled.height());
    // For 80 classes, the width (k = 2) of box 2 is at 2 * 85 + 2 = 172 in rows; in columns with
    // 8400 boxes it is at 2 * 8400 + 2 = 16802.
    auto geometry = [&](int64_t i, float* out) {
        for (int k = 0; k < 4; ++k)
            out[k] = rows ? data[i * stride + k] : data[k * n + i];
        return usable(out[0]) && usable(out[1]) && usable(out[2]) && usable(out[3]) && out[2] > 0.f && out[3] > 0.f &&
               out[0] - out[2] / 2 < pic_right && out[0] + out[2] / 2 > pic_left && out[1] - out[3] / 2 < pic_bottom &&
               out[1] + out[3] / 2 > pic_top;
    };
    // The cheap tests run before the geometry is read. A class of -1 means no class scored above
    // zero, which must be dropped even at a threshold of 0.
    auto offer = [&](float score, int class_index, int64_t i) {
        float g[4];
        if (class_index >= 0 && score >= options.confidence && usable(score) && geometry(i, g))
            best.offer(score, class_index, i);
    };

    if (rows) {
        for (int64_t i = 0; i < n; ++i) {
            const float* row = data + i * stride;
            const float objectness = row[4];
            // With class scores of at most 1 the product cannot exceed the objectness, so a weak
            // row is skipped without scanning its classes.
            if (!(objectness >= options.confidence)) // also drops NaN
                continue;
            int best_class = -1;
            float best_score = 0.f;
            // The strict comparison gives a tie to the lower class index and passes over NaN
            // scores.
            for (int c = 0; c < classes; ++c)
                if (row[5 + c] > best_score) {
                    best_score = row[5 + c];
                    best_class = c;
                }
            offer(objectness * best_score, best_class, i);
        }
    } else {
        // Scores lie class by class across all boxes: a block of boxes at a time keeps the
        // reads in order and the scratch small.
        const int64_t block = 1024;
        std::vector<float> top(static_cast<size_t>(block));
        std::vector<int> top_class(static_cast<size_t>(block));
        for (int64_t start = 0; start < n; start += block) {
            // The last block may be short: 8400 boxes make eight blocks of 1024 and one of 208.
            const int64_t count = std::min(block, n - start);
            // The scratch is reused, so the previous block's winners must be wiped first.
            std::fill(top.begin(), top.begin() + count, 0.f);
            std::fill(top_class.begin(), top_class.begin() + count, -1);
            for (int c = 0; c < classes; ++c) {
                // Class scores follow the four geometry runs, each `n` long; `start` moves to this
                // block within the run.
                const float* scores = data + (4 + c) * n + start;
                for (int64_t j = 0; j < count; ++j)
                    if (scores[j] > top[static_cast<size_t>(j)]) {
                        top[static_cast<size_t>(j)] = scores[j];
                        top_class[static_cast<size_t>(j)] = c;
                    }
            }
            for (int64_t j = 0; j < count; ++j)
                offer(top[static_cast<size_t>(j)], top_class[static_cast<size_t>(j)], start + j);
        }
    }

    // Suppression in the network's pixels, before clipping, so that boxes cut by the image
    // edge compare as the model drew them.
    std::vector<Detection> candidates;
    for (const Candidate& candidate : best.take()) {
        float g[4];
        // The result needs no check: this box passed the same test when it was offered.
        geometry(candidate.box, g);
        Detection d;
        d.box = QRectF(g[0] - g[2] / 2.0, g[1] - g[3] / 2.0, g[2], g[3]);
        d.class_index = candidate.class_index;
        d.score = candidate.score;
        candidates.push_back(d);
    }
    std::vector<Detection> kept = suppress_per_class(std::move(candidates), options.iou);
    // The list is sorted by falling score, so cutting the tail drops the weakest.
    if (kept.size() > static_cast<size_t>(options.max_detections))
        kept.resize(static_cast<size_t>(options.max_detections));
    std::vector<Detection> out;
    out.reserve(kept.size());
    for (Detection& d : kept) {
        const QRectF& b = d.box;
        // `b` refers to the box being overwritten; this works because the arguments are computed
        // before the assignment.
        d.box = letterbox.to_image(static_cast<float>(b.center().x()), static_cast<float>(b.center().y()),
                                   static_cast<float>(b.width()), static_cast<float>(b.height()));
        // A box wholly outside the picture clips to nothing.
        if (d.box.width() > 0 && d.box.height() > 0)
            out.push_back(d);
    }
    return out;
}
