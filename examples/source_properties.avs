# source_properties.avs: a script that marks its frames with the properties qlv_avs_runner
# reads (AviSynth+ 3.7.1 or later).
#
#   qlv_source_id     which source the frames come from, the same on every frame.
#                     --check-source compares frame 0's with the number it is given
#                     (source_id=N and status 0 when they are equal, 15 when they differ, 14
#                     when frame 0 has none); the CSV's source_id column.
#   qlv_source_frame  the frame's number in its source. Set right after the source filter, it
#                     travels with each frame through Trim, SelectEvery and the like; the CSV's
#                     source_frame column.
#   qlv_drop_frame    not 0 for a frame the encode leaves out: --y4m-skip-drop keeps it out of
#                     the stream (and under --timecodes gives its time to the kept frame before
#                     it); the CSV's drop_frame column, 0 where it is absent.
#
# All three are integers: propSet given an int sets an integer property. A float or a string
# there ends a validation run that writes a CSV with status 12, and --y4m-skip-drop keeps a
# frame whose flag is not an integer.
#
#   qlv_avs_runner --validate source_properties.avs frames.csv
#   qlv_avs_runner --check-source 7001 source_properties.avs
#   qlv_avs_runner --y4m-skip-drop 24000 1001 source_properties.avs > out.y4m

# Set by --validate (true) and --validate-real (false) alone, and not global: made global here,
# and false in every other form, where naming it unguarded would end the import.
global qlv_validation_blank = VarExist("qlv_validation_blank") ? qlv_validation_blank : false

# Stands in for the source filter of a real job (LWLibavVideoSource("clip.mkv"), say):
# 240 frames of 640x480 4:2:0 at 30000/1001.
source = ColorBars(width=640, height=480, pixel_type="YV12").Trim(0, 239)

# --validate checks the frame count, the timing and the properties without decoding: a blank
# clip of the source's length, size, rate and format stands in for it.
video = qlv_validation_blank ? BlankClip(source) : source

# The same for the whole clip: set once, outside any run-time filter.
video = video.propSet("qlv_source_id", 7001)

# One value a frame: ScriptClip runs its script for each frame, with current_frame the number
# of the frame asked for, here right after the source its number in the source.
video = video.ScriptClip("""propSet("qlv_source_frame", current_frame)""")

# ... the job's own filters ...

# Marks one frame in five, so that --y4m-skip-drop 24000 1001 writes the other four at
# 24000/1001 (a real job marks the frames it found repeated). Set after the filters that
# renumber frames, where current_frame is the number the runner fetches. ScriptClip, not
# FrameEvaluate: FrameEvaluate throws away the clip its script returns, and the property with it.
video = video.ScriptClip("""propSet("qlv_drop_frame", current_frame % 5 == 4 ? 1 : 0)""")

return video
