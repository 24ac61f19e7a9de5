// The library's bitmap: pixels of one of eleven formats kept in heap memory (one aligned block
// or fragments), in a delete-on-close temporary file, or in a class-library TBitmap, and reached
// row by row. Row 0 is the top row whatever the storage.
#pragma once

#include "imaging/core/VLDefs.h"
#include "imaging/core/VLFileBuffer.h"
#include "imaging/core/VLRenderOps.h"
#include "platform/gfx/Bitmap.h"
#include "platform/rtl/Types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class TCanvas;
struct TVLRenderTables;
struct TVLStretchRowsParams;
class TVLDibbitmap;
class TVLMask;

// A pixel of vlRGB48: three 16-bit words in the order red, green, blue.
#pragma pack(push, 1)
struct TVLRGB48 {
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;
    friend bool operator==(const TVLRGB48&, const TVLRGB48&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TVLRGB48) == 6);

// Dest becomes a copy of Source: format, size, colour table and pixels. An empty Source leaves
// Dest 1 x 1 in Source's format.
void CopyTBitmap(TBitmap& Source, TBitmap& Dest);
std::unique_ptr<TBitmap> DuplicateTBitmap(TBitmap& Source);
// Sets (Set) or clears bits X .. X + Count - 1 of a packed 1-bit row, most significant bit first.
void FillRowBits(uint8_t* Row, int32_t X, int32_t Count, bool Set);
// The row alignments, in bits, a bitmap takes: 8, 16, 32 and 64.
bool IsRowAlignment(int32_t Bits);

// What every bitmap of the library offers: rows, size, format and palette.
class TVLBaseBitmap : public TObject {
public:
    // Bit 1: read a row of a file-located bitmap from the file when it is mapped.
    // Bit 2: write it back when it is released.
    uint8_t Access = 0;

    // Row Row (0 = top). For a file-located bitmap the pointer is valid only until the next
    // GetScanline on the same bitmap. nil for a row outside the bitmap.
    virtual uint8_t* GetScanline(int32_t Row) = 0;
    virtual int32_t GetBitCount() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int32_t GetWidth() = 0;
    virtual TVLPixelFormat GetPixelFormat() = 0;
    virtual int32_t GetRowLen() = 0;
    virtual void GetPaletteColor(int32_t Index, TVLRGB& Color) = 0;
    virtual void SetPaletteColor(int32_t Index, const TVLRGB& Color) = 0;
    virtual int32_t GetPaletteLength() = 0;
    virtual bool Allocate(int32_t Width, int32_t Height, TVLPixelFormat PixelFormat) = 0;
    // Copies Source when it is of a kind this bitmap knows; other objects are ignored.
    virtual void Assign(TObject* Source) = 0;
    virtual void CopyPaletteTo(TVLBaseBitmap& Dest) = 0;
};

class TVLBitmap : public TVLBaseBitmap {
public:
    TVLBitmap();
    TVLBitmap(int32_t Width, int32_t Height, TVLPixelFormat PixelFormat);
    ~TVLBitmap() override;
    TVLBitmap(const TVLBitmap&) = delete;
    TVLBitmap& operator=(const TVLBitmap&) = delete;

    // An alpha channel: vl8g, every byte 255, never given an alpha channel of its own.
    static std::unique_ptr<TVLBitmap> CreateAsAlpha(int32_t Width, int32_t Height,
                                                    TVLLocation Location);

    // The identity of the picture the bitmap holds, unique among every bitmap's: whatever
    // replaces the content (FreeImage, Allocate, AllocateForOverwrite, Assign, AssignImage, the
    // CopyFrom and Encapsulate calls, ConvertFrom, LoadRaw, Fill, a class-library bitmap held
    // that its owner gave another picture, TBitmap::ContentStamp) gives it a new one. Bitmaps
    // wrapping the one class-library bitmap share the identity and the quarter turns of its
    // picture through TBitmap::NotePicture, whichever of them gave or turned it;
    // MoveContentsTo moves the identity with the picture and leaves a new one behind; a change of
    // format, location, size or pixels keeps it. An operation that replaces the storage but keeps
    // the picture (a turn made in a copy) gives the identity back through KeepPictureId, counting a
    // quarter turn that changed it.
    uint64_t GetPictureId() const { return FPictureId; }
    // Quarter turns made by KeepPictureId since the identity was given, modulo 4.
    int32_t GetQuarterTurns() const { return FQuarterTurns; }
    void KeepPictureId(uint64_t Id, int32_t QuarterTurns);
    // A new picture identity (see GetPictureId): the content is another picture.
    void RenewPictureId();
    // A hold on picture identity Id, shared by every holder of Id: while one is kept, the
    // picture may come back into a bitmap through KeepPictureId (an undo entry holds the picture
    // it brings back), so what describes it is worth keeping.
    static std::shared_ptr<const void> HoldPicture(uint64_t Id);
    static bool PictureHeld(uint64_t Id);

