#pragma once
// The bitmap glyphs are declared with the rest of the text interface.
#include "ombrix_render/text.hpp"
