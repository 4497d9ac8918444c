// Fixed texts that many cases expect: the clip_info line of plain clips, the CSV header and
// rows, and the runner log of a validation run.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace e2e {

// The validation CSV's header line.
extern const char* const kCsvHeader;

// "clip_info," and the fields, as a line.
std::string clip_info(const std::string& fields);
// The clip_info line of a plain clip: a fixture that sets no more than its frame count and
// perhaps its size (yv12, 25 fps, no audio).
std::string plain_clip_info(int frames, int width = 64, int height = 48);

// CSV rows of frames [from, to) that carry no property.
std::string plain_rows(int from, int to);

// The runner log of a validation run with a CSV: every stage up to the frame count of a clip
// of `frames` frames, then `rest`.
std::string log_until_clip(int frames, const std::string& rest = "");
// The same for a run that reached the frame loop: clip_info, the CSV opened, a line for each
// frame in `checkpoints`, then `end` (kLogCompleted for a run that completed).
std::string validation_log(int frames, const std::vector<int>& checkpoints, const std::string& end);
// The lines of a validation run with a CSV that completed.
extern const char* const kLogCompleted;

// The message of a run that loads no library, all of standard error: the line that asks for
// AviSynth+ of the build's width, and on Windows the line that names where the runner looked,
// whose absolute PATH folders start with `path_folders` (folders of the case folder, named as
// the runner uses them: Z:\..., with a final backslash; Wine's own PATH entries come after
// them). With no folders given, the line is checked up to its PATH folders.
Check load_failure(std::vector<std::string> path_folders = {});

}  // namespace e2e
