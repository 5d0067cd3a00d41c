// The host-wide lock of vtfcli's read-change-write commands.
//
// An adapter image (NVRAM today; VPD and flash updates later) is changed by
// reading it whole, changing a field and writing it whole back.  Two such
// commands at once on one port would each write back the image they read,
// and one change would be lost.  Every such command holds this lock from
// before its read until after its write and read-back.
//
// Where: /tmp/vtfcli.lock.  The library keeps its own host-wide file in /tmp
// (the shared database), so every process that manages the same adapters
// through it sees this /tmp too; /tmp exists in every container and chroot
// the library can run in, and isolated tests get a private one with the
// rest of the library's names.
//
// How: /tmp is writable by everyone, so the file is opened without
// following a symbolic link (O_NOFOLLOW), created mode 0600, and used only
// if it is a regular file with one link, owned by us and open to nobody
// else; anything else is refused with the reason rather than trusted.  The
// lock is an flock on it: the kernel drops it when the process ends, so a
// killed command never leaves it taken, and the file itself stays (removing
// it while another process waits on it would let a third one in).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"

namespace vtfcli {

const char *ImageLock::path() { return "/tmp/vtfcli.lock"; }

int ImageLock::acquire()
{
    const std::string p = path();
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot open the lock file " + p + ": " + std::strerror(errno));
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_nlink != 1)
        why = "it has other links";
    else if (st.st_uid != ::geteuid())
        why = "owned by user " + std::to_string(st.st_uid) + ", not by this user";
    else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%03o", static_cast<unsigned>(st.st_mode & 0777));
        why = std::string("open to other users (mode ") + mode + ")";
    }
    if (!why.empty()) {
        ::close(fd);
        return fail("refusing the lock file " + p + ": " + why + "; remove it");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            int err = errno;
            ::close(fd);
            return fail("cannot lock " + p + ": " + std::strerror(err));
        }
        std::fprintf(stderr, "vtfcli: waiting for another vtfcli that is changing an adapter...\n");
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            return fail("cannot lock " + p + ": " + std::strerror(err));
        }
    }
    fd_ = fd;
    return kOk;
}

ImageLock::~ImageLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the only descriptor drops the flock
}

} // namespace vtfcli
