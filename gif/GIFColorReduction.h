// Colour reduction of true-colour bitmaps to at most 256 colours: bitmap row access as DIBs,
// colour lookups, the serpentine dithering engines, the octree quantizer, fixed palettes and the
// reduction entry points.
#pragma once

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Palette.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

enum TColorReduction : uint8_t {
    rmNone,
    rmWindows20,
    rmWindows256,
    rmWindowsGray,
    rmMonochrome,
    rmGrayScale,
    rmNetscape,
    rmQuantize,
    rmQuantizeWindows,
    rmPalette
};
enum TDitherMode : uint8_t {
    dmNearest,
    dmFloydSteinberg,
    dmStucki,
    dmSierra,
    dmJaJuNI,
    dmSteveArche,
    dmBurkes
};

// Row access to a class-library bitmap in one pixel format.
class TDIB : public TObject {
public:
    TDIB(TBitmap* Bitmap, TPixelFormat PixelFormat) : FBitmap(Bitmap), FPixelFormat(PixelFormat) {}
    virtual void* ScanLine(int32_t Row) = 0;
    TPixelFormat PixelFormat() const { return FPixelFormat; }

protected:
    TBitmap* FBitmap;
    TPixelFormat FPixelFormat;
};

// Rows of Bitmap in PixelFormat, rows from the top. A bitmap of another format is read through a
// converted copy: the caller's bitmap is left as it is (a 32-bit bitmap keeps its fourth bytes).
// The rows are read only, so the bitmap's content stamp stays.
class TDIBReader : public TObject {
public:
    TDIBReader(TBitmap* Bitmap, TPixelFormat PixelFormat);
    const void* ScanLine(int32_t Row) const;
    int32_t Width() const { return FSource->Width(); }
    int32_t Height() const { return FSource->Height(); }

private:
    std::unique_ptr<TBitmap> FCopy;
    const TBitmap* FSource;
};

// Builds a DIB of pf8bit (with Palette's colours) or pf24bit and gives it to Bitmap when freed,
// unless an error raised in its scope frees it (a stopped load gives the bitmap up). Raises
// "Unsupported PixelFormat" and "Invalid image dimensions".
class TDIBWriter : public TDIB {
public:
    TDIBWriter(TBitmap* Bitmap, TPixelFormat PixelFormat, int32_t Width, int32_t Height,
               HPALETTE Palette);
    ~TDIBWriter() override;
    // Row 0 is the top row; raises EInvalidGraphicOperation "Scan line index out of range".
    void* ScanLine(int32_t Row) override;

private:
    void CreateDIB();
    int32_t FWidth;
    int32_t FHeight;
    HPALETTE FPalette;
    std::vector<uint8_t> FInfo;
    std::unique_ptr<uint8_t[]> FBits;
    int64_t FBitsSize = 0;
    int32_t FRowBytes = 0;
    int FUncaught = std::uncaught_exceptions();
};

class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

// Header size (with the colour table) and image size of Bitmap as a DIB of PixelFormat.
void InternalGetDIBSizes(HBITMAP Bitmap, int32_t& InfoHeaderSize, int32_t& ImageSize,
                         TPixelFormat PixelFormat);
// Fills BitmapInfo (at least InfoHeaderSize bytes) and Bits (ImageSize bytes) with Bitmap's
// rows, bottom-up, through a memory context with Palette selected when given.
bool InternalGetDIB(HBITMAP Bitmap, HPALETTE Palette, void* BitmapInfo, void* Bits,
                    TPixelFormat PixelFormat);

// Maps a colour to an index of a target table and the table colour it stands for.
class TColorLookup : public TObject {
public:
    explicit TColorLookup(int32_t Colors) : FColors(Colors) {}
    virtual uint16_t NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                                  uint8_t& B) = 0;
    int32_t Colors() const { return FColors; }

protected:
    int32_t FColors;
};

class TSlowColorLookup : public TColorLookup {
public:
    explicit TSlowColorLookup(HPALETTE Palette);
    uint16_t NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                          uint8_t& B) override;

private:
    // GetNearestPaletteIndex's answer (squared distance, lowest index among equals), found by
    // walking out from the colour's red value in the entries ordered by red.
    uint16_t Nearest(uint8_t Red, uint8_t Green, uint8_t Blue) const;

    std::vector<PALETTEENTRY> FEntries;
    // Entries ordered by red: red, green, blue and the entry's index.
    std::vector<std::array<int32_t, 4>> FByRed;
    // Recent answers by colour (0x00RRGGBB; a key with a high byte marks an empty slot): the
    // palette search is linear, and pictures repeat their colours.
    std::vector<uint32_t> FCacheKeys;
    std::vector<uint16_t> FCacheIndices;
};

// The 216-colour table: each channel to the nearest multiple of 51.
class TNetscapeColorLookup : public TColorLookup {
public:
    TNetscapeColorLookup() : TColorLookup(216) {}
    uint16_t NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                          uint8_t& B) override;
};

