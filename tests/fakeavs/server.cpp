#include "tests/fakeavs/server.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <mutex>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "tests/fakeavs/pattern.h"

namespace fakeavs {

std::FILE* trace_file = nullptr;

namespace {

Server* the_server = nullptr;

// Released frames kept back from reuse; beyond this many the oldest is taken again.
constexpr std::size_t kReleasedFramesKept = 8;

template <typename T>
bool owns(const std::vector<std::unique_ptr<T>>& list, const T* item) {
    for (const auto& p : list) {
        if (p.get() == item) return true;
    }
    return false;
}

Name plain(const char* text) {
    Name name;
    std::snprintf(name.text, sizeof name.text, "%s", text);
    return name;
}

Name numbered(const char* prefix, int n) {
    Name name;
    std::snprintf(name.text, sizeof name.text, "%s%d", prefix, n);
    return name;
}

}  // namespace

void trace(const char* fmt, ...) {
    if (!trace_file) return;
    char small[512];
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        std::fwrite(small, 1, static_cast<std::size_t>(n), trace_file);
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), fmt, again);
        std::fwrite(big.data(), 1, static_cast<std::size_t>(n), trace_file);
    }
    va_end(again);
    std::fputc('\n', trace_file);
    std::fflush(trace_file);
}

void module_loaded() {
    const char* path = std::getenv("QLV_FAKEAVS_TRACE");
    // Binary append: one '\n' per line on every OS, and several loads share one file.
    if (path && *path) trace_file = std::fopen(path, "ab");
    FAKEAVS_TRACE("load");
    // A plugin may print, or end the process, as soon as it is loaded.
    std::string fixture;
    bool utf8 = false;
    Fixture fx;
    std::string error;
    if (fixture_from_environment(fixture, utf8) &&
        load_fixture(fixture.c_str(), utf8, nullptr, fx, error)) {
        act_on_fixture(fx, CrashPlace::Load);
    }
}

void module_unloaded(bool process_ending) {
    // At the end of the process other threads may be gone mid-call and the C run time may be
    // half torn down: touch nothing, and leave the file to the operating system. A plugin that
    // waits there for a worker thread, which is gone by then, never returns.
    if (process_ending) {
        if (the_server && the_server->hangs_at_process_end) {
            FAKEAVS_TRACE("process end hangs");
            hang();
        }
        return;
    }
    if (the_server && the_server->hangs_in_teardown) {
        FAKEAVS_TRACE("unload hangs");
        hang();
    }
    FAKEAVS_TRACE("unload");
    if (trace_file) std::fclose(trace_file);
    trace_file = nullptr;
    delete the_server;
    the_server = nullptr;
}

namespace {

const char* crash_kind_name(CrashKind kind) {
    switch (kind) {
        case CrashKind::Abort: return "abort";
        case CrashKind::Exit: return "exit";
        case CrashKind::Throw: return "throw";
        case CrashKind::Segfault: return "segfault";
        case CrashKind::StackOverflow: return "stack_overflow";
        case CrashKind::UcrtAbort: return "ucrt_abort";
        case CrashKind::UcrtExit: return "ucrt_exit";
    }
    return "?";
}

// Deep enough that no stack holds it; the volatile array keeps each call's frame.
__attribute__((noinline)) int overflow_stack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == INT_MAX) return frame[0];  // never: no stack is that deep
    return overflow_stack(depth + 1) + frame[0];
}

// `thread` names the thread it ends on in the trace: "" (the calling one), " on_thread" or
// " in_background".
[[noreturn]] void end_process(CrashKind kind, const std::string& where, const char* thread) {
    FAKEAVS_TRACE("crash %s %s%s", where.c_str(), crash_kind_name(kind), thread);
    switch (kind) {
        case CrashKind::Abort: std::abort();
        case CrashKind::Exit: std::exit(0);
        case CrashKind::Throw: throw std::logic_error("fake frame server: ended at " + where);
        case CrashKind::Segfault: {
            // An address in the first page, which no process maps: a fault as a null pointer
            // gives, which the sanitizers' null checks do not report first.
            volatile int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
            *nowhere = 1;
            break;
        }
        case CrashKind::StackOverflow: (void)overflow_stack(0); break;
        case CrashKind::UcrtAbort: ucrt_end(true);
        case CrashKind::UcrtExit: ucrt_end(false);
    }
    std::abort();
}

