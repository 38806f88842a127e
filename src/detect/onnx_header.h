#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// What an ONNX file says about itself beyond its graph, read straight from its bytes:
// the network's library reads the graph but not these.
struct OnnxHeader {
    QMap<QString, QString> metadata;  // the model's key -> value pairs
    std::vector<int64_t> input_shape; // of the first graph input that is not a weight;
                                      // -1 for a dimension without a fixed size
};

// Empty when `bytes` are not an ONNX model (not a well-formed message with a graph).
std::optional<OnnxHeader> read_onnx_header(const QByteArray& bytes);

// The class names of a "names" value as the YOLO exporters store it,
// "{0: 'person', 1: 'bicycle'}", in index order; empty when it is not of that form.
QStringList class_names_from_metadata(const QString& names);
