#include "tree_watch.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Everything that can change what a listing of the folder says: its entries, their
// contents, sizes and times, and the folder itself being moved, removed or made unreadable.
constexpr std::uint32_t NOTICES = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY |
                                  IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

TreeWatch::TreeWatch()
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), mounts_fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
}

TreeWatch::~TreeWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (mounts_fd_ >= 0)
        ::close(mounts_fd_);
}

std::uint64_t TreeWatch::now()
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_notices();
    return clock_;
}

bool TreeWatch::watch(int folder_fd, Watch* watch)
{
    if (fd_ < 0)
        return false;
    // The folder as it is open, not by its path: the path may name another folder by now.
    const std::string path = "/proc/self/fd/" + std::to_string(folder_fd);
    const int wd = ::inotify_add_watch(fd_, path.c_str(), NOTICES);
    if (wd < 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A number given back for a folder that is gone is announced before it is reused.
    read_notices();
    auto [it, added] = watched_.try_emplace(wd);
    if (added)
        it->second.use = ++uses_;
    *watch = Watch{wd, it->second.use};
    return true;
}

bool TreeWatch::unchanged(const Cover& cover)
{
    if (!usable() || !cover.whole)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    read_notices();
    if (lost_at_ > cover.since)
        return false;
    for (const Watch& w : cover.watches) {
        auto it = watched_.find(w.first);
        if (it == watched_.end() || it->second.use != w.second || it->second.last_notice > cover.since)
            return false;
    }
    return true;
}

void TreeWatch::read_notices()
{
    // The kernel flags the open mount table once it changed since the last poll (of this
    // open file), and clears the flag with the poll that reports it.
    if (mounts_fd_ >= 0) {
        pollfd mounts{mounts_fd_, POLLPRI, 0};
        int n;
        while ((n = ::poll(&mounts, 1, 0)) < 0 && errno == EINTR) { }
        if (n != 0 && (n < 0 || (mounts.revents & (POLLERR | POLLPRI)) != 0))
            lost_at_ = ++clock_;
    }
    if (fd_ < 0)
        return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Nothing more queued; any other failure leaves notices unread, so nothing
            // watched so far can be vouched for.
            if (n == 0 || errno != EAGAIN)
                lost_at_ = ++clock_;
            return;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* notice = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + notice->len);
            ++clock_;
            if (notice->mask & IN_Q_OVERFLOW) {
                lost_at_ = clock_;
                continue;
            }
            auto it = watched_.find(notice->wd);
            if (it == watched_.end())
                continue;
            if (notice->mask & IN_IGNORED)
                watched_.erase(it); // the folder is gone; its number may be given out again
            else
                it->second.last_notice = clock_;
        }
    }
}
