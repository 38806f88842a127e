#pragma once

#include "detect/detector.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

// How a picture is fitted into the network's square input: scaled to fit, keeping its
// aspect ratio, centred, with grey bars on the sides it does not fill.
struct Letterbox {
    int input = 0;      // side of the square input
    double scale = 1.0; // input pixels per image pixel
    int left = 0;       // where the scaled picture starts in the input
    int top = 0;
    QSize scaled; // the picture's size in the input
    QSize image;  // the picture's own size

    static Letterbox fit(QSize image, int input);
    // An input-pixel box (centre and size) in image pixels, clipped to the image.
    QRectF to_image(float cx, float cy, float w, float h) const;
};

// The two output layouts of YOLO exporters.
enum class OutputLayout {
    BoxRows,    // [1, N, 5+C] (YOLOv5/v7): cx, cy, w, h, objectness, C class scores a row
    BoxColumns, // [1, 4+C, N] (YOLOv8/v11): cx, cy, w, h, C class scores a column
};

struct OutputShape {
    OutputLayout layout = OutputLayout::BoxColumns;
    int64_t boxes = 0;
};

// Which layout an output of `shape` is for a model of `classes` classes; empty `error`
// when it is one of them, else the reason naming the shape.
OutputShape output_shape(const std::vector<int64_t>& shape, int classes, QString* error);

// "1x84x8400", for messages.
QString shape_text(const std::vector<int64_t>& shape);

struct DecodeOptions {
    int classes = 0;
    float confidence = 0.25f;
    float iou = 0.45f;
    // The best this many candidates (by score) go on to suppression, however many the
    // model proposes, so memory and time stay bounded.
    int max_candidates = 4096;
    int max_detections = 1000;
};

// The detections in a network output of `shape` (checked with output_shape() first):
// each box takes its best class, boxes under the confidence threshold, of non-finite
// numbers or of no size are dropped, the rest are suppressed class by class and mapped
// back to image pixels. Sorted by falling score.
std::vector<Detection> decode_output(const float* data, const OutputShape& shape, const DecodeOptions& options,
                                     const Letterbox& letterbox);

// Keeps, in each class, the boxes that overlap no higher-scoring kept box of that class
// by more than `iou` (intersection over union). Input in any order; output by falling
// score.
std::vector<Detection> suppress_per_class(std::vector<Detection> detections, float iou);

float intersection_over_union(const QRectF& a, const QRectF& b);
