#pragma once

#include <QString>
#include <stdexcept>

// The one error of the annotation formats, raised by their readers and writers and reported
// by AnnotationFormat::read() in its result. It names the file it concerns (empty where no
// file is to blame yet, such as a box that cannot be converted) and the reason, which is
// the text shown to the user and names the file itself where that helps. Both are kept as
// QString so that paths and labels outside Latin-1 survive unchanged.
class FormatError : public std::runtime_error {
public:
    FormatError(const QString& file, const QString& reason)
        : std::runtime_error(reason.toStdString()), file_(file), reason_(reason)
    {
    }
    const QString& file() const { return file_; }
    const QString& reason() const { return reason_; }

private:
    QString file_;
    QString reason_;
};