    void FreeImage(bool FreeAlpha);
    // Empties the bitmap as FreeImage(true) does, but a pixel block of its own in memory stays
    // held for the next AllocateForOverwrite, so that a picture of the same byte size loaded next
    // goes into pages the process already has. Any other allocation or storage change frees it.
    void FreeImageKeepingStorage();
    bool IsEmpty() const;

    // Storage.
    bool Allocate(int32_t Width, int32_t Height, TVLPixelFormat PixelFormat) override;
    // Allocate for a caller that writes every pixel of every row: takes the block
    // FreeImageKeepingStorage held when the new picture needs as many bytes, or else a large
    // block without clearing it (one given back by another bitmap or intermediate); the row
    // padding is cleared (where rows have padding, a large block's pages are given back, fresh
    // storage again). Otherwise allocates as Allocate does. With Shared a large block in
    // memory is one shared with the worker processes given its memory file's handle
    // (platform/rtl/SharedMemory.h), which can then write the rows in place; HoldsSharedStorage
    // tells whether it is.
    bool AllocateForOverwrite(int32_t Width, int32_t Height, TVLPixelFormat PixelFormat,
                              bool Shared = false);
    bool HoldsKeptStorage() const { return FKeptSize > 0; }
    // The pixels lie in one block shared with the workers given its memory file.
    bool HoldsSharedStorage() const {
        return FMemoryRoute == TMemoryRoute::SharedLarge && FFragmentCount == 0 && !IsEmpty();
    }
    // True after an AllocateForOverwrite whose pixels may hold an earlier picture's bytes (the
    // storage kept for a picture of the same size and format included), and after an allocation
    // from the heap, until the storage changes: a caller that stops before writing every row
    // clears the rest.
    bool MayHoldOldPixels() const { return FOldPixels; }
    // Rows First and after (Count of them at most) become 0, as in fresh storage, when
    // MayHoldOldPixels: for a reader that stopped before writing them, or one that clears a row
    // it writes only in part as it comes to it. A clear that reaches the last row settles the
    // storage: the rows above it are the reader's own, and MayHoldOldPixels is false afterwards,
    // so that the end of a failed load (which clears a storage left unsettled whole) keeps them.
    // ClearOldRowsFrom(Height) clears nothing and settles: for a reader that wrote every row.
    void ClearOldRowsFrom(int32_t First, int32_t Count = INT32_MAX);
    // The same for a reader that writes from the last row up and stopped after its Written
    // lowest rows: the rows above them become 0, and the storage is settled.
    void ClearOldRowsAbove(int32_t Written);
    bool AllocateStorage();
    // Size changes keep the top-left pixels; uncovered pixels are undefined. They change nothing
    // when the new storage cannot be had.
    void SetWidth(int32_t Value);
    void SetHeight(int32_t Value);
    // Both sides in one step, so that no intermediate size (the new width by the old height) is
    // ever allocated; false when the bitmap does not have the new size afterwards.
    bool SetSize(int32_t NewWidth, int32_t NewHeight);
    // Alignments other than those of IsRowAlignment are ignored. A bitmap in vlTBitmap keeps the
    // class-library bitmap's rows; the alignment applies from its next move out of it.
    void SetBitAlignment(int32_t Bits);
    // Moves the pixels to another location; false (and nothing changed) when the new location
    // cannot hold them. vlFile and vlMemory follow the MinFileSize rule.
    bool SetLocation(TVLLocation NewLocation);
    // The class-library bitmap holding the pixels, moved there first. What a caller writes into
    // it is another picture, as for a wrapped one: the identity follows its content stamp.
    TBitmap* GetVclBitmap();
    // The canvas of the class-library bitmap, the pixels moved there first; nil when that
    // bitmap cannot hold them (vl32f, vlCMYK, vlRGB48, vlCIELab). Sizes and format follow what
    // is drawn, as for any change made through the class-library bitmap.
    TCanvas* GetCanvas();
    void EncapsulateTBitmap(TBitmap* Bitmap, bool FreeFirst);
    // Data holds Height rows bottom-up, RowLen apart, and stays the caller's.
    void EncapsulateMemory(void* Data, int32_t Width, int32_t Height, TVLPixelFormat PixelFormat,
                           bool FreeFirst);
    // Hands the whole storage to Dest and leaves this bitmap empty.
    void MoveContentsTo(TVLBitmap& Dest);
    // A bitmap of this one's size, format and palette (not its alpha channel) that reads this
    // bitmap's pixel block instead of a copy of it: the two hold the block jointly, and it goes
    // when the last of them lets it go, on whichever thread that is. Neither keeps or reuses a
    // joint block for a next picture: every change of either's storage takes storage of its own,
    // so the joint image keeps the pixels as they were while the other bitmap turns, converts or
    // loads. The bitmap's own writers (fills, rectangle copies into it, pixel setters, the alpha
    // merge) first give it a block of its own, the rows copied into it where the write keeps
    // some; a caller never writes a joint block's rows through GetScanline.
    // Nil when the pixels do not lie in one memory block of this bitmap's own (in a file, in
    // fragments, in a class-library bitmap, in encapsulated memory).
    std::unique_ptr<TVLBitmap> JointImage();
    // Pixel blocks held jointly by bitmaps now, in the whole process.
    static int64_t JointBlockCount();
    void SyncFromTBitmap();

