#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

const char* const library_file_name = "libavisynth.so";
const char* const build_name = "runner: linux 64-bit";
const char* const target_name = "linux x86-64";

LibraryHandle load_library() { return dlopen(library_file_name, RTLD_NOW | RTLD_LOCAL); }

// The dynamic loader chooses where it looks (LD_LIBRARY_PATH, its cache, the default folders).
bool library_search(LibrarySearch&) { return false; }

Symbol find_symbol(LibraryHandle library, const char* name, int) {
    return reinterpret_cast<Symbol>(dlsym(library, name));
}

std::string loaded_library_path(std::size_t limit) {
    // The counterpart of asking for an already loaded module by name: RTLD_NOLOAD
    // finds the library without loading it, and its link map names the file.
    void* library = dlopen(library_file_name, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return std::string();
    std::string path;
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        if (char* real = realpath(map->l_name, nullptr)) {
            if (std::strlen(real) < limit) path = real;
            std::free(real);
        }
    }
    dlclose(library);
    return path;
}

bool call_frame_server(void (*call)(void* context), void* context) {
    // Any exception, whatever its type: the frame server's C interface promises none.
    try {
        call(context);
        return true;
    } catch (...) {
        return false;
    }
}

// Names are bytes: UTF-8 or not, the file system takes them as they are. Programs the frame
// server starts do not inherit the descriptor.
FileHandle create_file(const char* name, bool) {
    int fd;
    do {
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

bool close_file(FileHandle file) {
    // The descriptor is gone after a close that EINTR interrupted: it is not closed again.
    return close(static_cast<int>(file)) == 0 || errno == EINTR;
}

namespace {

FileIdentity identity_of(const struct stat& st, const std::string& name) {
    FileIdentity id;
    id.known = true;
    id.exists = name.empty();
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.name = name;
    return id;
}

// The most links followed, as the kernel's own limit for one path (ELOOP beyond it).
constexpr int kMaxLinks = 40;

}  // namespace

FileIdentity file_identity(const char* name, bool) {
    std::string path = name;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            return S_ISREG(st.st_mode) ? identity_of(st, std::string()) : FileIdentity{};
        }
        if (errno != ENOENT) return FileIdentity{};
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (last.empty()) return FileIdentity{};
        // A link to a file that does not exist yet: open(O_CREAT) makes its target.
        struct stat entry {};
        if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            std::string target(PATH_MAX, '\0');
            const ssize_t length = readlink(path.c_str(), &target[0], target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
                return FileIdentity{};
            }
            target.resize(static_cast<std::size_t>(length));
            if (target[0] != '/') target.insert(0, folder + '/');
            path = target;
            continue;
        }
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FileIdentity{};
        return identity_of(st, last);
    }
    return FileIdentity{};
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.exists == b.exists && a.volume == b.volume &&
           a.index == b.index && a.name == b.name;
}

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {

// The caller's standard output, duplicated before descriptor 1 is pointed at standard error.
int stream_fd = -1;

AbnormalEndHandler abnormal_end = nullptr;
// Set once main returns: exit() is then the runner's own.
volatile std::sig_atomic_t runner_exiting = 0;

// Ends the process by the signal, as it would have ended without the runner's handler; an
// ending from exit() that cannot be saved ends with 255, never one of the runner's statuses.
[[noreturn]] void end_unsaved(int signal_number) {
    if (signal_number != 0) {
        (void)std::signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        (void)raise(signal_number);
    }
    _exit(255);
}

// The handler decides what a second ending does; where it returns, the ending is not saved.
void abnormal(const char* cause, int signal_number) {
    if (abnormal_end) abnormal_end(cause);
    end_unsaved(signal_number);
}

void on_exit() {
    if (runner_exiting || !abnormal_end) return;
    abnormal("exit()", 0);
}

struct FatalSignal {
    int number;
    const char* cause;
};
// abort() raises SIGABRT, also where an uncaught C++ exception ends the process after the run
// time's "terminate called" lines.
constexpr FatalSignal kFatalSignals[] = {{SIGABRT, "abort()"},
                                         {SIGSEGV, "signal SIGSEGV"},
                                         {SIGBUS, "signal SIGBUS"},
                                         {SIGFPE, "signal SIGFPE"},
                                         {SIGILL, "signal SIGILL"}};

void on_signal(int signal_number) {
    for (const FatalSignal& fatal : kFatalSignals) {
        if (fatal.number == signal_number) abnormal(fatal.cause, signal_number);
    }
    end_unsaved(signal_number);
}

bool write_all(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A file that would grow past the process's file-size limit: the write fails (EFBIG) instead of
// the signal ending the process. A handler rather than SIG_IGN, so that programs the frame
// server starts get the default back.
void on_file_size_limit(int) {}

// Reads a byte of each page of the segments, in order. A page that cannot be read faults here,
// as the signal it is.
void touch_pages(const iovec* vectors, std::size_t count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < count; ++i) {
        const volatile unsigned char* bytes =
            static_cast<const unsigned char*>(vectors[i].iov_base);
        const std::size_t size = vectors[i].iov_len;
        for (std::size_t at = 0; at < size; at += page) (void)bytes[at];
        if (size > 0) (void)bytes[size - 1];
    }
}

}  // namespace

bool write_file(FileHandle file, const void* data, std::size_t size) {
    return write_all(static_cast<int>(file), static_cast<const char*>(data), size);
}

