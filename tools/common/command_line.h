#pragma once

// What the command-line tools share: the formats they name, what they skip and why,
// progress on a terminal or in a log, and one flush of everything written at the end.

#include "formats/format_registry.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace cli {

// The format a command line names: voc, yolo or createml, and coco where a whole dataset
// may be named. Null: none of them.
inline const AnnotationFormat* format_named(const QString& name, bool datasets)
{
    const FormatRegistry& registry = FormatRegistry::instance();
    if (name == QLatin1String("voc"))
        return registry.by_id(QStringLiteral("PascalVOC"));
    if (name == QLatin1String("yolo"))
        return registry.by_id(QStringLiteral("YOLO"));
    if (name == QLatin1String("createml"))
        return registry.by_id(QStringLiteral("CreateML"));
    if (datasets && name == QLatin1String("coco"))
        return registry.dataset_by_id(QStringLiteral("COCO"));
    return nullptr;
}

// A file left out, with the reason the summary gives.
struct Skip {
    QString file;
    QString reason;
};

// A progress bar on a terminal, plain lines at every tenth otherwise.
class Progress {
public:
    Progress(const char* what, int total) : what_(what), total_(total), terminal_(isatty(fileno(stderr)) != 0) { }
    void show(int done)
    {
        if (total_ <= 0 || done <= shown_)
            return;
        shown_ = done;
        if (terminal_) {
            // Redrawn when the bar moves by a thousandth, and at the end.
            const int step = static_cast<int>(static_cast<long long>(done) * 1000 / total_);
            if (step == last_step_ && done != total_)
                return;
            last_step_ = step;
            const int width = 30;
            const int filled = static_cast<int>(static_cast<long long>(done) * width / total_);
            std::fprintf(stderr, "\r%s [%s%s] %d/%d", what_, std::string(static_cast<size_t>(filled), '#').c_str(),
                         std::string(static_cast<size_t>(width - filled), ' ').c_str(), done, total_);
            if (done == total_)
                std::fputc('\n', stderr);
        } else {
            // A line at every tenth, for logs.
            const int tenth = static_cast<int>(static_cast<long long>(done) * 10 / total_);
            if (tenth <= last_step_)
                return;
            last_step_ = tenth;
            std::fprintf(stderr, "%s: %d/%d\n", what_, done, total_);
        }
        std::fflush(stderr);
    }

private:
    const char* what_;
    int total_;
    bool terminal_;
    int shown_ = 0;
    int last_step_ = 0;
};

// Makes everything written below `path` durable with one call, instead of one flush per
// file: the files were written whole under other names and renamed, so a crash before
// this loses files, but never leaves one cut off. False when the sync failed.
inline bool sync_output(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace cli