    // Rows and properties.
    uint8_t* GetScanline(int32_t Row) override;
    // A row that stays valid until UnmapScanline(Row) or UnmapAllScanlines. While it is mapped,
    // GetScanline(Row) of a file-located bitmap gives this same copy, so that writes through
    // either reach the file together.
    uint8_t* MapScanline(int32_t Row);
    void UnmapScanline(int32_t Row);
    void UnmapAllScanlines();
    // Releases the rows of a file-located bitmap held in memory without writing them back: the
    // file keeps what it held before they were mapped.
    void DropMappedScanlines();
    int32_t GetBitCount() override;
    int32_t GetHeight() override;
    int32_t GetWidth() override;
    TVLPixelFormat GetPixelFormat() override;
    int32_t GetRowLen() override;
    int32_t GetChannelCount();
    TVLLocation GetLocation() const { return FLocation; }
    int32_t GetBitAlignment() const { return FBitAlignment; }
    int32_t GetFragmentCount() const { return FFragmentCount; }
    bool GetEncapsulatedTBitmap() const { return FEncapsulatedTBitmap; }
    bool GetEncapsulatedMemory() const { return FEncapsulatedMemory; }
    const TVLFileBuffer& GetFileBuffer() const { return *FFileBuffer; }

    // Palette.
    void GetPaletteColor(int32_t Index, TVLRGB& Color) override;
    void SetPaletteColor(int32_t Index, const TVLRGB& Color) override;
    int32_t GetPaletteLength() override;
    TVLRGB* GetPalette() { return FPalette.get(); }
    // Writes the palette into the colour table of the class-library bitmap that holds the pixels.
    void UpdateTBitmapPalette();

    void CopyPaletteTo(TVLBaseBitmap& Dest) override;
    // Reads the first Count entries of Source's colour table into the palette (the rest zeroed).
    void ReadTBitmapPalette(TBitmap& Source, int32_t Count);

