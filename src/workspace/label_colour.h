#pragma once

#include <QColor>
#include <QString>

// The fixed colour of a class label (same on every run and machine), alpha 100. Every view
// that colours a box or a list row by its label asks here, so they always agree.
QColor generate_color_by_text(const QString& text);
