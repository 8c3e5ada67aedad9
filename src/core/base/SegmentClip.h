// Clipping a straight segment to an axis-aligned rectangle (Liang–Barsky).
#pragma once

namespace orlu {

// The part of the segment a + t·(b − a), t in 0 … 1, that lies in the rectangle
// [x0, x1] × [y0, y1] (edges included): true with its parameter range in t0 … t1, false
// (t0, t1 unspecified) when no part of it does.
bool ClipSegment(double ax, double ay, double bx, double by, double x0, double y0, double x1,
                 double y1, double& t0, double& t1);

}  // namespace orlu
