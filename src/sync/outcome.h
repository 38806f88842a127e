#pragma once

#include <QString>
#include <stdexcept>
#include <utility>

// The error raised by the blocking operations and by local file work (digests, folder
// creation). Its text is what the user finally sees after "Sync failed: ".
class SyncError : public std::runtime_error {
public:
    explicit SyncError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) { }
    const QString& text() const { return text_; }

private:
    QString text_;
};

// The result handed to the callback of a concurrent operation: a value, or the text of
// the failure. A failure text is never empty.
template <typename T> class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value), QString()); }
    static Outcome failure(const QString& error)
    {
        return Outcome(T(), error.isEmpty() ? QStringLiteral("unknown error") : error);
    }

    bool ok() const { return error_.isNull(); }
    const T& value() const { return value_; }
    const QString& error() const { return error_; }

private:
    Outcome(T value, QString error) : value_(std::move(value)), error_(std::move(error)) { }
    T value_;
    QString error_;
};

template <> class Outcome<void> {
public:
    static Outcome success() { return Outcome(QString()); }
    static Outcome failure(const QString& error)
    {
        return Outcome(error.isEmpty() ? QStringLiteral("unknown error") : error);
    }

    bool ok() const { return error_.isNull(); }
    const QString& error() const { return error_; }

private:
    explicit Outcome(QString error) : error_(std::move(error)) { }
    QString error_;
};
