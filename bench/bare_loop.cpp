// The floor of the frame loop for the benchmark: binds the same frame server, takes the same
// clip and fetches and releases its frames with nothing else; with --props it also reads the
// eight properties a validation row shows, without formatting them.
//   bare_loop [--props] FIXTURE
// Prints the nanoseconds per frame of the loop alone.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "avs/avs_c_api.h"

namespace {

template <typename F>
F bind(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const bool props = argc == 3 && std::strcmp(argv[1], "--props") == 0;
    if (argc != 2 && !props) {
        std::fprintf(stderr, "usage: bare_loop [--props] FIXTURE\n");
        return 2;
    }
    void* library = dlopen("libavisynth.so", RTLD_NOW);
    if (!library) return 2;
    auto create = bind<AVS_ScriptEnvironment* (*)(int)>(library, "avs_create_script_environment");
    auto invoke = bind<AVS_Value (*)(AVS_ScriptEnvironment*, const char*, AVS_Value, const char**)>(
        library, "avs_invoke");
    auto take = bind<AVS_Clip* (*)(AVS_Value, AVS_ScriptEnvironment*)>(library, "avs_take_clip");
    auto info = bind<const AVS_VideoInfo* (*)(AVS_Clip*)>(library, "avs_get_video_info");
    auto get_frame = bind<AVS_VideoFrame* (*)(AVS_Clip*, int)>(library, "avs_get_frame");
    auto release = bind<void (*)(AVS_VideoFrame*)>(library, "avs_release_video_frame");
    auto props_ro = bind<const AVS_Map* (*)(AVS_ScriptEnvironment*, const AVS_VideoFrame*)>(
        library, "avs_get_frame_props_ro");
    auto get_int =
        bind<int64_t (*)(AVS_ScriptEnvironment*, const AVS_Map*, const char*, int, int*)>(
            library, "avs_prop_get_int");
    auto get_float =
        bind<double (*)(AVS_ScriptEnvironment*, const AVS_Map*, const char*, int, int*)>(
            library, "avs_prop_get_float");

    AVS_ScriptEnvironment* env = create(AVS_INTERFACE_VERSION);
    AVS_Value path{};
    path.type = 's';
    path.d.string = argv[argc - 1];
    AVS_Value result = invoke(env, "Import", path, nullptr);
    if (result.type != 'c') return 3;
    AVS_Clip* clip = take(result, env);
    const int frames = info(clip)->num_frames;
    static const char* const keys[7] = {"qlv_source_id", "qlv_source_frame", "qlv_drop_frame",
                                        "_Matrix",       "_Primaries",       "_Transfer",
                                        "_ColorRange"};
    int64_t sink = 0;
    const double start = now();
    for (int n = 0; n < frames; ++n) {
        AVS_VideoFrame* frame = get_frame(clip, n);
        if (!frame) return 5;
        if (props) {
            const AVS_Map* map = props_ro(env, frame);
            int error = 0;
            for (const char* key : keys) sink += get_int(env, map, key, 0, &error);
            sink +=
                static_cast<int64_t>(get_float(env, map, "qlv_absolute_timestretch", 0, &error));
        }
        release(frame);
    }
    const double elapsed = now() - start;
    std::printf("%.1f %lld\n", elapsed * 1e9 / frames, static_cast<long long>(sink & 1));
    return 0;
}