// POSIX streams have no text mode: there is nothing to switch. A pipe of 1 MiB instead of the
// default 64 KiB lets the reader take whole frames at a time; where that is refused (not a
// pipe, or beyond the system's limit) the stream works as well, only slower.
bool prepare_stream_stdout() {
    (void)fcntl(stream_fd, F_SETPIPE_SZ, 1 << 20);
    return true;
}

bool write_stdout(const OutputSegment* segments, std::size_t count) {
    static_assert(kMaxOutputSegments <= IOV_MAX, "one writev takes every segment");
    // One gathering system call: the rows go from the frame server's memory straight into the
    // pipe or file, with no copy through a stream buffer.
    iovec vectors[kMaxOutputSegments];
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i].iov_base = const_cast<void*>(segments[i].data);
        vectors[i].iov_len = segments[i].size;
    }
    iovec* next = vectors;
    while (count > 0) {
        ssize_t written = writev(stream_fd, next, static_cast<int>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
            // Memory the system could not read: the frame server's rows. Reading it here takes
            // the fault on this thread; where it is readable after all, the write failed.
            if (errno == EFAULT) touch_pages(next, count);
            return false;
        }
        // Skip what went out; a short write leaves the rest for the next call.
        while (count > 0 && static_cast<std::size_t>(written) >= next->iov_len) {
            written -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

bool stdout_file_offset(std::uint64_t& offset) {
    struct stat file {};
    if (stream_fd < 0 || fstat(stream_fd, &file) != 0 || !S_ISREG(file.st_mode)) return false;
    // On Linux a positioned write to a descriptor opened for appending goes to the end too.
    const int flags = fcntl(stream_fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    const off_t at = lseek(stream_fd, 0, SEEK_CUR);
    if (at < 0) return false;
    offset = static_cast<std::uint64_t>(at);
    return true;
}

WriteAt write_stdout_at(std::uint64_t offset, const void* data, std::size_t size) {
    struct stat before {};
    if (fstat(stream_fd, &before) != 0) return WriteAt::failed;
    const std::uint64_t end = offset + size;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return WriteAt::failed;
        const ssize_t written = pwrite(stream_fd, at, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return WriteAt::failed;
        at += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    // Bytes written within the file leave its size as it was.
    struct stat after {};
    if (fstat(stream_fd, &after) != 0) return WriteAt::failed;
    return after.st_size == before.st_size || end > static_cast<std::uint64_t>(before.st_size)
               ? WriteAt::in_place
               : WriteAt::at_the_end;
}

bool write_stdout_text(const char* text, std::size_t size) {
    return stream_fd >= 0 && write_all(stream_fd, text, size);
}

bool write_error(const char* text, std::size_t size) {
    return write_all(STDERR_FILENO, text, size);
}

FileIdentity stdout_identity() {
    struct stat st {};
    if (stream_fd < 0 || fstat(stream_fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return identity_of(st, std::string());
}

bool stdout_is_terminal() { return stream_fd >= 0 && isatty(stream_fd) == 1; }

void prepare_process() {
    (void)std::signal(SIGPIPE, SIG_IGN);
    struct sigaction file_size {};
    file_size.sa_handler = on_file_size_limit;
    file_size.sa_flags = SA_RESTART;
    sigemptyset(&file_size.sa_mask);
    (void)sigaction(SIGXFSZ, &file_size, nullptr);
    // A closed descriptor 0 to 2 would be handed to the next open() (the runner log, the CSV, a
    // file of the frame server) and the stream would land in it. Hold it with a read-only
    // descriptor, so that writes fail as they would on the closed stream.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
    // The caller's standard output is the runner's alone; descriptor 1, which the frame server
    // and its plugins print to, joins standard error. Programs the frame server starts do not
    // inherit the duplicate.
    stream_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (stream_fd >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void watch_abnormal_ends(AbnormalEndHandler handler) {
    abnormal_end = handler;
    // Exit handlers run newest first: registered again after the frame server has loaded its
    // plugins, this one runs before the destructors they registered, which may block.
    std::atexit(on_exit);
    // No alternate stack: a stack that overflows leaves the handler no room, and the process
    // ends by the signal, as it cannot be saved. While the handler runs its signal is blocked,
    // so a fault inside it ends the process by that signal too.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& fatal : kFatalSignals) (void)sigaction(fatal.number, &action, nullptr);
}

std::uint64_t thread_id() { return static_cast<std::uint64_t>(gettid()); }

void park_thread() {
    for (;;) pause();
}

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is an int");

void wait_while(const std::atomic<int>& word, int value, int milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadline = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec +
                             static_cast<int64_t>(milliseconds) * 1000000;
    while (word.load(std::memory_order_seq_cst) == value) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left =
            deadline - (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
        if (left <= 0) return;
        const timespec timeout{static_cast<time_t>(left / 1000000000),
                               static_cast<long>(left % 1000000000)};
        // Returns at once where the word holds another value already; a signal or a wake-up
        // for nothing is checked again.
        (void)syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAIT_PRIVATE, value,
                      &timeout, nullptr, 0);
    }
}

void wake_waiter(std::atomic<int>& word) {
    (void)syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
                  0);
}

void runner_exits() { runner_exiting = 1; }

void exit_now(int status) { _exit(status); }

}  // namespace platform
