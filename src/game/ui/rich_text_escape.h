#pragma once
// The game's one rich-text escape for player text on screens; it lives in the core so that the
// world's shared notices use it too (see game/core/rich_text_escape.h).

#include "game/core/rich_text_escape.h"