// The thread of a "stderr_lock" line, which holds standard error's lock until the process ends,
// and the crash it is asked to make while it holds it.
struct StderrHolder {
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool crashes = false;
    CrashKind crash = CrashKind::Abort;
    std::string where;
};
StderrHolder* stderr_holder = nullptr;  // kept until the process ends

// Starts the holder and returns once it holds the lock.
void hold_standard_error(const std::string& where) {
    if (stderr_holder) return;
    auto* holder = new StderrHolder;
    stderr_holder = holder;
    std::thread([holder] {
        lock_standard_error();
        std::unique_lock<std::mutex> lock(holder->mutex);
        holder->locked = true;
        holder->changed.notify_all();
        holder->changed.wait(lock, [holder] { return holder->crashes; });
        const std::string where = holder->where;
        lock.unlock();
        end_process(holder->crash, where, " on_thread");
    }).detach();
    std::unique_lock<std::mutex> lock(holder->mutex);
    holder->changed.wait(lock, [holder] { return holder->locked; });
    FAKEAVS_TRACE("stderr_lock %s", where.c_str());
}

}  // namespace

void act_on_fixture(const Fixture& fx, CrashPlace place, int64_t at, int64_t count) {
    std::string where;
    switch (place) {
        case CrashPlace::None: return;
        case CrashPlace::Load: where = "load"; break;
        case CrashPlace::CreateEnv: where = "create_env"; break;
        case CrashPlace::Import: where = "import"; break;
        case CrashPlace::Frame: where = "frame " + std::to_string(at); break;
        case CrashPlace::Audio: where = "audio " + std::to_string(at); break;
        case CrashPlace::Release: where = "release " + std::to_string(at); break;
    }
    if (fx.hangs_at_process_end) server().hangs_at_process_end = true;
    // Releases print nothing: the lines are the fetches'.
    if (fx.prints_to_stdout && place != CrashPlace::Release) {
        // Unbuffered as far as this library can make it: each line leaves before the next call.
        std::printf("fakeavs printf: %s\n", where.c_str());
        std::fflush(stdout);
        module_print(where.c_str());
    }
    const bool numbered =
        place == CrashPlace::Frame || place == CrashPlace::Audio || place == CrashPlace::Release;
    const auto is_here = [&](CrashPlace named, int64_t named_at) {
        return named == place && (!numbered || (named_at >= at && named_at - at < count));
    };
    if (is_here(fx.stderr_lock.place, fx.stderr_lock.at)) hold_standard_error(where);
    const Crash& crash = fx.crash;
    if (!is_here(crash.place, crash.at)) return;
    if (crash.in_background) {
        // The call goes on; the process ends a moment later, as a worker's fault comes while
        // the frame server's caller works on.
        std::thread([kind = crash.kind, where] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            end_process(kind, where, " in_background");
        }).detach();
        return;
    }
    if (!crash.on_thread) end_process(crash.kind, where, "");
    if (StderrHolder* holder = stderr_holder) {
        {
            const std::lock_guard<std::mutex> lock(holder->mutex);
            holder->crash = crash.kind;
            holder->where = where;
            holder->crashes = true;
        }
        holder->changed.notify_all();
        hang();  // the process ends on the holder
    }
    std::thread worker([&crash, &where] { end_process(crash.kind, where, " on_thread"); });
    worker.join();  // never returns: the process ends on the worker
    std::abort();
}

void set_fixture_locale(const Fixture& fx) {
    for (const std::string& name : fx.locales) {
        // The process's one locale: the runner's code formats in it too.
        const char* result = std::setlocale(LC_ALL, name.c_str());
        if (!result) {
            FAKEAVS_TRACE("setlocale LC_ALL %s -> null", quoted(name.c_str()).c_str());
            continue;
        }
        FAKEAVS_TRACE("setlocale LC_ALL %s -> %s decimal_point=%s", quoted(name.c_str()).c_str(),
                      quoted(result).c_str(), quoted(std::localeconv()->decimal_point).c_str());
        return;
    }
}

void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void unexpected_call(const char* name) {
    FAKEAVS_TRACE("UNEXPECTED %s", name);
    std::abort();
}

Variables predefined_globals() {
    // Constants a new environment of the real frame server defines for scripts: its log levels,
    // multithreading modes and device types.
    return {{"LOG_ERROR", "1"},     {"LOG_WARNING", "2"},    {"LOG_INFO", "3"},
            {"LOG_DEBUG", "4"},     {"MT_NICE_FILTER", "1"}, {"MT_MULTI_INSTANCE", "2"},
            {"MT_SERIALIZED", "3"}, {"MT_SPECIAL_MT", "4"},  {"DEV_TYPE_CPU", "1"}};
}

