#pragma once

// What the command-line tools share: progress on a terminal or in a log, and one flush of
// everything written at the end.

#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace cli {

// A progress bar on a terminal, plain lines at every tenth otherwise.
class Progress {
public:
    Progress(const char* what, int total) : what_(what), total_(total), terminal_(isatty(fileno(stderr)) != 0) { }
    void show(int done)
    {
        if (total_ <= 0)
            return;
        if (terminal_) {
            const int width = 30;
            const int filled = static_cast<int>(static_cast<long long>(done) * width / total_);
            std::fprintf(stderr, "\r%s [%s%s] %d/%d", what_, std::string(static_cast<size_t>(filled), '#').c_str(),
                         std::string(static_cast<size_t>(width - filled), ' ').c_str(), done, total_);
            if (done == total_)
                std::fputc('\n', stderr);
        } else {
            // A line at every tenth, for logs.
            const int tenth = static_cast<int>(static_cast<long long>(done) * 10 / total_);
            if (tenth > last_tenth_) {
                last_tenth_ = tenth;
                std::fprintf(stderr, "%s: %d/%d\n", what_, done, total_);
            }
        }
        std::fflush(stderr);
    }

private:
    const char* what_;
    int total_;
    bool terminal_;
    int last_tenth_ = 0;
};

// Makes everything written below `path` durable with one call, instead of one flush per
// file.
inline void sync_output(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

} // namespace cli