    // Whole-bitmap copies. Assign takes a TVLBitmap with its alpha channel and palette, or a
    // TBitmap through CopyFromTBitmap. A bitmap in vlTBitmap cannot hold vl32f, vlCMYK, vlRGB48
    // or vlCIELab: such sources arrive as vl24RGB there (vl16g as vl8g).
    void Assign(TObject* Source) override;
    // Size, format, pixels and palette only; this bitmap's alpha channel stays as it is.
    void AssignImage(TVLBitmap& Source);
    void CopyFromTBitmap(TBitmap& Source);
    // 1-bit sources become vl1g, 24-bit ones vl24RGB; nil and other depths copy nothing.
    void CopyFromDibbitmap(TVLDibbitmap* Source);
    // nil fills the bitmap with 255 at its current size.
    void CopyFromMask(TVLMask* Mask);
    // The alpha channel becomes Mask's pixels with its Full flag, and Mask is left without bits. A
    // channel whose pixels would lie in memory in rows of Mask's length takes Mask's block
    // itself, without a copy; another copies the rows, counting them to the load running on this
    // thread (LoadAborting), and a load that must stop before the copy ends keeps no alpha
    // channel.
    void TakeAlphaFromMask(TVLMask& Mask);
    // vl1g and vl8g copy their rows, vl24RGB gives grey levels; the mask's box is recomputed.
    void CopyToMask(TVLMask* Mask);

