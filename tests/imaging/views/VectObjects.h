// Objects for the vector view's tests.
#pragma once

#include "imaging/views/VLVect.h"

// Builds a test object of the given kind from two corner points, a pen width and a pen colour,
// with every other field as default-constructed.
inline TVLVObject MakeObject(TVLVObjectKind Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                             int32_t PenWidth, TColor Pen) {
    TVLVObject object;
    object.Kind = Kind;
    object.X1 = X1;
    object.Y1 = Y1;
    object.X2 = X2;
    object.Y2 = Y2;
    object.PenWidth = PenWidth;
    object.PenColor = Pen;
    return object;
}
