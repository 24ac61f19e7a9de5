// TBitmap32's exchange with the class library's graphics: assignment from bitmaps, PNG images,
// pictures and the clipboard and to bitmaps, pictures and the clipboard; BMP streams and files;
// the "Data" payload; comparison.
#include "raster/Bitmap32.h"

#include "raster/RasterPNG.h"

#include "platform/gfx/Picture.h"
#include "platform/gfx/PngImage.h"
#include "platform/rtl/ClassName.h"
#include "platform/ui/Clipbrd.h"

#include <cstring>
#include <typeinfo>

namespace raster {

namespace {

// Low 24 bits of a colour: what the transparency tests compare.
constexpr TColor32 ColorBits = 0x00FFFFFF;

// Draws Graphic over the whole of Target's device context.
void DrawOver(TBitmap32& Target, TGraphic& Graphic, int32_t Width, int32_t Height) {
    // The canvas borrows Target's device context for the single Draw call, which paints the
    // rectangle from 0, 0 to Width, Height, and is detached again before it goes out of scope.
    TCanvas canvas;
    canvas.SetHandle(Target.Handle());
    Graphic.Draw(canvas, Rect(0, 0, Width, Height));
    canvas.SetHandle(nullptr);
}

} // namespace

// Every path closes the update bracket and sends Changed: when AssignFrom throws, EndUpdate and
// Changed still run before the exception is passed on.
void TBitmap32::Assign(TPersistent* Source) {
    BeginUpdate();
    try {
        AssignFrom(Source);
    } catch (...) {
        EndUpdate();
        Changed();
        throw;
    }
    EndUpdate();
    Changed();
}

// Branch order matters: in the class library a TBitmap is also a TGraphic, so it is tested before
// the general TGraphic branch, which would otherwise take it and skip the BitBlt copy with its
// alpha and transparency handling.
void TBitmap32::AssignFrom(TPersistent* Source) {
    // A null source empties the bitmap instead of failing.
    if (Source == nullptr) {
        SetSize(0, 0);
    } else if (auto* bitmap32 = dynamic_cast<TBitmap32*>(Source)) {
        // The pixels are copied first, then the other properties of the source TBitmap32.
        bitmap32->CopyMapTo(*this);
        bitmap32->CopyPropertiesTo(*this);
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        AssignFromBitmap(*bitmap);
    } else if (auto* picture = dynamic_cast<TPicture*>(Source)) {
        AssignFromPicture(*picture);
    } else if (auto* graphic = dynamic_cast<TGraphic*>(Source)) {
        AssignFromGraphic(*graphic);
    } else if (auto* clipboard = dynamic_cast<TClipboard*>(Source)) {
        TPicture picture;
        clipboard->AssignTo(&picture);
        // The clipboard's content arrives through a TPicture; a picture of zero width or height
        // leaves the bitmap empty and nothing is drawn.
        SetSize(picture.Width(), picture.Height());
        if (Empty()) return;
        DrawOver(*this, *picture.Graphic(), Width(), Height());
        // ResetAlpha runs after the draw, so it acts on the pixels the picture drew.
        ResetAlpha();
    } else {
        // Any other source type goes to the base class's Assign.
        TNotifiablePersistent::Assign(Source);
    }
}

void TBitmap32::AssignFromBitmap(TBitmap& Source) {
    SetSize(Source.Width(), Source.Height());
    if (Empty()) return;
    TCanvas* canvas = Source.Canvas();
    canvas->Lock();
    // BitBlt copies all four bytes of each pixel from the source's device context, with the source
    // canvas locked around the copy.
    BitBlt(FHandle, 0, 0, Width(), Height(), canvas->SourceHandle(), 0, 0, SRCCOPY);
    canvas->Unlock();
    // Only a pf32bit source keeps the alpha bytes that BitBlt brought over; every other pixel
    // format has its alpha reset.
    if (Source.PixelFormat() != pf32bit) ResetAlpha();
    if (Source.Transparent()) {
        // A pixel whose low 24 bits match the transparent colour loses its alpha byte but keeps
        // its colour: with key 0x00FF00FF, 0xFFFF00FF becomes 0x00FF00FF while 0xFFFF00FE stays.
        // The 64-bit count keeps Width times Height from overflowing.
        const TColor32 key = Color32(Source.TransparentColor()) & ColorBits;
        const int64_t count = int64_t{Width()} * Height();
        for (int64_t i = 0; i < count; ++i)
            if ((FBits[i] & ColorBits) == key) FBits[i] &= ColorBits;
    }
    // The font is taken from the source's canvas.
    SetFont(*canvas->Font());
}

void TBitmap32::AssignFromGraphic(TGraphic& Source) {
    SetSize(Source.Width(), Source.Height());
    if (Empty()) return;
    DrawOver(*this, Source, Width(), Height());
    ResetAlpha();
    // A PNG image's own pixels replace what its drawing left: straight colour and the file's
    // alpha for every colour type, so that nothing is darkened by a composition onto black.
    if (auto* png = dynamic_cast<TPngImage*>(&Source)) CopyPNGPixels(*this, *png);
}

void TBitmap32::AssignFromPicture(TPicture& Source) {
    TGraphic* graphic = Source.Graphic();
    // A picture with no graphic empties the bitmap.
    if (graphic == nullptr) {
        SetSize(0, 0);
        return;
    }
    // A bitmap inside the picture takes the BitBlt path, with its alpha and transparency rules.
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        AssignFromBitmap(*bitmap);
        return;
    }
    SetSize(graphic->Width(), graphic->Height());
    if (Empty()) return;
    // A PNG graphic is drawn once and then has its alpha reset.
    if (dynamic_cast<TPngImage*>(graphic) != nullptr) {
        DrawOver(*this, *graphic, Source.Width(), Source.Height());
        ResetAlpha();
        return;
    }
    // Any other graphic (icons and metafiles on the original system) draws itself once on
    // white and once on red: what it painted looks the same on both, what it left alone not.
    Clear(0xFFFFFFFF);
    DrawOver(*this, *graphic, Source.Width(), Source.Height());
    TBitmap32 onRed;
    onRed.SetSize(Width(), Height());
    onRed.Clear(0xFFFF0000);
    DrawOver(onRed, *graphic, Source.Width(), Source.Height());
    // A pixel painted blue reads 0x0000FF on both passes and becomes 0xFF0000FF. A pixel left
    // alone reads 0xFFFFFF on white and 0xFF0000 on red, so it keeps the white-pass colour with
    // alpha 0, giving 0x00FFFFFF.
    const int64_t count = int64_t{Width()} * Height();
    for (int64_t i = 0; i < count; ++i) {
        const TColor32 p = FBits[i] & ColorBits;
        FBits[i] = (onRed.FBits[i] & ColorBits) == p ? p | 0xFF000000 : p;
    }
}

