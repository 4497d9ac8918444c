#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace platform {

const char* const library_file_name = "libavisynth.so";
const char* const build_name = "runner: linux 64-bit";
const char* const target_name = "linux x86-64";

LibraryHandle load_library() { return dlopen(library_file_name, RTLD_NOW | RTLD_LOCAL); }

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

// Names are bytes: UTF-8 or not, the file system takes them as they are.
std::FILE* open_file(const char* name, bool, const char* mode) { return std::fopen(name, mode); }

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// POSIX streams have no text mode: there is nothing to switch. A pipe of 1 MiB instead of the
// default 64 KiB lets the reader take whole frames at a time; where that is refused (not a
// pipe, or beyond the system's limit) the stream works as well, only slower.
bool prepare_stream_stdout() {
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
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
        ssize_t written = writev(STDOUT_FILENO, next, static_cast<int>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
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

void prepare_standard_streams() {
    (void)std::signal(SIGPIPE, SIG_IGN);
    // A closed descriptor 1 would be handed to the next open() (the runner log, the CSV, a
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
}

void exit_now(int status) { _exit(status); }

}  // namespace platform
