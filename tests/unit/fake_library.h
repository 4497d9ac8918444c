// An in-process function table whose format queries answer from a record and log each call,
// for the pieces of the runner that put questions to the frame server.
#pragma once

#include <string>
#include <vector>

#include "avs/library.h"

struct FormatAnswers {
    // -1: the entry point is absent from the table; otherwise its answer.
    int bits_per_component = 8;
    int is_420 = 0;
    int is_422 = 0;
    int is_444 = 0;
    // Required queries are always present.
    int is_yv12 = 0;
    int is_yv16 = 0;
    int is_yv24 = 0;
    std::vector<std::string> calls;
};

// Points avs_library at a table that answers from `answers` until the returned guard dies.
class FakeLibrary {
public:
    explicit FakeLibrary(FormatAnswers& answers);
    ~FakeLibrary();

private:
    AVS_Library table_{};
    AVS_Library* previous_;
};