void TBitmap32::AssignTo(TPersistent* Dst) {
    // A picture receives the copy in its Bitmap, and the clipboard receives it through a temporary
    // TBitmap. Anything else, null included (named nil), throws an Exception that names both
    // classes.
    if (auto* picture = dynamic_cast<TPicture*>(Dst)) {
        CopyToBitmap(*picture->Bitmap());
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(Dst)) {
        CopyToBitmap(*bitmap);
    } else if (auto* clipboard = dynamic_cast<TClipboard*>(Dst)) {
        TBitmap temporary;
        CopyToBitmap(temporary);
        clipboard->Assign(&temporary);
    } else {
        const String to = Dst != nullptr ? ClassName(*Dst) : u"nil";
        throw Exception(u"Cannot assign a " + ClassName(*this) + u" to a " + to);
    }
}

void TBitmap32::CopyToBitmap(TBitmap& Bmp) {
    // The target is made 32-bit and given this bitmap's font before it is resized. This bitmap
    // then draws itself into the target's canvas at 0, 0, and the target is flagged as modified.
    Bmp.SetPixelFormat(pf32bit);
    Bmp.Canvas()->Font()->Assign(*FFont);
    Bmp.SetSize(Width(), Height());
    DrawTo(Bmp.Canvas()->Handle(), 0, 0);
    Bmp.SetModified(true);
}

