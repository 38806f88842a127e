#pragma once

#include <QSize>
#include <QString>

// Why an image file cannot be shown, told in words a user can act on. Decoding goes by
// the file's content, so a PNG named ".jpg" still opens; what is left are files that are
// gone, empty, cut off before any picture, or too large to hold in memory.

// Images needing more than this many bytes of memory are refused before any memory is
// taken (Qt 5's reader has no such limit of its own: a header claiming 20000 x 20000
// pixels would take 1.6 GB). Default 1 GiB: a 100-megapixel photograph fits.
qint64 image_allocation_limit();
void set_image_allocation_limit(qint64 bytes);

// True when a decoded picture of `size` would exceed the limit (an invalid size: false).
bool exceeds_allocation_limit(const QSize& size);

// The reason `path` decodes to no picture ("the file is empty", "the file no longer
// exists", the decoder's own words...). Reads the file's header only where it can.
QString unreadable_reason(const QString& path);

// True when a JPEG or PNG file ends before its end marker: the decoder then shows what
// arrived and fills the rest (grey for JPEG) without failing, so the user must be told.
bool decoded_only_partly(const QString& path);
