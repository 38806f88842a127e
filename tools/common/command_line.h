#pragma once

// What the command-line tools share: reading their options, the formats they name, the
// images of a folder, what they skip and why, progress on a terminal or in a log, and one
// flush of everything written at the end.

#include "formats/format_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cli {

// A wrong command line: the problem and where help is, on standard error. Returns the
// exit status for it, 2.
inline int usage(const char* tool, const QString& problem)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", tool, qPrintable(problem), tool);
    return 2;
}

// One option of a command line. A flag stands alone; any other option takes the argument
// that follows it, and `take` returns what is wrong with that value (empty: nothing).
struct Option {
    QString name;
    bool takes_value = false;
    std::function<QString(const QString& value)> take;
};

// A flag that sets `set`, an option whose value goes into `into` as it is, and one whose
// value `take` checks and keeps.
inline Option flag(const char* name, bool* set)
{
    return {QLatin1String(name), false, [set](const QString&) {
                *set = true;
                return QString();
            }};
}

inline Option text(const char* name, QString* into)
{
    return {QLatin1String(name), true, [into](const QString& value) {
                *into = value;
                return QString();
            }};
}

inline Option checked(const char* name, std::function<QString(const QString& value)> take)
{
    return {QLatin1String(name), true, std::move(take)};
}

// A whole number from `low` to `high`.
inline Option number(const char* name, int* into, int low, int high)
{
    return checked(name, [name, into, low, high](const QString& value) {
        bool ok = false;
        *into = value.toInt(&ok);
        return ok && *into >= low && *into <= high
                   ? QString()
                   : QStringLiteral("%1 takes a number from %2 to %3").arg(QLatin1String(name)).arg(low).arg(high);
    });
}

// Reads `args` from left to right: --help or -h prints `help` and stops with status 0; an
// unknown option, one without its value or a value refused stops with usage()'s 2, at the
// first of them. Nothing: every option was taken and the program goes on.
inline std::optional<int> parse_options(const char* tool, const char* help, const QStringList& args,
                                        const std::vector<Option>& options)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(help, stdout);
            return 0;
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&arg](const Option& known) { return known.name == arg; });
        if (option == options.end())
            return usage(tool, QStringLiteral("unknown option %1").arg(arg));
        if (!option->takes_value) {
            option->take(QString());
            continue;
        }
        if (i + 1 >= args.size())
            return usage(tool, QStringLiteral("%1 needs a value").arg(arg));
        const QString problem = option->take(args.at(++i));
        if (!problem.isEmpty())
            return usage(tool, problem);
    }
    return std::nullopt;
}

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

// The images below `root`, its subfolders too, sorted: every file whose suffix names an
// image format the program reads.
inline QStringList images_below(const QString& root)
{
    QSet<QString> suffixes;
    for (const QByteArray& suffix : QImageReader::supportedImageFormats())
        suffixes.insert(QString::fromLatin1(suffix).toLower());
    QStringList images;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (suffixes.contains(QFileInfo(path).suffix().toLower()))
            images.append(path);
    }
    images.sort();
    return images;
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
