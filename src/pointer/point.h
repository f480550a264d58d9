// The two helpers that work on pointer positions.
#pragma once

#include "common/point.h"

// 0 when a equals b, else hypot of the differences, in double, rounded to float.
float pointGetDistance(Point a, Point b);

// The point the fraction t of the way from a to b, in float, truncated toward zero.
Point pointInterpolate(Point a, Point b, float t);