Server& server() {
    if (!the_server) {
        the_server = new Server;
        std::string unused;
        parse_fixture("", "(defaults)", the_server->defaults, unused);
    }
    return *the_server;
}

Env* find_env(const AVS_ScriptEnvironment* env) {
    for (const auto& e : server().envs) {
        if (reinterpret_cast<const AVS_ScriptEnvironment*>(e.get()) == env) return e.get();
    }
    return nullptr;
}

Clip* find_clip(const AVS_Clip* clip) {
    for (const auto& c : server().clips) {
        if (reinterpret_cast<const AVS_Clip*>(c.get()) == clip) return c.get();
    }
    return nullptr;
}

Frame* find_frame(const AVS_VideoFrame* frame) {
    for (const auto& f : server().frames) {
        if (reinterpret_cast<const AVS_VideoFrame*>(f.get()) == frame) return f.get();
    }
    return nullptr;
}

Frame* find_map_frame(const AVS_Map* map) {
    for (const auto& f : server().frames) {
        if (reinterpret_cast<const AVS_Map*>(&f->map) == map) return f.get();
    }
    return nullptr;
}

Value* find_value(const AVS_Value& value) {
    const void* key = nullptr;
    if (value.type == 'c') {
        key = value.d.clip;
    } else if (value.type == 's' || value.type == 'e') {
        key = value.d.string;
    } else {
        return nullptr;
    }
    for (const auto& v : server().values) {
        if (v->type == value.type && v->key == key) return v.get();
    }
    return nullptr;
}

Name env_name(const AVS_ScriptEnvironment* env) {
    return plain(!env ? "null" : find_env(env) ? "env" : "unknown");
}

Name clip_name(const AVS_Clip* clip) {
    return plain(!clip ? "null" : find_clip(clip) ? "clip" : "unknown");
}

Name frame_name(const AVS_VideoFrame* frame) {
    if (!frame) return plain("null");
    const Frame* f = find_frame(frame);
    return f ? numbered("frame", f->number) : plain("unknown");
}

Name map_name(const AVS_Map* map) {
    if (!map) return plain("null");
    const Frame* f = find_map_frame(map);
    return f ? numbered("map", f->number) : plain("unknown");
}

Name type_letter(const AVS_Value& value) {
    if (value.type > ' ' && value.type < 127) {
        Name name;
        name.text[0] = static_cast<char>(value.type);
        name.text[1] = '\0';
        return name;
    }
    Name name;
    std::snprintf(name.text, sizeof name.text, "[%d]", value.type);
    return name;
}

