// A small tmpfs mounted over a folder in a private mount namespace of this process (root
// only; dir stays empty when it cannot be made), for downloads into a file system that fills.
// Threads started after it (the driver's writer) see it as well.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <string>

namespace decktest {

struct SmallDisk {
  QString dir;
  SmallDisk(const QString& where, size_t bytes) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    QDir().mkpath(where);
    const std::string opts = "size=" + std::to_string(bytes);
    if (mount("tmpfs", where.toLocal8Bit().constData(), "tmpfs", 0, opts.c_str()) == 0) dir = where;
  }
  ~SmallDisk() {
    if (!dir.isEmpty()) umount2(dir.toLocal8Bit().constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
};

}  // namespace decktest
