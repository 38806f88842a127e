#pragma once

#include <QString>
#include <stdexcept>

// Base of the errors raised by the annotation readers and writers. The message is kept
// as a QString so that paths and labels outside Latin-1 survive unchanged.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) { }
    QString message() const { return message_; }

private:
    QString message_;
};

// A reader met a file it cannot turn into boxes (missing file, broken structure, bad
// number, unknown class index ...).
class AnnotationReadError : public FormatError {
public:
    using FormatError::FormatError;
};

// A writer could not produce or store its file. The facade turns it into LabelFileError.
class AnnotationWriteError : public FormatError {
public:
    using FormatError::FormatError;
};

// The only error that leaves the save operations of LabelFile.
class LabelFileError : public FormatError {
public:
    using FormatError::FormatError;
};