    // Rectangles. Rectangles are clipped to both bitmaps; a negative start on either side moves
    // both starts by the same amount. Only equal formats, vl1g to vl24RGB and vl1g to vl1g copy.
    void CopyRectTo(TVLBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                    int32_t Width, int32_t Height);
    // Raises each alpha byte of Dest's rectangle to the matching byte of this bitmap's alpha.
    void MergeAlphaRectTo(TVLBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                          int32_t Width, int32_t Height);
    // Moves the inclusive rectangle to (DestX, DestY), filling where it was with FillValue.
    void MoveRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DestX, int32_t DestY,
                  double FillValue);
    // Changes the canvas size without scaling; alignment 0 = left/top, 1 = centre,
    // 2 = right/bottom. New pixels get FillValue, new alpha bytes AlphaFill.
    void ResizeCanvas(int32_t NewWidth, int32_t NewHeight, double FillValue, int32_t AlphaFill,
                      uint8_t HorizAlign, uint8_t VertAlign);
    // Value is a level for vl1g (non-zero = set), vl8p, vl8g and vl16g, the sample for vl32f,
    // and a TColor for the colour formats.
    void Fill(double Value);
    // Inclusive corners, clipped to the bitmap.
    void FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Value);

    // Pixels, Y = 0 the top row. Each accessor serves the formats of its pixel size; a pixel
    // outside the bitmap or of another size reads as 0 and is not written.
    uint8_t GetPixel8(int32_t X, int32_t Y);
    void SetPixel8(int32_t X, int32_t Y, uint8_t Value);
    uint16_t GetPixel16(int32_t X, int32_t Y);
    void SetPixel16(int32_t X, int32_t Y, uint16_t Value);
    float GetPixelFloat(int32_t X, int32_t Y);
    void SetPixelFloat(int32_t X, int32_t Y, float Value);
    int32_t GetPixel32(int32_t X, int32_t Y);
    void SetPixel32(int32_t X, int32_t Y, int32_t Value);
    TVLRGB GetPixelRGB(int32_t X, int32_t Y);
    void SetPixelRGB(int32_t X, int32_t Y, const TVLRGB& Value);
    // Valid as a GetScanline pointer is; nil outside the bitmap.
    TVLRGB* GetRGBPixelAddress(int32_t X, int32_t Y);
    TVLRGB48 GetPixelRGB48(int32_t X, int32_t Y);
    void SetPixelRGB48(int32_t X, int32_t Y, const TVLRGB48& Value);
    // The pixel as blue, green, red whatever the format.
    TVLRGB GetPixelAsRGB(int32_t X, int32_t Y);
    // The alpha byte: of this bitmap when it is an alpha channel, else of its alpha channel
    // (created on first use).
    uint8_t GetAlphaPixel(int32_t X, int32_t Y);
    void SetAlphaPixel(int32_t X, int32_t Y, uint8_t Value);

    // Alpha channel. GetAlphaChannel creates an opaque one on first use; nil for a bitmap that is
    // itself an alpha channel.
    TVLBitmap* GetAlphaChannel();
    bool HasAlphaChannel() const { return FAlphaChannel != nullptr; }
    // Makes Alpha the alpha channel without copying and hands the previous one (or nil) back.
    std::unique_ptr<TVLBitmap> AttachAlphaChannel(std::unique_ptr<TVLBitmap> Alpha);
    // Frees the alpha channel; with Merge the pixels are first blended onto Background by their
    // alpha (vl1g and vl8p become vl24RGB for that).
    void RemoveAlphaChannel(bool Merge, TColor Background);

    // Pixel-format conversion. SetPixelFormat converts the pixels in place and keeps the alpha
    // channel; it raises EOutOfMemory, leaving the image as it was, when the converted pixels
    // cannot be stored. ConvertFrom fills this bitmap, already allocated in its format at
    // Source's size, from Source's pixels (Source keeps them) and takes over Source's alpha
    // channel; it does nothing for another size or in vlTBitmap.
    void SetPixelFormat(TVLPixelFormat Value);
    // SetPixelFormat that looks at AbortFlag, which another thread may set, before each row it
    // converts; false when the flag stops it, the image then as it was.
    bool SetPixelFormatUnless(TVLPixelFormat Value, bool* AbortFlag);
    void ConvertFrom(TVLBitmap& Source);

    // Whole-image tests over the used bytes of every row.
    void SyncFull();
    bool IsAllZero();
    bool IsGrayScale();

    // Settings read by the other operations of the bitmap.
    bool IsAlpha = false;
    // Every byte of every row is known to be 255 (a fully opaque alpha channel).
    bool Full = false;
    // Pixel-block size in bytes from which the pixels go to the temporary file.
    int64_t MinFileSize = 0;
    // Conversion to vl1g: 0 ordered dither, 1 threshold.
    uint8_t DefaultDitherMethod = 1;
    // Colours a conversion to vl8p produces.
    int32_t PaletteUsed = 256;
    // Sample range stretched to 0..255 when grey pixels are rendered (none while equal).
    double BlackValue = 0;
    double WhiteValue = 0;
    // Added to red, green and blue when rendering; the fourth value is only stored.
    int32_t ChannelOffset[4] = {0, 0, 0, 0};
    bool EnableChannelOffset = false;
    int32_t Contrast = 0;
    // How a memory-located pixel block is allocated: 0 the heap, 1 zero-filled memory,
    // 2 the library's two-way allocator.
    uint8_t MemoryAllocator = 2;
    // The next Allocate reallocates even when size and format are unchanged.
    bool FullReallocate = true;
    // Layer index stored in undo images.
    int32_t UndoLayerIndex = 0;

    // Canvas output (VLCanvasOutput.cpp): the whole bitmap stretched into the canvas rectangle,
    // resampled with Filter (rfNone: nearest pixel) and gamma-corrected (Gamma 1 and 0: none).
    void RenderToCanvas(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                        TResampleFilter Filter, double Gamma);
    void RenderToCanvasUnscaled(TCanvas* Canvas, int32_t X, int32_t Y);

    // Rendering of this bitmap (VLRender.cpp). Dest is a vl24RGB bitmap that is not
    // file-located; rectangles are clipped to both bitmaps; Transparency 255 is opaque. ClipRect
    // (nil for none) limits the drawing, its Right and Bottom inclusive.
    void RenderRectToBitmapEx(TVLBitmap& Dest, TVLRenderTables& Tables, const TRect* ClipRect,
                              int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH, int32_t SrcX,
                              int32_t SrcY, int32_t SrcW, int32_t SrcH, bool EnableAlpha,
                              bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                              bool FreeTables, TVLRenderOperation RenderOperation);
    void RenderRectToBitmap(TVLBitmap& Dest, int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH,
                            int32_t SrcX, int32_t SrcY, int32_t SrcW, int32_t SrcH,
                            int32_t Transparency, TResampleFilter Filter,
                            TVLRenderOperation RenderOperation);
    void RenderRectToTBitmapEx(TBitmap& Dest, TVLRenderTables& Tables, const TRect* ClipRect,
                               int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH, int32_t SrcX,
                               int32_t SrcY, int32_t SrcW, int32_t SrcH, bool EnableAlpha,
                               bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                               bool FreeTables, TVLRenderOperation RenderOperation);
    void RenderRectToTBitmap(TBitmap& Dest, int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH,
                             int32_t SrcX, int32_t SrcY, int32_t SrcW, int32_t SrcH,
                             int32_t Transparency, TResampleFilter Filter,
                             TVLRenderOperation RenderOperation);
    // Renders onto the canvas area (DstX, DstY, DstW, DstH) through a 24-bit DIB copy of it;
    // the rest of the canvas is not touched.
    void RenderRectToCanvas(TCanvas& Canvas, int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH,
                            int32_t SrcX, int32_t SrcY, int32_t SrcW, int32_t SrcH,
                            int32_t Transparency, TResampleFilter Filter,
                            TVLRenderOperation RenderOperation);
    // Copies (stretching) a vl1g or vl24RGB rectangle into a vl24RGB Dest and sets Dest's alpha
    // over the drawn area to this bitmap's alpha capped at Opacity.
    void StretchRectWithAlphaTo(TVLBitmap& Dest, int32_t DstX, int32_t DstY, int32_t DstW,
                                int32_t DstH, int32_t SrcX, int32_t SrcY, int32_t SrcW,
                                int32_t SrcH, TResampleFilter Filter, int32_t Opacity);

    // The raw dump "TVLBITMAPRAW" (VLBitmapRaw.cpp): palette, rendering settings, row alignment,
    // the rows as this bitmap keeps them and the alpha channel. SaveRaw writes it to Buffer
    // (GetRawSize() bytes) when Buffer is not nil, else to Stream at its position.
    void SaveRaw(void* Buffer, TStream* Stream);
    int64_t GetRawSize();
    // Reads a dump from the BufferSize bytes of Buffer when it is not nil, else from Stream at its
    // position. False, leaving this bitmap as it was, when the bytes are not a complete dump of a
    // size, format and alignment the library knows, or its pixels cannot be had.
    // The storage of the picture, then of its alpha channel, is committed to the load's budget
    // (platform/rtl/LoadBudget.h) before each is allocated, against the stored rows the dump holds.
    bool LoadRaw(const void* Buffer, int64_t BufferSize, TStream* Stream);
    // LoadRaw from a Stream whose size is not known beforehand (a dump inflated as it is read):
    // the rows are read as the dump's own sizes say, and Commit(Bytes) decides on the storage of
    // the picture and of its alpha channel before each is allocated.
    bool LoadRawCommitted(TStream& Stream, const std::function<bool(int64_t Bytes)>& Commit);

    // Row renderers, an opaque one and a blending one per pixel format.
    virtual void StretchRows24RGB(const TVLStretchRowsParams& Params);
    virtual void StretchRows24RGBAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRows32RGB(const TVLStretchRowsParams& Params);
    virtual void StretchRows32RGBAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRows1g(const TVLStretchRowsParams& Params);
    virtual void StretchRows1gAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRows8g(const TVLStretchRowsParams& Params);
    virtual void StretchRows8gAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRows8p(const TVLStretchRowsParams& Params);
    virtual void StretchRows8pAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRows16g(const TVLStretchRowsParams& Params);
    virtual void StretchRows16gAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRows32f(const TVLStretchRowsParams& Params);
    virtual void StretchRows32fAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRowsCMYK(const TVLStretchRowsParams& Params);
    virtual void StretchRowsCMYKAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRowsCIELab(const TVLStretchRowsParams& Params);
    virtual void StretchRowsCIELabAlpha(const TVLStretchRowsParams& Params);
    virtual void StretchRowsRGB48(const TVLStretchRowsParams& Params);
    virtual void StretchRowsRGB48Alpha(const TVLStretchRowsParams& Params);