std::string describe_value(const AVS_Value& value) {
    char buf[64];
    switch (value.type) {
        case 'b': std::snprintf(buf, sizeof buf, "b:%d", value.d.boolean ? 1 : 0); return buf;
        case 'i': std::snprintf(buf, sizeof buf, "i:%d", value.d.integer); return buf;
        case 'f': std::snprintf(buf, sizeof buf, "f:%.9g", value.d.floating_pt); return buf;
#if INTPTR_MAX == INT64_MAX
        case 'l': std::snprintf(buf, sizeof buf, "l:%" PRId64, value.d.longlong); return buf;
        case 'd': std::snprintf(buf, sizeof buf, "d:%.17g", value.d.double_pt); return buf;
#endif
        case 's':
        case 'e':
            return std::string(1, static_cast<char>(value.type)) + ":" +
                   (value.d.string ? value.d.string : "null");
        case 'a': {
            std::string text = "a:[";
            for (int i = 0; i < value.array_size && value.d.array; ++i) {
                if (i) text += ' ';
                text += describe_value(value.d.array[i]);
            }
            return text + "]";
        }
        default: return type_letter(value).text;
    }
}

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += *p;
        } else if (*p == '\n') {
            out += "\\n";
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

Env* check_env(const AVS_ScriptEnvironment* env, const char* call) {
    Env* e = find_env(env);
    if (!e) FAKEAVS_TRACE("ERROR %s: environment %s was never created", call, env_name(env).text);
    return e;
}

Clip* check_clip(const AVS_Clip* clip, const char* call) {
    Clip* c = find_clip(clip);
    if (!c) FAKEAVS_TRACE("ERROR %s: clip %s was never handed out", call, clip_name(clip).text);
    return c;
}

Frame* check_frame(const AVS_VideoFrame* frame, const char* call) {
    Frame* f = find_frame(frame);
    if (!f) {
        FAKEAVS_TRACE("ERROR %s: frame %s was never handed out", call, frame_name(frame).text);
    } else if (!f->outstanding) {
        FAKEAVS_TRACE("ERROR %s: frame%d used after avs_release_video_frame", call, f->number);
    }
    return f;
}

const Fixture& query_fixture(const AVS_VideoInfo* vi, const char* call) {
    Server& s = server();
    if (!vi) FAKEAVS_TRACE("ERROR %s: null AVS_VideoInfo", call);
    for (const auto& c : s.clips) {
        if (&c->fx.vi == vi) return c->fx;
    }
    return s.clips.empty() ? s.defaults : s.clips.back()->fx;
}

bool fetch_drifts(Clip& clip, int n) {
    const int64_t k = clip.fx.seek_drift;
    if (k <= 0) return false;
    if (n != clip.next_fetch) {
        // A seek: the source lands near n and decodes on from there, giving other bytes up to
        // its next key frame, a multiple of K (none when n is one).
        clip.drift_end = n < 0 || n % k == 0 ? n : (n / k + 1) * k;
    }
    clip.next_fetch = int64_t{n} + 1;
    return n < clip.drift_end;
}

Frame* acquire_frame(Clip& clip, int n, bool drifted) {
    Server& s = server();
    Frame* frame;
    if (s.released.size() > kReleasedFramesKept) {
        frame = s.released.front();
        s.released.pop_front();
    } else {
        s.frames.push_back(std::make_unique<Frame>());
        frame = s.frames.back().get();
    }
    frame->clip = &clip;
    frame->number = n;
    frame->outstanding = true;
    frame->drifted = drifted;
    for (PlaneData& p : frame->planes) {
        p.filled = false;
        p.unreadable = nullptr;
    }
    return frame;
}

void release_frame(Frame& frame) {
    frame.outstanding = false;
    server().released.push_back(&frame);
}

namespace {

constexpr int64_t kPageSize = 4096;

// Where a plane's rows lie around its logical row 0, whatever the sign of the pitch: from `low`
// bytes before it (0 or less), `size` bytes in all (at least 1). For a plane with rows.
void plane_extent(const PlaneGeometry& g, int64_t& low, int64_t& size) {
    const int64_t last_row = static_cast<int64_t>(g.height - 1) * g.pitch;
    low = last_row < 0 ? last_row : 0;
    const int64_t high = (last_row > 0 ? last_row : 0) + (g.row_size > 0 ? g.row_size : 0);
    size = high - low > 0 ? high - low : 1;
}

// Lays the plane out so that logical row r starts at read_ptr + r * pitch, whatever the
// sign or size of the pitch, and its lowest byte at page_offset in a page when that is not
// -1; bytes that belong to no row hold 0xEE.
bool lay_out(PlaneData& p, const PlaneGeometry& g, int page_offset) {
    if (p.laid_out && std::memcmp(&p.shape, &g, sizeof g) == 0 && p.page_offset == page_offset)
        return true;
    p.laid_out = false;
    p.filled = false;
    p.read_ptr = nullptr;
    p.shape = g;
    p.page_offset = page_offset;
    if (g.height <= 0) {
        p.laid_out = true;
        return true;
    }
    int64_t low = 0, size = 0;
    plane_extent(g, low, size);
    // Room to move the lowest byte to the asked offset in a page.
    const int64_t slack = page_offset < 0 ? 0 : kPageSize;
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(PTRDIFF_MAX - slack)) return false;
    try {
        p.storage.assign(static_cast<std::size_t>(size + slack), 0xEE);
    } catch (const std::exception&) {
        std::vector<uint8_t>().swap(p.storage);
        return false;
    }
    uint8_t* lowest = p.storage.data();
    if (page_offset >= 0) {
        const auto at = reinterpret_cast<std::uintptr_t>(lowest) % kPageSize;
        lowest += (static_cast<std::uintptr_t>(page_offset) + kPageSize - at) % kPageSize;
    }
    p.read_ptr = lowest - low;
    p.laid_out = true;
    return true;
}

void fill(PlaneData& p, int frame_number, int plane_code, uint8_t mask) {
    const PlaneGeometry& g = p.shape;
    for (int r = 0; r < g.height; ++r) {
        uint8_t* row = const_cast<uint8_t*>(p.read_ptr) + static_cast<std::ptrdiff_t>(r) * g.pitch;
        for (int b = 0; b < g.row_size; ++b)
            row[b] = static_cast<uint8_t>(fake_plane_byte(frame_number, plane_code, r, b) ^ mask);
    }
    p.filled = true;
}

// The plane laid out as lay_out does, its rows from `from_row` on in memory that cannot be
// read: that row starts a page, and the rows before it hold the frame's bytes. With a pitch of
// 0 or less the later rows do not follow row 0 in memory, and none of the plane can be read.
const uint8_t* unreadable_plane(PlaneData& p, const PlaneGeometry& g, int from_row,
                                int pattern_frame, int plane_code) {
    if (g.height <= 0) return nullptr;
    if (p.unreadable) return p.unreadable;
    int64_t low = 0, size = 0;
    plane_extent(g, low, size);
    const int rows = g.pitch > 0 ? std::min(from_row, g.height) : 0;
    const int64_t readable = rows == g.height ? size : static_cast<int64_t>(rows) * g.pitch;
    // Room in front to start the unreadable rows at a page.
    const int64_t lead = (kPageSize - readable % kPageSize) % kPageSize;
    uint8_t* memory = partly_unreadable_memory(static_cast<std::size_t>(lead + size),
                                               static_cast<std::size_t>(lead + readable));
    if (!memory) return nullptr;
    uint8_t* row_0 = memory + lead - low;
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = row_0 + static_cast<std::ptrdiff_t>(r) * g.pitch;
        for (int b = 0; b < g.row_size; ++b)
            row[b] = fake_plane_byte(pattern_frame, plane_code, r, b);
    }
    p.unreadable = row_0;
    return row_0;
}

}  // namespace

