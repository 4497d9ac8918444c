/*
 * Lists the files a run writes beside standard output and refuses the run when two of them resolve
 * to one file, or one resolves to the file standard output goes to. Identities come from the
 * platform layer, so two different path spellings of one file still match.
 */
#include "runner/outputs.h"

#include "platform/platform.h"

std::vector<RunOutput> run_outputs(const RunOptions& options) {
    std::vector<RunOutput> outputs;
    if (options.csv_path) {
        // The runner log exists only beside a CSV, so it is listed only when a CSV path is given.
        outputs.push_back({"validation CSV", options.csv_path, options.csv_utf8});
        // Where open_runner_log creates it.
        outputs.push_back(
            {"runner log", std::string(options.csv_path) + ".runner.log", options.csv_utf8});
    }
    if (options.timecodes_path) {
        outputs.push_back({"timecodes file", options.timecodes_path, options.timecodes_utf8});
    }
    if (options.frame_hashes_path) {
        outputs.push_back(
            {"frame hashes file", options.frame_hashes_path, options.frame_hashes_utf8});
    }
    return outputs;
}

ExitStatus refuse_shared_outputs(const RunOptions& options) {
    const std::vector<RunOutput> outputs = run_outputs(options);
    std::vector<platform::FileIdentity> files;
    files.reserve(outputs.size());
    for (const RunOutput& output : outputs) {
        files.push_back(platform::file_identity(output.path.c_str(), output.utf8));
    }
    // Pairs are tried i before j in run_outputs order, so the pair named is the first one found,
    // e.g. the CSV and timecodes before timecodes and hashes.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (platform::same_file(files[i], files[j])) {
                return QLV_REPORT(outputs_same_file, outputs[i].what, outputs[i].path.c_str(),
                                  outputs[j].what, outputs[j].path.c_str());
            }
        }
    }
    // Checked after the pairs, so a clash between two outputs is reported before a clash with
    // standard output.
    const platform::FileIdentity standard_output = platform::stdout_identity();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (platform::same_file(files[i], standard_output)) {
            return QLV_REPORT(output_is_stdout, outputs[i].what, outputs[i].path.c_str());
        }
    }
    return ExitStatus::ok;
}