private:
    // How the pixel block was obtained, recorded with the block so that it is freed the same way
    // whatever MemoryAllocator says by then.
    enum class TMemoryRoute : uint8_t { None, Heap, Global, Block, Large, SharedLarge, Joint };
    // The block of the Joint route: how it was had, and its owner's memory and bytes.
    struct TJointBlock;

    // Gives a block back the way Route had it.
    static void ReleaseMemoryBlock(TMemoryRoute Route, void* Raw, size_t RawBytes);

    // Allocate and AllocateStorage; with Overwrite a large block is taken without clearing it,
    // with Shared it is one shared with workers (see AllocateForOverwrite).
    bool AllocateAs(int32_t Width, int32_t Height, TVLPixelFormat PixelFormat, bool Overwrite,
                    bool Shared = false);
    bool AllocateStorageFor(bool Overwrite, bool Shared = false);
    bool AllocateMemoryBlock(int64_t Size, bool Overwrite, bool Shared);
    // Clears the bytes after the pixels of every row, which an overwriting caller leaves alone;
    // a large private block is given back whole instead, its pixels then fresh.
    void ClearRowPadding();
    bool AllocateFragments();
    void FreeFragments();
    void FreeMemoryBlock();
    bool AllocateVclBitmap();
    // Notes the identity and the turns on the class-library bitmap held (see GetPictureId).
    void NoteVclPicture();
    void BuildScanlineCache();
    void RecomputeLayout();
    // Releases the run of rows GetScanline handed out of the file, writing back those handed out.
    void ReleaseRowRun();
    // Row of a file-located bitmap through the run of rows, mapped anew when Row lies outside it.
    uint8_t* RunRow(int32_t Row);
    // The copy of Row that MapScanline made, nil when Row is not mapped.
    uint8_t* MappedRow(int32_t Row) const;
    void CloseFile();
    // A new bitmap with the given size, location and alignment holding this bitmap's top-left
    // pixels and palette; nil when its storage cannot be had.
    // Without CopyRows the new bitmap's pixels are left as its allocation makes them.
    std::unique_ptr<TVLBitmap> BuildRelayout(int32_t NewWidth, int32_t NewHeight,
                                             TVLLocation NewLocation, int32_t NewAlignment,
                                             bool CopyRows = true);
    // Before rows are written in place: a joint block is left to the bitmaps that read it for a
    // block of this bitmap's own, holding its pixels when KeepPixels; false, and nothing may be
    // written, when that block cannot be had.
    bool LeaveJointBlock(bool KeepPixels);
    // Takes over Target's storage, keeping this bitmap's alpha channel and settings.
    void CommitRelayout(TVLBitmap& Target);
    void Resize(int32_t NewWidth, int32_t NewHeight);
    // Steps shared by Assign and AssignImage: new storage of Source's size and format (for
    // vlTBitmap in the class-library bitmap already held) and the rows copied into it.
    bool TakeImageOf(TVLBitmap& Source, bool WholeCopy);
    void CopyRowsFrom(TVLBitmap& Source);
    // CopyFromMask's rows from a mask of 1 or 8 bits (nothing for another); with Counted each row
    // counts to the load running on this thread, and a load that must stop ends the copy, false.
    bool CopyMaskRows(TVLMask& Mask, bool Counted);
    // Mask's 8-bit pixels become this bitmap's vl8g pixels in Mask's own block, the rows lying as
    // they lie there; false, nothing changed, when this bitmap would keep them elsewhere than in
    // memory (the MinFileSize rule) or in rows of another length.
    bool TakeMaskBlock(TVLMask& Mask);
    // The pixel rows of a conversion from Source (same size), without the alpha hand-over; a set
    // AbortFlag stops it before its next row.
    void ConvertPixelsFrom(TVLBitmap& Source, bool* AbortFlag = nullptr);
    void SetTBitmapPixelFormat(TVLPixelFormat Value);
    // The two ways of RenderToCanvas: one packed DIB stretched nearest-pixel, or a resampled
    // work bitmap drawn in strips.
    void RenderToCanvasUnfiltered(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Width,
                                  int32_t Height, double Gamma);
    void RenderToCanvasFiltered(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Width,
                                int32_t Height, TResampleFilter Filter, double Gamma);
    // A pixel's row when (X, Y) lies inside and the pixel is Bits wide; nil otherwise.
    uint8_t* PixelRow(int32_t X, int32_t Y, int32_t Bits);
    // PixelRow for a pixel about to be written.
    uint8_t* WritablePixelRow(int32_t X, int32_t Y, int32_t Bits);
    // Re-lays the pixels as vl24RGB in the same location; false when that cannot be had.
    bool ConvertToRGB24();
    void MergeAlpha(TColor Background);

    // Keeps the picture identity through an operation that keeps the picture. A class-library
    // bitmap held is looked at first, as its owner may have put another picture in it; what the
    // operation writes there itself is no other picture (FOwnChanges).
    class TPictureIdKept {
    public:
        explicit TPictureIdKept(TVLBitmap& Bitmap) : FBitmap(Bitmap) {
            if (Bitmap.FOwnChanges == 0 && Bitmap.FLocation == TVLLocation::vlTBitmap)
                Bitmap.SyncFromTBitmap();
            ++Bitmap.FOwnChanges;
            FId = Bitmap.FPictureId;
            FTurns = Bitmap.FQuarterTurns;
        }
        ~TPictureIdKept() {
            --FBitmap.FOwnChanges;
            FBitmap.KeepPictureId(FId, FTurns);
        }
        TPictureIdKept(const TPictureIdKept&) = delete;
        TPictureIdKept& operator=(const TPictureIdKept&) = delete;

    private:
        TVLBitmap& FBitmap;
        uint64_t FId = 0;
        int32_t FTurns = 0;
    };
    // Operations keeping the picture under way (TPictureIdKept scopes).
    int32_t FOwnChanges = 0;

    std::unique_ptr<TVLFileBuffer> FFileBuffer;
    uint64_t FPictureId = 0;
    int32_t FQuarterTurns = 0;
    // The rows GetScanline hands out of a file-located bitmap: Rows rows from First, one block of
    // the file buffer mapped with Access, of which Lo to Hi (Hi excluded) were handed out and are
    // written back together. Rows asked in order, down or up, come a run of them at a time, so
    // that the file is read and written in large pieces, not a call or two a row.
    struct TRowRun {
        uint8_t* Block = nullptr;
        int32_t First = 0;
        int32_t Rows = 0;
        int32_t Lo = 0;
        int32_t Hi = 0;
        uint8_t Access = 0;
    };
    TRowRun FRun;
    std::unique_ptr<TVLRGB[]> FPalette;
    int32_t FPaletteLength = 0;
    std::unique_ptr<TVLBitmap> FAlphaChannel;
    uint8_t* FMemory = nullptr;
    void* FRawMemory = nullptr;
    TMemoryRoute FMemoryRoute = TMemoryRoute::None;
    // The block of the Joint route, held with the other bitmaps that read it.
    std::shared_ptr<TJointBlock> FJointBlock;
    // Bytes of a block of the Large route, given back with it.
    size_t FRawBytes = 0;
    // See MayHoldOldPixels.
    bool FOldPixels = false;
    // Bytes of the pixel block FreeImageKeepingStorage held; 0 when none is held.
    int64_t FKeptSize = 0;
    TBitmap* FVclBitmap = nullptr;
    // The life of a class-library bitmap wrapped (not owned): expired once its owner freed it.
    std::weak_ptr<const void> FVclLife;
    // The class-library bitmap's content stamp when this bitmap last wrote or looked at it: a
    // new one there means its owner put another picture in it (see GetPictureId).
    uint64_t FVclStamp = 0;
    // Where the rows of the class-library bitmap lie: the first row and the distance from a row
    // to the next (its rows are one block), so that finding a row takes no table of a pointer a
    // row, which a tall narrow picture of 50 million rows would make 400 MB.
    class TScanlineCache {
    public:
        void Set(uint8_t* First, ptrdiff_t Step, int32_t Rows) {
            FFirst = First;
            FStep = Step;
            FRows = Rows;
        }
        void clear() { Set(nullptr, 0, 0); }
        bool empty() const { return FRows == 0; }
        int32_t size() const { return FRows; }
        uint8_t* operator[](int32_t Row) const { return FFirst + Row * FStep; }

    private:
        uint8_t* FFirst = nullptr;
        ptrdiff_t FStep = 0;
        int32_t FRows = 0;
    };
    TScanlineCache FScanlineCache;
    std::vector<uint8_t*> FMappedRowPointers;
    std::vector<int32_t> FMappedRowIndexes;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBitCount = 0;
    int32_t FChannelCount = 0;
    int32_t FRowLen = 0;
    TVLPixelFormat FPixelFormat = TVLPixelFormat::vlNone;
    TVLLocation FLocation = TVLLocation::vlFile;
    bool FEncapsulatedTBitmap = false;
    bool FEncapsulatedMemory = false;
    int32_t FBitAlignment = 32;
    int32_t FFragmentCount = 0;
    int32_t FRowsPerFragment = 0;
    std::vector<uint8_t*> FFragments;
};
