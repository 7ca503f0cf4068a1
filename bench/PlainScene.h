// The click scene drawn point by point: the same walk, depth test, colour and writes as TForm1,
// but with both projections computed afresh at every point. The benchmarks' baselines.
#pragma once

class TForm1;

// The plain version: the arithmetic as written, a check of each quotient, rounding by
// std::nearbyint.
void PlainClick(TForm1& form);
// The same walk with the projection's own cheap rounding and fault checks, but no tables.
void TunedPointByPointClick(TForm1& form);
// Only the points that win their pixel, found by the first call and drawn by every later one
// through the same steps, each meeting a pixel it wins: what the scene's writes cost with no walk
// and no losing point at all. Not a way to draw (it knows the scene's outcome in advance): the
// floor under any walk of this per-point design.
void WinnersOnlyClick(TForm1& form);
