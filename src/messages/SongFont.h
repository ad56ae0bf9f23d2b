#pragma once

// The client's forms are drawn in 宋体 (SimSun). Where that face is missing, its Simplified Chinese
// Song-style counterpart stands in, rather than whatever CJK face the font fallback meets first.
// Installed once per process; every window calls it before building its form.
void substituteSongFont();
