/*
 * Wraps SQLite's default file layer so tests can make writes fail with SQLITE_FULL. The FullDisk
 * constructor remembers the current default, registers a forwarding layer as the new default and
 * resets the shared state; the destructor makes the remembered layer the default again. Each
 * opened file is a small wrapper header followed by the inner layer's file object, and every file
 * method except xWrite forwards to that object unchanged. The budget, the switch and the failure
 * count are file-level globals, shared by every connection and every FullDisk.
 */
#include "full_disk_vfs.h"

#include <sqlite3.h>

#include <cstring>

namespace dbtest {
namespace {

sqlite3_vfs* gInner = nullptr;
sqlite3_vfs gVfs;
// The bytes still allowed. -1 means no limit.
std::int64_t gLeft = -1;
bool gFailDb = false;
int gFailures = 0;

// The inner layer's file object lives directly after this struct, in the space that szOsFile
// reserves, and inner() points there.
struct File {
    sqlite3_file base;
    bool mainDb;
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* as(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}

int xClose(sqlite3_file* f) {
    return as(f)->inner()->pMethods->xClose(as(f)->inner());
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return as(f)->inner()->pMethods->xRead(as(f)->inner(), p, n, o);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    // A refused write spends no budget. With 5000 bytes allowed, a write of 4096 leaves 904, and
    // the next write of 4096 fails and is counted.
    if ((gFailDb && as(f)->mainDb) || (gLeft >= 0 && n > gLeft)) {
        ++gFailures;
        return SQLITE_FULL;
    }
    if (gLeft >= 0) gLeft -= n;
    return as(f)->inner()->pMethods->xWrite(as(f)->inner(), p, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 s) {
    return as(f)->inner()->pMethods->xTruncate(as(f)->inner(), s);
}
int xSync(sqlite3_file* f, int fl) {
    return as(f)->inner()->pMethods->xSync(as(f)->inner(), fl);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) {
    return as(f)->inner()->pMethods->xFileSize(as(f)->inner(), s);
}
int xLock(sqlite3_file* f, int l) {
    return as(f)->inner()->pMethods->xLock(as(f)->inner(), l);
}
int xUnlock(sqlite3_file* f, int l) {
    return as(f)->inner()->pMethods->xUnlock(as(f)->inner(), l);
}
int xCheckReservedLock(sqlite3_file* f, int* r) {
    return as(f)->inner()->pMethods->xCheckReservedLock(as(f)->inner(), r);
}
int xFileControl(sqlite3_file* f, int op, void* a) {
    return as(f)->inner()->pMethods->xFileControl(as(f)->inner(), op, a);
}
int xSectorSize(sqlite3_file* f) {
    return as(f)->inner()->pMethods->xSectorSize(as(f)->inner());
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return as(f)->inner()->pMethods->xDeviceCharacteristics(as(f)->inner());
}

// Version 1 tells SQLite that none of the later members, such as shared-memory and memory-mapping
// calls, exist on these files.
const sqlite3_io_methods kMethods = {
    1,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = as(f);
    // Zeroing leaves base.pMethods null until the inner open has succeeded.
    std::memset(file, 0, sizeof(File));
    const int rc = gInner->xOpen(gInner, name, file->inner(), flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    // Only files opened as a main database are hit by failDatabaseWrites. Journals pass through.
    file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    file->base.pMethods = &kMethods;
    return SQLITE_OK;
}
int xDelete(sqlite3_vfs*, const char* n, int s) {
    return gInner->xDelete(gInner, n, s);
}
int xAccess(sqlite3_vfs*, const char* n, int fl, int* r) {
    return gInner->xAccess(gInner, n, fl, r);
}
int xFullPathname(sqlite3_vfs*, const char* n, int size, char* out) {
    return gInner->xFullPathname(gInner, n, size, out);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
    return gInner->xRandomness(gInner, n, out);
}
int xSleep(sqlite3_vfs*, int us) {
    return gInner->xSleep(gInner, us);
}
int xCurrentTime(sqlite3_vfs*, double* t) {
    return gInner->xCurrentTime(gInner, t);
}

}  // namespace

FullDisk::FullDisk() {
    gInner = sqlite3_vfs_find(nullptr);
    std::memset(&gVfs, 0, sizeof gVfs);
    gVfs.iVersion = 1;
    // Room for the wrapper header plus the inner layer's own file object.
    gVfs.szOsFile = static_cast<int>(sizeof(File)) + gInner->szOsFile;
    gVfs.mxPathname = gInner->mxPathname;
    gVfs.zName = "tarnwick-full-disk";
    gVfs.xOpen = xOpen;
    gVfs.xDelete = xDelete;
    gVfs.xAccess = xAccess;
    gVfs.xFullPathname = xFullPathname;
    gVfs.xRandomness = xRandomness;
    gVfs.xSleep = xSleep;
    gVfs.xCurrentTime = xCurrentTime;
    gLeft = -1;
    gFailDb = false;
    gFailures = 0;
    // The 1 makes this the default layer for connections opened from now on.
    sqlite3_vfs_register(&gVfs, 1);
}

FullDisk::~FullDisk() {
    sqlite3_vfs_unregister(&gVfs);
    sqlite3_vfs_register(gInner, 1);
}

void FullDisk::allowBytes(std::int64_t bytes) {
    gLeft = bytes;
}
void FullDisk::failDatabaseWrites(bool fail) {
    gFailDb = fail;
}
int FullDisk::failures() const {
    return gFailures;
}

}  // namespace dbtest
