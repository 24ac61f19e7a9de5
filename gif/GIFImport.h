// Frame import from graphics: the frame's Assign turns another frame, a bitmap, an icon or a
// metafile into GIF pixels and a colour table (defined in GIFImport.cpp), and the bitmap copies
// and the assignment error that the image uses as well.
#pragma once

#include "platform/gfx/Bitmap.h"

// Makes Dest a copy of Source: pixel format, size, colour table (or palette) and pixels. Source's
// rows are only read: its content stamp stays.
void CopyBitmap(TBitmap& Source, TBitmap& Dest);

// The class library's assignment error: EConvertError "Cannot assign a <Source> to a <Dest>".
[[noreturn]] void RaiseAssignError(const TPersistent* Source, const TPersistent* Dest);
// AssignTo of a frame or an image: Dest must be a TBitmap, which becomes a copy of Own (an empty
// picture when Own is nil); anything else raises the assignment error.
void AssignBitmapTo(const TPersistent& Self, TBitmap* Own, TPersistent* Dest);
