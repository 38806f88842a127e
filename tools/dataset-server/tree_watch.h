#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

// Tells, from the kernel's change notices (inotify), whether any of a set of folders may
// have changed since a moment. A listing of a tree whose folders were all watched, and of
// which nothing was heard since its walk began, can be answered again without a walk.
//
// Why a notice proves enough: the kernel queues it inside the very call that changes an
// entry (create, delete, rename, write, truncate, times and modes), before that call
// returns. Every notice queued before a listing is asked for is read when the listing asks
// unchanged(). A change made while a folder was not yet watched was made before the walk
// read that folder, so the walk saw it.
//
// A folder mounted over one of the watched ones, or unmounted from it, changes what the
// tree holds without a notice from any folder; the mount table is watched too, and any
// change to it ends what every cover vouches for.
//
// What is never reported here, and must not be trusted to it: writes through a memory
// mapping, changes made through a name of the file outside the watched folders (a hard
// link, or a descriptor opened through such a name), and changes made by other machines on
// a network file system. The walk declines to lean on the watch where it can see those
// are possible (files with several links, other file systems than the local ones it
// knows), and the listing trusts a cover only for a short while in any case.
//
// Safe to use from several threads.
class TreeWatch {
public:
    TreeWatch();
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // One watched folder: the watch number and which use of that number it was, since the
    // kernel may hand a number out again once its folder is gone.
    using Watch = std::pair<int, std::uint64_t>;

    // What a walk can vouch for: every folder it read was watched before it was read.
    struct Cover {
        bool whole = false;      // false: some folder could not be watched; nothing to vouch
        std::uint64_t since = 0; // the moment the walk began
        std::vector<Watch> watches;
    };

    bool usable() const { return fd_ >= 0 && mounts_fd_ >= 0; }

    // The current moment: notices already queued count as before it.
    std::uint64_t now();
    // Starts watching the open folder `folder_fd` (or goes on watching it). False when it
    // cannot be watched (no watches left, no /proc, ...).
    bool watch(int folder_fd, Watch* watch);
    // True when no notice came for any folder of `cover` since it began, none was lost, and
    // nothing was mounted or unmounted since.
    bool unchanged(const Cover& cover);

private:
    void read_notices(); // with mutex_ held

    int fd_ = -1;
    // The mount table, open to be polled: it reports a change to it since the last poll.
    int mounts_fd_ = -1;
    std::mutex mutex_;
    std::uint64_t clock_ = 0;
    std::uint64_t lost_at_ = 0; // when the kernel's queue overflowed or the mount table changed last
    std::uint64_t uses_ = 0;
    struct Watched {
        std::uint64_t use = 0;
        std::uint64_t last_notice = 0;
    };
    std::unordered_map<int, Watched> watched_;
};
