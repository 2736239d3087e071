// TIFF writer: an image as a little-endian float32 TIFF in one strip, its
// extremes as the min/max text, written front to back in one pass.
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagelib.h"
#include "tiff_tags.h"

static_assert(std::endian::native == std::endian::little, "the writer stores host-order floats as little-endian");

char SIF_F_form[2048] = "%lf\t%lf";
char SIF_F_desc[2048];
Pixel SIF_F_min = 0;
Pixel SIF_F_max = 0;

namespace {

// The header (8 bytes), the entry count, 14 entries and the next-IFD
// offset: where a long description begins, beyond the samples.
constexpr uint32_t kIfdEnd = 8 + 2 + 14 * 12 + 4;
// As many links as the system follows in one path.
constexpr int kMaxLinkHops = 40;
// Appended to the output's name (cut to fit) for its temporary file, the
// X's random.
constexpr char kPartialSuffix[] = ".partial-XXXXXX";
constexpr size_t kPartialSuffixLength = sizeof kPartialSuffix - 1;
constexpr size_t kRandomLength = 6;
// Random names tried before a directory is taken to have no free name.
constexpr int kPartialAttempts = 100;
// Where a file's access ACL is kept.
constexpr char kAccessAcl[] = "system.posix_acl_access";
// Every signal that may be caught and whose default action ends the
// process, by Linux's list, the real-time ones added at run time: one that
// ends a run while a temporary file exists removes the file first.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The samples go out through one fixed buffer, so a file costs a few large
// writes instead of one stdio call per sample.
constexpr size_t kBufferSize = 1 << 16;
unsigned char buffer[kBufferSize];
size_t buffered;
FILE *out;
const char *outPath;
// While a regular file is written: the temporary file beside its target,
// renamed over the target once every byte is out. The signal handler reads
// the name, so it is a fixed buffer, set and cleared with those signals held.
char partial[PATH_MAX];
volatile sig_atomic_t partialExists;
std::string target;
// The file that the temporary file replaces, as found when the output was
// opened: its status and its access ACL (none: length 0).
bool replacing;
struct stat oldStatus;
char oldAcl[XATTR_SIZE_MAX];
size_t oldAclLength;

// kEndingSignals and the real-time signals, as one set.
const sigset_t &EndingSignals()
{
    static const sigset_t set = [] {
        sigset_t all;
        sigemptyset(&all);
        for (int sig : kEndingSignals)
            sigaddset(&all, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            sigaddset(&all, sig);
        return all;
    }();
    return set;
}

// Holds the ending signals back while the temporary file's name is
// recorded or cleared, so that the handler sees it whole or not at all.
class SignalsHeld {
  public:
    SignalsHeld() { sigprocmask(SIG_BLOCK, &EndingSignals(), &saved); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t saved;
};

// Async-signal-safe calls only: the temporary file removed, then the signal
// delivered again with its default action, so the run ends by it (with a
// core dump where that signal makes one).
void RemovePartialAndEnd(int sig)
{
    if (partialExists)
        unlink(partial);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(sig, &byDefault, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// Before the process's first temporary file: a signal that would end the
// run by default is caught; one ignored from the start (nohup) or handled by
// the program (or by a sanitizer) stays as it is. Once, as asking for every
// signal again would cost more calls than a small file's writing.
void CatchEndingSignals()
{
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    struct sigaction handler = {};
    handler.sa_handler = RemovePartialAndEnd;
    handler.sa_mask = EndingSignals();
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (sigismember(&handler.sa_mask, sig) != 1)
            continue;
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaction(sig, &handler, nullptr);
    }
}

// The temporary file removed (signals held), when there is one.
void RemovePartial()
{
    SignalsHeld held;
    if (partialExists)
        unlink(partial);
    partialExists = 0;
}

[[noreturn]] void NotStored(const char *path)
{
    if (partialExists) {
        std::fclose(out);
        RemovePartial();
    }
    std::fprintf(stderr, "%s : file not stored.\n", path);
    FatalExit();
}

// The directory part of a path: "." for a bare name.
std::string DirectoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Where the last component of a path begins: just after its last "/", 0
// for a bare name.
size_t NameStart(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

bool SameFile(const struct stat &a, const char *path)
{
    struct stat b;
    return stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where an output path leads once its symbolic links are followed.
enum class Leads {
    kFile,        // to file (it exists when exists is set, st is then its status)
    kDescriptor,  // to a link of the process's own descriptor directory
    kProc,        // to another link inside /proc
    kNowhere,     // a loop, a link that cannot be read, or one not to be followed
};

// A link of the process's own descriptor directory names an open
// descriptor, not a file to replace: /dev/stdout, /dev/fd/N and
// /proc/self/fd/N lead there. The directory is known by its identity, not
// by its spelling. descriptor: the link's number. kFile for a link outside
// /proc.
Leads InProc(const std::string &link, int &descriptor)
{
    const std::string dir = DirectoryOf(link);
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
        return Leads::kFile;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !(SameFile(st, "/proc/self/fd") || SameFile(st, "/proc/thread-self/fd")))
        return Leads::kProc;
    const char *name = link.c_str() + NameStart(link);
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(name, &end, 10);
    if (end == name || *end || errno || n < 0 || n > INT_MAX)
        return Leads::kProc;
    descriptor = static_cast<int>(n);
    return Leads::kDescriptor;
}

// The kernel's rule for a link in a sticky, world-writable directory (such
// as /tmp), applied whatever the system's setting says, since the writer
// follows links itself: followed only when its owner is the process's
// effective user or the directory's owner, so that another user's link
// there cannot lead the write to a file elsewhere. st: the link's status.
bool MayFollow(const std::string &link, const struct stat &st)
{
    if (st.st_uid == geteuid())
        return true;
    struct stat dir;
    if (stat(DirectoryOf(link).c_str(), &dir) != 0)
        return false;
    return (dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || dir.st_uid == st.st_uid;
}

// Follows the links of path hop by hop, so that the temporary file goes
// beside the file it replaces and the links stay.
Leads FollowLinks(const char *path, std::string &file, struct stat &st, bool &exists, int &descriptor)
{
    file = path;
    for (int hops = 0;; ++hops) {
        exists = lstat(file.c_str(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode))
            return Leads::kFile;
        if (!MayFollow(file, st) || hops == kMaxLinkHops)
            return Leads::kNowhere;
        const Leads proc = InProc(file, descriptor);
        if (proc != Leads::kFile)
            return proc;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(file.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return Leads::kNowhere;
        link.resize(static_cast<size_t>(n));
        file = link[0] == '/' ? link : file.substr(0, NameStart(file)) + link;
    }
}

// The random characters of a temporary name, from the system's random
// source, or where that fails from the clock and a count.
void RandomCharacters(char *to)
{
    static constexpr char kCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr uint64_t kCount = sizeof kCharacters - 1;
    static uint64_t calls;
    uint64_t bits;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec) +
               ++calls * 0x9E3779B97F4A7C15u;
    }
    for (size_t i = 0; i < kRandomLength; ++i, bits /= kCount)
        to[i] = kCharacters[bits % kCount];
}

// keep bytes of the name at base, fewer where the cut would fall inside a
// UTF-8 character; at most 3 fewer, so that a name that is not UTF-8 keeps
// what it had.
size_t WholeCharacters(const std::string &file, size_t base, size_t keep)
{
    const auto continues = [&](size_t at) {
        return at < file.size() && (static_cast<unsigned char>(file[at]) & 0xC0) == 0x80;
    };
    for (int back = 0; back < 3 && keep > 0 && continues(base + keep); ++back)
        --keep;
    return keep;
}

// Makes the temporary file beside file, with mode (less the umask or as a
// default ACL of the directory says, as for any new file), and records its
// name: the file's name and the suffix, the name cut at a character so that
// the whole fits the directory's limit on names. -1 when the directory takes
// no new file.
int MakePartial(const std::string &file, mode_t mode)
{
    const size_t base = NameStart(file);
    const long limit = pathconf(DirectoryOf(file).c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    size_t keep = file.size() - base;
    if (keep + kPartialSuffixLength > nameMax)
        keep = WholeCharacters(file, base, nameMax > kPartialSuffixLength ? nameMax - kPartialSuffixLength : 0);
    for (int attempt = 0; attempt < kPartialAttempts;) {
        const size_t length = base + keep + kPartialSuffixLength;
        int fd = -1;
        errno = ENAMETOOLONG;
        if (length < sizeof partial) {
            SignalsHeld held;
            std::memcpy(partial, file.data(), base + keep);
            std::memcpy(partial + base + keep, kPartialSuffix, sizeof kPartialSuffix);
            RandomCharacters(partial + length - kRandomLength);
            fd = open(partial, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            partialExists = fd >= 0;
        }
        if (fd >= 0)
            return fd;
        if (errno == EEXIST) {
            ++attempt;
            continue;
        }
        if (errno != ENAMETOOLONG || keep == 0)
            return -1;
        // Too long for all that the limit said: a name no longer than the file's own.
        keep = WholeCharacters(file, base, keep > kPartialSuffixLength ? keep - kPartialSuffixLength : 0);
    }
    return -1;
}

// The access ACL of the file to be replaced, read before anything is
// written; false when it cannot be read. A file system without ACLs has
// none.
bool ReadOldAcl(const std::string &file)
{
    const ssize_t n = lgetxattr(file.c_str(), kAccessAcl, oldAcl, sizeof oldAcl);
    oldAclLength = n > 0 ? static_cast<size_t>(n) : 0;
    return n >= 0 || errno == ENODATA || errno == EOPNOTSUPP;
}

// The temporary file, written, takes the place of the old one: its owner
// and group where the process may set them (the group alone where only that
// is allowed; otherwise it stays the process's own, as a new file would),
// its permission bits less set-user-ID, set-group-ID and sticky, and its
// access ACL exactly (one inherited from the directory removed). False when
// the bits or the ACL cannot be set: access is never wider than the old
// file's.
bool TakeOver(int fd)
{
    struct stat now;
    if (fstat(fd, &now) == 0 && (now.st_uid != oldStatus.st_uid || now.st_gid != oldStatus.st_gid) &&
        fchown(fd, oldStatus.st_uid, oldStatus.st_gid) != 0)
        (void)fchown(fd, static_cast<uid_t>(-1), oldStatus.st_gid);
    if (fchmod(fd, oldStatus.st_mode & 0777) != 0)
        return false;
    if (oldAclLength > 0)
        return fsetxattr(fd, kAccessAcl, oldAcl, oldAclLength, 0) == 0;
    return fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
}

// Writes through a copy of an open descriptor of the process: nothing
// renamed, and nothing cut either (opening its link with "wb" would cut the
// file), so an appending descriptor appends. One not open for writing is
// refused, and so is a path-only one: it stands for a standard stream that
// was closed.
FILE *OpenDescriptor(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_PATH) || (flags & O_ACCMODE) == O_RDONLY)
        return nullptr;
    // What the program printed before goes out first.
    if (std::fflush(stdout) != 0)
        return nullptr;
    const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

// Opens the output. A regular file, or a path where none exists yet, is
// written into a new temporary file in the same directory, so that a failed
// or interrupted write, or a second run writing the same path, never leaves
// a partial file under the path; a directory that takes no new file is
// refused, the old file kept. A path naming an open descriptor is written
// through it; anything else (a FIFO, a device, another link in /proc) is
// written directly, as fopen would. Null: not stored.
FILE *OpenOutput(const char *path)
{
    struct stat st;
    bool exists = false;
    int descriptor = -1;
    replacing = false;
    switch (FollowLinks(path, target, st, exists, descriptor)) {
    case Leads::kNowhere:
        return nullptr;
    case Leads::kDescriptor:
        return OpenDescriptor(descriptor);
    case Leads::kProc:
        return std::fopen(path, "wb");
    case Leads::kFile:
        break;
    }
    if (exists && !S_ISREG(st.st_mode))
        return std::fopen(path, "wb");
    if (exists && !ReadOldAcl(target))
        return nullptr;
    replacing = exists;
    oldStatus = st;
    CatchEndingSignals();
    // A replacement is the process's alone until it is written and taken
    // over; a new file is made as fopen makes one.
    const int fd = MakePartial(target, exists ? 0600 : 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        RemovePartial();
    }
    return f;
}

// A write that fails (a full disk, a closed pipe) means the file is not what
// it should be: it is reported like a file that cannot be opened.
void Write(const void *data, size_t n)
{
    if (n && std::fwrite(data, 1, n, out) != n)
        NotStored(outPath);
}

void Flush()
{
    Write(buffer, buffered);
    buffered = 0;
}

void PutBytes(const void *data, size_t n)
{
    if (buffered + n > kBufferSize)
        Flush();
    std::memcpy(buffer + buffered, data, n);
    buffered += n;
}

void Put2(uint16_t v)
{
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    PutBytes(b, 2);
}

void Put4(uint32_t v)
{
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    PutBytes(b, 4);
}

void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    Put2(tag);
    Put2(type);
    Put4(count);
    Put4(value);
}

void ShortEntry(uint16_t tag, uint16_t value) { Entry(tag, tiff::kShort, 1, value); }
void LongEntry(uint16_t tag, uint32_t value) { Entry(tag, tiff::kLong, 1, value); }
void FloatEntry(uint16_t tag, float value) { Entry(tag, tiff::kFloat, 1, std::bit_cast<uint32_t>(value)); }

// The 32-bit size fields must hold the samples, the 14-entry IFD and the
// description behind it.
bool FitsSizeFields(long long width, long long height, uint64_t textBytes)
{
    if (width <= 0 || height <= 0)
        return false;
    const uint64_t limit = (UINT32_MAX - kIfdEnd - textBytes) / 4;
    return static_cast<uint64_t>(width) <= limit / static_cast<uint64_t>(height);
}

// Writes one row as singles while it tracks the extremes.
void PutRow(const Pixel *row, int width, Pixel &minimum, Pixel &maximum)
{
    constexpr int kChunk = 4096;
    float chunk[kChunk];
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        int n = width - x0 < kChunk ? width - x0 : kChunk;
        for (int i = 0; i < n; ++i) {
            Pixel v = row[x0 + i];
            if (minimum > v)
                minimum = v;
            else if (v > maximum)
                maximum = v;
            chunk[i] = static_cast<float>(v);
        }
        size_t bytes = static_cast<size_t>(n) * 4;
        if (bytes > kBufferSize - buffered)
            Flush();
        std::memcpy(buffer + buffered, chunk, bytes);
        buffered += bytes;
    }
}

// The byte count of the samples, once the size fields can hold them, the
// IFD and the description (the min/max text bounded by its buffer); a size
// they cannot hold is not stored, before anything is written.
uint32_t SampleBytes(const char *path, int width, int height, const char *description)
{
    const uint64_t textBound =
        description == nullptr ? 0 : description == SIF_F_desc ? sizeof SIF_F_desc : std::strlen(description) + 1;
    if (textBound > UINT32_MAX - kIfdEnd || !FitsSizeFields(width, height, textBound))
        NotStored(path);
    return static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
}

// Opens the output ("-": standard output) and empties the buffer; one that
// cannot be opened is not stored.
void StartOutput(const char *path, bool toStdout)
{
    outPath = path;
    out = toStdout ? stdout : OpenOutput(path);
    if (!out)
        NotStored(path);
    buffered = 0;
}

// The samples, row 0 first, with the extremes into SIF_F_min and SIF_F_max,
// seeded by the first value.
void PutSamples(Pixel **rows, int width, int height)
{
    Pixel minimum = rows[0][0];
    Pixel maximum = minimum;
    for (int y = 0; y < height; ++y)
        PutRow(rows[y], width, minimum, maximum);
    SIF_F_min = minimum;
    SIF_F_max = maximum;
}

// The description's length with its NUL, 0 for none; SIF_F_desc is first
// filled with the min/max text.
uint32_t DescriptionBytes(const char *description)
{
    if (!description)
        return 0;
    if (description == SIF_F_desc)
        std::snprintf(SIF_F_desc, sizeof SIF_F_desc, SIF_F_form, static_cast<double>(SIF_F_min),
                      static_cast<double>(SIF_F_max));
    return static_cast<uint32_t>(std::strlen(description) + 1);
}

// The IFD behind the N bytes of samples, then a description of L > 4 bytes
// behind it; a shorter one lies in its entry.
void PutDirectory(int width, int height, uint32_t N, const char *description, uint32_t L)
{
    Put2(description ? 14 : 13);
    LongEntry(tiff::kImageWidth, static_cast<uint32_t>(width));
    LongEntry(tiff::kImageLength, static_cast<uint32_t>(height));
    ShortEntry(tiff::kBitsPerSample, 32);
    ShortEntry(tiff::kCompression, 1);
    ShortEntry(tiff::kPhotometricInterpretation, 1);
    if (description) {
        if (L > 4) {
            Entry(tiff::kImageDescription, tiff::kAscii, L, N + kIfdEnd);
        } else {
            unsigned char inline_text[4] = {0, 0, 0, 0};
            std::memcpy(inline_text, description, L);
            Put2(tiff::kImageDescription);
            Put2(tiff::kAscii);
            Put4(L);
            PutBytes(inline_text, 4);
        }
    }
    LongEntry(tiff::kStripOffsets, 8);
    ShortEntry(tiff::kSamplesPerPixel, 1);
    LongEntry(tiff::kRowsPerStrip, static_cast<uint32_t>(height));
    LongEntry(tiff::kStripByteCounts, N);
    ShortEntry(tiff::kPlanarConfiguration, 1);
    ShortEntry(tiff::kSampleFormat, 3);
    FloatEntry(tiff::kSMinSampleValue, static_cast<float>(SIF_F_min));
    FloatEntry(tiff::kSMaxSampleValue, static_cast<float>(SIF_F_max));
    Put4(0);
    if (L > 4) {
        Flush();
        Write(description, L);
    }
}

// Every byte out: standard output flushed and left open, a file closed and,
// when written beside its target, renamed over it. Any failure: not stored.
void FinishOutput(const char *path, bool toStdout)
{
    Flush();
    if (toStdout) {
        if (std::fflush(out) != 0)
            NotStored(path);
        return;
    }
    const bool takenOver = !partialExists || !replacing || TakeOver(fileno(out));
    bool stored = std::fclose(out) == 0 && takenOver;
    {
        SignalsHeld held;
        if (partialExists) {
            stored = stored && rename(partial, target.c_str()) == 0;
            if (!stored)
                unlink(partial);
            partialExists = 0;
        }
    }
    if (!stored)
        NotStored(path);
}

} // namespace

void StoreImageFile_Float(const char *path, int width, int height, Pixel **rows, char *description)
{
    const uint32_t N = SampleBytes(path, width, height, description);
    const bool toStdout = std::strcmp(path, "-") == 0;
    StartOutput(path, toStdout);
    PutBytes("II", 2);
    Put2(42);
    Put4(N + 8);
    PutSamples(rows, width, height);
    const uint32_t L = DescriptionBytes(description);
    PutDirectory(width, height, N, description, L);
    FinishOutput(path, toStdout);
}

bool StorableImageSize(long long width, long long height) { return FitsSizeFields(width, height, sizeof SIF_F_desc); }
