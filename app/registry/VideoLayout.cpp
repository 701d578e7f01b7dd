/*
 * Builds layout zones and counts their cells.
 */
#include "VideoLayout.h"

LayoutZone::LayoutZone(int left, int right, int top, int bottom)
    : left(left), right(right), top(top), bottom(bottom)
{
}

int LayoutZone::cellCount() const
{
    // Two reversed ranges could otherwise multiply to a positive count.
    if (right < left || bottom < top)
        return 0;
    return (right - left + 1) * (bottom - top + 1);
}
