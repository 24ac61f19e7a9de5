// Frame import from graphics: the frame's Assign turns another frame, a bitmap, an icon or a
// metafile into GIF pixels and a colour table (defined in GIFImport.cpp), and the bitmap copy
// that the image uses as well.
#pragma once

#include "platform/gfx/Bitmap.h"

// Makes Dest a copy of Source: pixel format, size, colour table (or palette) and pixels.
void CopyBitmap(TBitmap& Source, TBitmap& Dest);