class TGrayScaleLookup : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(256) {}
    uint16_t NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                          uint8_t& B) override;
};

class TMonochromeLookup : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(2) {}
    uint16_t NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                          uint8_t& B) override;
};

// Maps pixels in serpentine order: rows alternate direction, starting left to right. The base
// maps each pixel to its nearest colour.
class TDitherEngine : public TObject {
public:
    TDitherEngine(int32_t Width, TColorLookup* Lookup) : FLookup(Lookup), FWidth(Width) {}
    virtual uint16_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                                 uint8_t& B);
    virtual void EndRow();
    // Passes over a pixel without mapping it.
    virtual void SkipPixel() { FColumn += FDirection; }
    int32_t Direction() const { return FDirection; }
    int32_t Column() const { return FColumn; }
    int32_t Width() const { return FWidth; }

protected:
    TColorLookup* FLookup;
    int32_t FWidth;
    int32_t FDirection = 1;
    int32_t FColumn = 0;
};

// One share of an error: Weight / divisor to the pixel Offset pixels ahead (negative: behind)
// in row Row below the current one.
struct TDitherWeight {
    int32_t Row;
    int32_t Offset;
    int32_t Weight;
};

// Spreads each pixel's error over the rows below with integer weights; the error rows are
// allocated once and rotated at each row's end.
class TKernelDitherer : public TDitherEngine {
public:
    TKernelDitherer(int32_t Width, TColorLookup* Lookup, int32_t Divisor,
                    std::vector<TDitherWeight> Weights);
    uint16_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                         uint8_t& B) override;
    void EndRow() override;

private:
    int32_t FDivisor;
    std::vector<TDitherWeight> FWeights;
    int32_t FMargin = 0;
    // Per row of errors, per entry, red, green and blue.
    std::vector<std::vector<int32_t>> FRows;
};

class TFloydSteinbergDitherer : public TKernelDitherer {
public:
    TFloydSteinbergDitherer(int32_t Width, TColorLookup* Lookup);
};

// Engines whose weights reach two pixels to each side and two rows down.
class T5by3Ditherer : public TKernelDitherer {
public:
    using TKernelDitherer::TKernelDitherer;
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    TStuckiDitherer(int32_t Width, TColorLookup* Lookup);
};

class TSierraDitherer : public T5by3Ditherer {
public:
    TSierraDitherer(int32_t Width, TColorLookup* Lookup);
};

class TJaJuNiDitherer : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int32_t Width, TColorLookup* Lookup);
};

class TSteveArcheDitherer : public TKernelDitherer {
public:
    TSteveArcheDitherer(int32_t Width, TColorLookup* Lookup);
};

class TBurkesDitherer : public TKernelDitherer {
public:
    TBurkesDitherer(int32_t Width, TColorLookup* Lookup);
};

// Octree colour quantizer: at most MaxColors leaves at any time.
class TColorQuantizer : public TObject {
public:
    TColorQuantizer(int32_t MaxColors, int32_t ColorBits);
    ~TColorQuantizer() override;
    void AddImage(TDIBReader& Reader);
    void AddColor(uint8_t Red, uint8_t Green, uint8_t Blue);
    // The leaves' mean colours, depth-first, into at most Count entries; answers how many.
    int32_t WriteColorTable(TRGBQuad* Table, int32_t Count) const;
    int32_t LeafCount() const { return FLeafCount; }

    struct TOctreeNode;

private:
    void MergeNode();
    TOctreeNode* FTree = nullptr;
    int32_t FLeafCount = 0;
    std::vector<TOctreeNode*> FReducibleNodes[8];
    int32_t FMaxColors;
    int32_t FColorBits;
};

// New palettes; the caller owns each (DeleteObject).
HPALETTE WebPalette();
HPALETTE GrayPalette256();
HPALETTE BlackWhitePalette();
HPALETTE FourGrayPalette();
HPALETTE HalftonePalette();
HPALETTE CreateOctreePalette(TDIBReader& Reader, int32_t Colors, int32_t ColorBits, bool Windows);
HPALETTE CreateOctreePaletteOf(TBitmap* Bitmap, int32_t Colors, int32_t ColorBits, bool Windows);
// Bitmaps holds TBitmap pointers; raises "Invalid bitmap list" for a nil or empty list.
HPALETTE CreateOptimizedPaletteFromManyBitmaps(const TList* Bitmaps, int32_t Colors,
                                               int32_t ColorBits, bool Windows);

// A new bitmap of at most 256 colours (8 bits per pixel; 24 for rmNone); empty for a method or
// mode outside its enumeration. Bitmap is left unchanged.
std::unique_ptr<TBitmap> ReduceColors(TBitmap* Bitmap, TColorReduction ColorReduction,
                                      TDitherMode DitherMode, int32_t ReductionBits,
                                      HPALETTE CustomPalette);
