// The one compiled copy of stb_truetype, for the launcher's glyph cache.
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