void TBitmap32::LoadFromStream(TStream& Stream) {
    // TBitmap decodes the stream as a BMP, and Assign takes the result over; Changed is sent
    // whether the load succeeds or throws.
    TBitmap temporary;
    try {
        temporary.LoadFromStream(Stream);
        Assign(&temporary);
    } catch (...) {
        Changed();
        throw;
    }
    Changed();
}

void TBitmap32::SaveToStream(TStream& Stream) {
    // The stream receives what CopyToBitmap produces: a 32-bit BMP.
    TBitmap temporary;
    CopyToBitmap(temporary);
    temporary.SaveToStream(Stream);
}

void TBitmap32::LoadFromFile(const String& FileName) {
    // The extension is the text from the last dot, taken only when that dot follows the last '/',
    // and upper-cased for ASCII letters: a/photo.png gives .PNG, while dir.v2/image gives none.
    const size_t slash = FileName.find_last_of(u'/');
    const size_t dot = FileName.find_last_of(u'.');
    String extension;
    if (dot != String::npos && (slash == String::npos || dot > slash))
        extension = FileName.substr(dot);
    for (char16_t& c : extension)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (extension == u".PNG") {
        TBitmap32 temporary;
        bool alphaChannelUsed = false;
        LoadPNGintoBitmap32(temporary, FileName, alphaChannelUsed);
        // The draw mode is set on the temporary before Assign, whose TBitmap32 branch copies the
        // map and then the properties.
        temporary.SetDrawMode(dmBlend);
        Assign(&temporary);
    } else {
        // Every other extension is read by a TPicture and taken over through the picture branch of
        // Assign.
        TPicture picture;
        picture.LoadFromFile(FileName);
        Assign(&picture);
    }
}

void TBitmap32::SaveToFile(const String& FileName) {
    // fmCreate creates the file, replacing any that exists; the stream closes when it leaves
    // scope.
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
}

void TBitmap32::ReadData(TStream& Stream) {
    try {
        // The payload is two 4-byte integers, width then height, followed by width times height
        // 4-byte pixels, in the same layout WriteData uses.
        int32_t w = 0, h = 0;
        Stream.ReadBuffer(&w, 4);
        Stream.ReadBuffer(&h, 4);
        // The pixel bytes must be there before anything is allocated: a size read from the
        // stream is never trusted.
        const int64_t pixels = w > 0 && h > 0 ? int64_t{w} * h : 0;
        if (pixels > (Stream.GetSize() - Stream.GetPosition()) / 4)
            throw EReadError(u"Stream read error");
        SetSize(w, h);
        // The byte count comes from the size SetSize produced, not from the values read.
        if (!Empty()) Stream.ReadBuffer(FBits, int64_t{Width()} * Height() * 4);
    } catch (...) {
        Changed();
        throw;
    }
    // Changed is sent on success as well as on failure.
    Changed();
}

void TBitmap32::WriteData(TStream& Stream) {
    const int32_t w = Width(), h = Height();
    Stream.WriteBuffer(&w, 4);
    Stream.WriteBuffer(&h, 4);
    // An empty bitmap writes only its width and height.
    if (!Empty()) Stream.WriteBuffer(FBits, int64_t{w} * h * 4);
}

bool TBitmap32::Equal(TBitmap32& B) {
    // Two empty bitmaps are equal; an empty one and a non-empty one are not.
    if (Empty() || B.Empty()) return Empty() && B.Empty();
    // The dynamic types must match exactly.
    if (typeid(*this) != typeid(B)) return false;
    TMemoryStream mine, theirs;
    // Both bitmaps are compared as the BMP streams SaveToStream writes. The sizes are compared
    // first, so memcmp never reads past the end of the shorter stream.
    SaveToStream(mine);
    B.SaveToStream(theirs);
    return mine.GetSize() == theirs.GetSize() &&
           std::memcmp(mine.Memory(), theirs.Memory(), static_cast<size_t>(mine.GetSize())) == 0;
}

} // namespace raster
