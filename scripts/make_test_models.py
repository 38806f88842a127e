#!/usr/bin/python3
"""Builds the small ONNX detection graphs the tests and the detection benchmark run.

Each graph is a real convolution stack over the picture, with heads laid out as the YOLO
exporters lay theirs out (1x1 convolutions, Reshape, Transpose, Concat). The heads' weights
are zero and their biases (plus a constant for chosen anchors) make the outputs, so every
graph proposes the same known boxes whatever the picture; only the cost of running it is
real. Weights are seeded, so running this again gives the same files.

Run with Debian's Python, which has python3-onnx and python3-numpy:
    /usr/bin/python3 scripts/make_test_models.py [output folder]
(default: tests/fixtures/models). The committed files are its output.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 12
rng = np.random.default_rng(20261215)


class Graph:
    def __init__(self, size):
        self.nodes = []
        self.inits = []
        self.count = 0
        dim = size if size else None
        shape = [1, 3, dim or "height", dim or "width"]
        self.input = helper.make_tensor_value_info("images", TensorProto.FLOAT, shape)

    def name(self, base):
        self.count += 1
        return f"{base}_{self.count}"

    def init(self, array, base="w", dtype=np.float32):
        name = self.name(base)
        self.inits.append(numpy_helper.from_array(array.astype(dtype), name))
        return name

    def node(self, op, inputs, **attrs):
        out = self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def conv(self, x, weight, bias, stride=1, relu=True):
        k = int(self.weight_shape[weight][2])
        y = self.node("Conv", [x, weight, bias], kernel_shape=[k, k], strides=[stride, stride],
                      pads=[k // 2] * 4)
        return self.node("Relu", [y]) if relu else y

    def weights(self, cout, cin, k):
        # He initialisation keeps the activations of the stack about the same size.
        w = rng.normal(0.0, np.sqrt(2.0 / (cin * k * k)), (cout, cin, k, k))
        name = self.init(w)
        b = self.init(np.zeros(cout), "b")
        self.weight_shape = getattr(self, "weight_shape", {})
        self.weight_shape[name] = w.shape
        return name, b

    def head(self, x, cin, values, spatial):
        """A zero 1x1 convolution whose bias and added constant give `values`
        ([channels, anchors]); returns [1, channels, anchors]."""
        channels, anchors = values.shape
        w = self.init(np.zeros((channels, cin, 1, 1)))
        self.weight_shape[w] = (channels, cin, 1, 1)
        base = np.median(values, axis=1)  # what most anchors hold, as the bias
        b = self.init(base, "b")
        y = self.conv(x, w, b, relu=False)
        rest = values - base[:, None]
        if np.any(rest):
            h, wd = spatial
            y = self.node("Add", [y, self.init(rest.reshape(1, channels, h, wd), "c")])
        shape = self.init(np.array([1, channels, -1]), "shape", np.int64)
        return self.node("Reshape", [y, shape])

    def save(self, path, output, metadata=None, rank=3):
        out = helper.make_tensor_value_info(output, TensorProto.FLOAT, [None] * rank)
        graph = helper.make_graph(self.nodes, "detector", [self.input], [out], self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="boxwright-test-models")
        model.ir_version = 7
        for key, value in (metadata or {}).items():
            entry = model.metadata_props.add()
            entry.key, entry.value = key, value
        onnx.checker.check_model(model)
        onnx.save(model, path)
        print(f"{path}: {os.path.getsize(path)} bytes")


def stack(g, channels):
    """A small backbone: picture -> stride 8 and stride 16 features of `channels`."""
    w, b = g.weights(channels, 3, 3)
    x = g.conv("images", w, b, 2)
    w, b = g.weights(channels, channels, 3)
    x = g.conv(x, w, b, 2)
    s8 = g.conv(x, w, b, 2)
    s16 = g.conv(s8, w, b, 2)
    return s8, s16


def columns_model(path, size, classes, boxes, metadata=None):
    """YOLOv8/v11 layout [1, 4+C, N]: cx, cy, w, h, then one score a class."""
    g = Graph(size)
    s8, s16 = stack(g, 8)
    levels = [(s8, size // 8), (s16, size // 16)]
    anchors = sum(n * n for _, n in levels)
    values = np.zeros((4 + classes, anchors))
    values[0:4, :] = 1.0
    for anchor, (cx, cy, w, h, cls, score) in enumerate(boxes):
        values[0:4, anchor] = (cx, cy, w, h)
        values[4 + cls, anchor] = score
    parts, start = [], 0
    for x, n in levels:
        parts.append(g.head(x, 8, values[:, start:start + n * n], (n, n)))
        start += n * n
    g.save(path, g.node("Concat", parts, axis=2), metadata)


def rows_model(path, size, classes, boxes):
    """YOLOv5/v7 layout [1, N, 5+C]: cx, cy, w, h, objectness, then class scores."""
    g = Graph(size)
    s8, s16 = stack(g, 8)
    levels = [(s8, size // 8), (s16, size // 16)]
    anchors = sum(n * n for _, n in levels)
    values = np.zeros((5 + classes, anchors))
    values[0:4, :] = 1.0
    for anchor, (cx, cy, w, h, objectness, scores) in enumerate(boxes):
        values[0:5, anchor] = (cx, cy, w, h, objectness)
        values[5:, anchor] = scores
    parts, start = [], 0
    for x, n in levels:
        y = g.head(x, 8, values[:, start:start + n * n], (n, n))
        parts.append(g.node("Transpose", [y], perm=[0, 2, 1]))
        start += n * n
    g.save(path, g.node("Concat", parts, axis=1))


def odd_shape_model(path, size):
    """Outputs [1, 7, 2, 2]: not a detection layout."""
    g = Graph(size)
    s8, _ = stack(g, 8)
    w, b = g.weights(7, 8, 1)
    x = g.conv(s8, w, b, 1, relu=False)
    g.save(path, g.node("MaxPool", [x], kernel_shape=[size // 16, size // 16],
                        strides=[size // 16, size // 16]), rank=4)


def nano_model(path):
    """About a nano detector's cost (~8 GFLOPs at 640), 80 classes, [1, 84, 8400]. The
    repeated convolutions share one weight tensor to keep the file small."""
    size, classes = 640, 80
    g = Graph(size)
    w, b = g.weights(16, 3, 3)
    x = g.conv("images", w, b, 2)  # 320
    w, b = g.weights(64, 16, 3)
    x = g.conv(x, w, b, 2)  # 160
    w, b = g.weights(64, 64, 3)
    for _ in range(3):
        x = g.conv(x, w, b)
    s8 = g.conv(x, w, b, 2)  # 80
    for _ in range(2):
        s8 = g.conv(s8, w, b)
    s16 = g.conv(s8, w, b, 2)  # 40
    s32 = g.conv(s16, w, b, 2)  # 20
    channels = 4 + classes
    parts = []
    for x, n in ((s8, 80), (s16, 40), (s32, 20)):
        values = np.zeros((channels, n * n))
        values[0:4, :] = 10.0
        values[4:, :] = 0.01
        if n == 20:  # a few confident boxes on the coarsest level
            for i, (cx, cy, bw, bh, cls, score) in enumerate(
                    [(320, 320, 200, 300, 0, 0.9), (150, 200, 80, 80, 2, 0.8),
                     (500, 250, 120, 60, 15, 0.7), (505, 255, 120, 60, 15, 0.6)]):
                values[0:4, i] = (cx, cy, bw, bh)
                values[4 + cls, i] = score
        parts.append(g.head(x, 64, values, (n, n)))
    names = "{" + ", ".join(f"{i}: 'class{i}'" for i in range(classes)) + "}"
    g.save(path, g.node("Concat", parts, axis=2), {"names": names, "imgsz": "[640, 640]"})


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "fixtures", "models")
    os.makedirs(out, exist_ok=True)
    # Letterbox pixels of a 320 input: (cx, cy, w, h, class, score). The second box
    # overlaps the first in the same class (suppressed), the third the first in another
    # class (kept), the fourth passes only the default threshold, the fifth none.
    columns_model(os.path.join(out, "columns_320.onnx"), 320, 3,
                  [(100, 80, 80, 60, 0, 0.9), (104, 82, 80, 60, 0, 0.6), (104, 82, 80, 60, 1, 0.7),
                   (250, 200, 40, 100, 2, 0.3), (30, 30, 10, 10, 2, 0.1)],
                  {"names": "{0: 'cat', 1: 'dog', 2: 'bird'}", "imgsz": "[320, 320]"})
    # (cx, cy, w, h, objectness, class scores): scores 0.72 (class 0), 0.30 (class 1), 0.18.
    rows_model(os.path.join(out, "rows_320.onnx"), 320, 2,
               [(160, 160, 100, 50, 0.8, (0.9, 0.1)), (50, 60, 20, 20, 0.5, (0.2, 0.6)),
                (250, 250, 30, 30, 0.9, (0.2, 0.1))])
    odd_shape_model(os.path.join(out, "odd_shape_320.onnx"), 320)
    nano_model(os.path.join(out, "nano_640.onnx"))


if __name__ == "__main__":
    main()
