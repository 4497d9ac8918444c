// A clip's pixel format in YUV4MPEG2 terms: bits per component and the colour-space token.
#pragma once

#include "avs/avs_c_api.h"

// Bits per colour component; 8 when the frame server cannot say.
int video_bit_depth(const AVS_VideoInfo* vi);

// The YUV4MPEG2 colour-space token ("C420p10", ...) for a subsampling family (420, 422 or
// 444) and a bit depth, or null when the stream format has none.
const char* y4m_chroma_tag(int family, int bit_depth);

// The clip's colour-space token, or null.
const char* chroma_tag(const AVS_VideoInfo* vi);