const uint8_t* plane_read_ptr(Frame& frame, int index) {
    static const int codes[] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V, kPlanarA};
    const Fixture& fx = frame.clip->fx;
    const PlaneGeometry& g = fx.planes[index];
    // Of several lines for the frame the last counts.
    for (auto rule = fx.unreadable_planes.rbegin(); rule != fx.unreadable_planes.rend(); ++rule) {
        if (rule->frames.contains(frame.number)) {
            return unreadable_plane(frame.planes[index], g, rule->from_row,
                                    fx.static_pattern ? 0 : frame.number, codes[index]);
        }
    }
    // A drifted frame of a static clip has bytes of its own, in the frame's buffers.
    const bool shared = fx.static_pattern && !frame.drifted;
    PlaneData& p = shared ? frame.clip->static_planes[index] : frame.planes[index];
    const int pattern_frame = fx.static_pattern ? 0 : frame.number;
    if (!lay_out(p, g, fx.plane_page_offset)) {
        FAKEAVS_TRACE(
            "ERROR avs_get_read_ptr_p: cannot allocate plane %d of frame%d (row_size %d, "
            "height %d, pitch %d)",
            codes[index], frame.number, g.row_size, g.height, g.pitch);
        return nullptr;
    }
    if (!p.filled && p.read_ptr) {
        const int drift = frame.drifted ? kSeekDriftXor : 0;
        fill(p, pattern_frame, codes[index], static_cast<uint8_t>(drift ^ g.xor_mask));
    }
    return p.read_ptr;
}

int answer(const char* call, int value) {
    FAKEAVS_TRACE("%s -> %d", call, value);
    return value;
}

namespace {
// The blocks exhaust_memory took, each holding the address of the one before.
void* volatile exhausted = nullptr;
}  // namespace

void exhaust_memory() {
    if (const char* refused = unlimited_address_space()) {
        FAKEAVS_TRACE("ERROR exhaust_memory: %s", refused);
        return;
    }
    // Halving sizes down to the smallest block: what is left afterwards is too little for any.
    void* chain = exhausted;
    std::size_t size = std::size_t{1} << (sizeof(void*) == 8 ? 33 : 31);
    while (size >= sizeof(void*)) {
        void* block = std::malloc(size);
        if (!block) {
            size /= 2;
            continue;
        }
        std::memcpy(block, &chain, sizeof chain);
        chain = block;
    }
    exhausted = chain;
}

namespace {
// Where spend_frame_cost leaves its result, so that its rounds must be done.
volatile uint64_t frame_cost_result;
}  // namespace

void spend_frame_cost(int64_t rounds) {
    // A xorshift sequence: each round depends on the last, so it cannot be folded or skipped.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int64_t i = 0; i < rounds; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    frame_cost_result = x;
}

void set_clip_error(Clip& clip, const Failure& failure) {
    clip.has_error = failure.has_text;
    clip.error = failure.text;
}

}  // namespace fakeavs
