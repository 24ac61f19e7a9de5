// The image cache.
#include "imaging/core/VLVirtualImageList.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLHelpers.h"

#include <algorithm>
#include <cstring>

using imaging_core::detail::TAccessScope;

namespace {

// Bytes of one stored pixel row, as AlignedRowLength gives for the image's width and bit count
// with 32 as its last argument; every area row uses it as its stride.
int64_t PixelRowLen(const TVLVirtualImage& Image) {
    return AlignedRowLength(Image.Width, Image.BitCount, 32);
}

// Alpha rows hold one byte per pixel, padded the same way as pixel rows.
int64_t AlphaRowLen(const TVLVirtualImage& Image) {
    return AlignedRowLength(Image.Width, 8, 32);
}

// Bytes of an image's area; 0 for an impossible size.
int64_t AreaSize(const TVLVirtualImage& Image) {
    const int64_t pixelRow = PixelRowLen(Image);
    // The height is tested by division, so the product below cannot overflow 64 bits; an image
    // that fails, or has a zero or negative row length or height, gets size 0, which AddImage
    // refuses.
    if (pixelRow <= 0 || Image.Height <= 0 || pixelRow > INT64_MAX / 4 / Image.Height) return 0;
    int64_t size = pixelRow * Image.Height;
    // An image with alpha stores one flag byte after its pixel rows, then its alpha rows: with a
    // pixel row of 32 bytes, an alpha row of 12 and 5 rows that is 160 + 1 + 60 = 221 bytes.
    if (Image.HasAlpha) size += AlphaRowLen(Image) * Image.Height + 1;
    return size;
}

// Copies Count rows of Bytes bytes from Source (top row first) into the area rows at Area
// (bottom row first, Stride apart), clearing each area row's padding.
template <typename RowFn>
void RowsToArea(uint8_t* Area, int64_t Stride, int32_t Count, RowFn&& SourceRow, int64_t Bytes) {
    for (int32_t k = 0; k < Count; ++k) {
        // Area row k takes source row Count - 1 - k, so the area starts with the picture's bottom
        // row; min(Bytes, Stride) bytes are copied and the rest of the stride is zeroed.
        uint8_t* dst = Area + Stride * k;
        const uint8_t* src = SourceRow(Count - 1 - k);
        const auto n = static_cast<size_t>(std::min(Bytes, Stride));
        if (src != nullptr) std::memcpy(dst, src, n);
        std::memset(dst + n, 0, static_cast<size_t>(Stride) - n);
    }
}

} // namespace

TVLVirtualImageList::TVLVirtualImageList(const String& Prefix)
    : FStore(std::make_unique<TVLFileBuffer>()), FFilePrefix(Prefix) {
    // ResetFile allocates a file of FFileSize under the prefix when the fresh store has none yet.
    ResetFile();
}

TVLVirtualImageList::~TVLVirtualImageList() {
    ReleaseAll();
}

void TVLVirtualImageList::ResetFile() {
    // Free areas are forgotten whenever the file is resized.
    FFreeAreas.clear();
    // A mapped image is a copy of its area held in memory, which a resized file leaves valid:
    // it stays mapped, so that growing the file does not write every mapped image back (a load
    // storing its picture held the store for half a second doing so).
    if (FStore->IsAllocated()) {
        FStore->SetSize(FFileSize);
        return;
    }
    // A missing file is made anew; the images keep their records (without data) so that the
    // handles callers hold stay valid.
    while (!FMappedImages.empty())
        UnmapImage(*FMappedImages.back());
    // FFileSize is the size ReserveArea or DeleteImage set before calling; the images unmapped
    // above keep Offset and Size, so their next MapImage maps that place in the new file.
    FStore->AllocateFile(FFilePrefix, FFileSize);
}

void TVLVirtualImageList::ReleaseAll() {
    // Records go first, destroying the bitmaps they own. The mapped list is dropped without
    // UnmapImage because FImages.clear() destroys the images themselves. FFileSize and FGrowStep
    // keep their values.
    FBitmapsInUse.clear();
    FMappedImages.clear();
    FMappedCount = 0;
    FImages.clear();
    FFreeAreas.clear();
    FStore->Close();
    FNextOffset = 0;
}

bool TVLVirtualImageList::MapImage(TVLVirtualImage& Image, uint8_t Access) {
    if (Image.Data != nullptr && Image.MappedAccess != Access) UnmapImage(Image);
    if (Image.Data != nullptr) {
        // Same access: the image moves to the back of FMappedImages, which is kept in order of
        // last use, so that eviction below takes the front, the least recently used.
        auto it = std::find(FMappedImages.begin(), FMappedImages.end(), &Image);
        std::rotate(it, it + 1, FMappedImages.end());
        return true;
    }
    if (!FStore->IsAllocated()) return false;
    // Evicts until at most MaxMapped images are mapped; with this one added, at most MaxMapped + 1
    // are.
    while (FMappedCount > MaxMapped && !FMappedImages.empty())
        UnmapImage(*FMappedImages.front());
    auto* data = static_cast<uint8_t*>(FStore->MapBlock(Access, Image.Size, Image.Offset));
    // Fails with Data still null when the store cannot map Size bytes at Offset.
    if (data == nullptr) return false;
    // An area mapped only for writing starts cleared, never with stale heap bytes.
    if (!(Access & VLAccessRead)) std::memset(data, 0, static_cast<size_t>(Image.Size));
    Image.Data = data;
    Image.MappedAccess = Access;
    ++FMappedCount;
    // An image is in FMappedImages exactly while its Data is non-null, and FMappedCount follows
    // the list's length; UnmapImage keeps both in step.
    FMappedImages.push_back(&Image);
    return true;
}

void TVLVirtualImageList::UnmapImage(TVLVirtualImage& Image) {
    // Unmapped images are left alone, so this may be called for any image.
    if (Image.Data == nullptr) return;
    FStore->UnmapBlock(Image.Data);
    Image.Data = nullptr;
    FMappedImages.erase(std::find(FMappedImages.begin(), FMappedImages.end(), &Image));
    --FMappedCount;
}

void TVLVirtualImageList::ReserveArea(TVLVirtualImage& Image) {
    const int64_t size = AreaSize(Image);
    Image.Size = size;
    // First fit: the first free area at least size bytes long, however much larger.
    const auto fit = std::find_if(FFreeAreas.begin(), FFreeAreas.end(),
                                  [size](const TFreeArea& a) { return a.Size >= size; });
    const bool appended = fit == FFreeAreas.end();
    if (!appended) {
        // The area is taken whole; its remainder is not kept.
        Image.Offset = fit->Offset;
        FFreeAreas.erase(fit);
    } else {
        // Afterwards FGrowStep is at least size, and since FNextOffset never passes FFileSize, one
        // step always makes room. With a step of 1000, a last image of 300 and a new one of 1500,
        // the step becomes 1800.
        if (size > FGrowStep) FGrowStep = size + FLastImageSize;
        FLastImageSize = size;
        if (FNextOffset + size > FFileSize) {
            FFileSize += FGrowStep;
            // Growing the file also forgets every free area, in ResetFile.
            ResetFile();
        }
        Image.Offset = FNextOffset;
    }
    // The end offset advances only after a successful mapping; after a failure the next append
    // reuses the same offset.
    if (MapImage(Image, VLAccessWrite) && appended) FNextOffset += size;
}

TVLVirtualImage* TVLVirtualImageList::AddImage(int32_t Width, int32_t Height, bool HasAlpha,
                                               TVLPixelFormat PixelFormat, int32_t BitCount) {
    auto image = std::make_unique<TVLVirtualImage>();
    image->Width = image->OriginalWidth = Width;
    image->Height = image->OriginalHeight = Height;
    image->HasAlpha = HasAlpha ? 1 : 0;
    image->BitCount = BitCount;
    image->PixelFormat = PixelFormat;
    // An impossible size returns null with nothing reserved; the unique_ptr frees the record.
    if (AreaSize(*image) == 0) return nullptr;
    // If ReserveArea cannot map the area, the image is still kept with null Data, and WriteArea
    // writes nothing to it.
    ReserveArea(*image);
    FImages.push_back(std::move(image));
    return FImages.back().get();
}

void TVLVirtualImageList::WriteArea(TVLVirtualImage& Image, TVLBaseBitmap& Bitmap,
                                    TVLBitmap* Alpha) {
    if (Image.Data == nullptr) return;
    const int64_t rowLen = PixelRowLen(Image);
    {
        TAccessScope readOnly(Bitmap, VLAccessRead);
        RowsToArea(
            Image.Data, rowLen, Image.Height,
            [&Bitmap](int32_t r) { return Bitmap.GetScanline(r); }, Bitmap.GetRowLen());
    }
    // The scanlines are unmapped only once the read scope has closed, and only for a TVLBitmap.
    if (auto* vl = dynamic_cast<TVLBitmap*>(&Bitmap)) vl->UnmapAllScanlines();
    if (!Image.HasAlpha || Alpha == nullptr) return;
    uint8_t* alphaArea = Image.Data + rowLen * Image.Height;
    // The flag byte holds Alpha->Full. The alpha rows follow whatever its value, but readers skip
    // them when it is 1.
    alphaArea[0] = Alpha->Full ? 1 : 0;
    TAccessScope readOnly(*Alpha, VLAccessRead);
    RowsToArea(
        alphaArea + 1, AlphaRowLen(Image), Image.Height,
        [Alpha](int32_t r) { return Alpha->GetScanline(r); }, Alpha->GetRowLen());
    Alpha->UnmapAllScanlines();
}

TVLVirtualImage* TVLVirtualImageList::AddBitmap(TVLBaseBitmap* Bitmap) {
    if (Bitmap == nullptr || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return nullptr;
    auto* vl = dynamic_cast<TVLBitmap*>(Bitmap);
    // Only a TVLBitmap with an alpha channel gives the image alpha; any other bitmap is stored
    // without it.
    TVLBitmap* alpha = vl != nullptr && vl->HasAlphaChannel() ? vl->GetAlphaChannel() : nullptr;
    TVLVirtualImage* image = AddImage(Bitmap->GetWidth(), Bitmap->GetHeight(), alpha != nullptr,
                                      Bitmap->GetPixelFormat(), Bitmap->GetBitCount());
    if (image != nullptr) WriteArea(*image, *Bitmap, alpha);
    return image;
}

void TVLVirtualImageList::CopyImageToBitmap(TVLVirtualImage& Image, TVLBitmap& Bitmap) {
    // Bitmap is left unchanged when the area cannot be mapped, and unfilled when reallocation
    // fails.
    if (!MapImage(Image, VLAccessRead)) return;
    if (Bitmap.GetPixelFormat() != Image.PixelFormat || Bitmap.GetWidth() != Image.Width ||
        Bitmap.GetHeight() != Image.Height) {
        Bitmap.FullReallocate = true;
        if (!Bitmap.Allocate(Image.Width, Image.Height, Image.PixelFormat)) return;
    }
    const int64_t rowLen = PixelRowLen(Image);
    const uint8_t* area = Image.Data;
    // Target row Height - 1 - k takes area row k, undoing the bottom-first order of RowsToArea;
    // copying stops at the first row the bitmap cannot give.
    auto copyRows = [&Image](TVLBitmap& Target, const uint8_t* Rows, int64_t Stride) {
        TAccessScope writeOnly(Target, VLAccessWrite);
        const auto bytes = static_cast<size_t>(std::min<int64_t>(Stride, Target.GetRowLen()));
        for (int32_t k = 0; k < Image.Height; ++k) {
            uint8_t* dst = Target.GetScanline(Image.Height - 1 - k);
            if (dst == nullptr) break;
            std::memcpy(dst, Rows + Stride * k, bytes);
            std::memset(dst + bytes, 0, Target.GetRowLen() - bytes);
        }
        Target.UnmapAllScanlines();
    };
    copyRows(Bitmap, area, rowLen);
    const uint8_t* alphaArea = area + rowLen * Image.Height;
    // The flag is read only when the image has alpha, since otherwise the area ends where
    // alphaArea begins. A flag of 1 means full alpha, which the bitmap shows by losing its alpha
    // channel.
    if (!Image.HasAlpha || alphaArea[0] != 0) {
        Bitmap.RemoveAlphaChannel(false, clWhite);
        return;
    }
    TVLBitmap* alpha = Bitmap.GetAlphaChannel();
    copyRows(*alpha, alphaArea + 1, AlphaRowLen(Image));
    alpha->Full = false;
}

void TVLVirtualImageList::StoreBitmapToImage(TVLVirtualImage& Image, TVLBitmap& Bitmap) {
    const bool hasAlpha = Bitmap.HasAlphaChannel();
    // PixelFormat is not compared: a bitmap of the same size, bit count and alpha keeps its area
    // and only has its format updated below.
    if (Bitmap.GetWidth() != Image.Width || Bitmap.GetHeight() != Image.Height ||
        Bitmap.GetBitCount() != Image.BitCount || hasAlpha != (Image.HasAlpha != 0)) {
        UnmapImage(Image);
        // The old area is free for later images.
        FFreeAreas.push_back({Image.Offset, Image.Size});
        Image.Width = Bitmap.GetWidth();
        Image.Height = Bitmap.GetHeight();
        Image.BitCount = Bitmap.GetBitCount();
        Image.HasAlpha = hasAlpha ? 1 : 0;
        if (AreaSize(Image) == 0) return;
        ReserveArea(Image);
    } else if (!MapImage(Image, VLAccessRead | VLAccessWrite)) {
        return;
    }
    Image.PixelFormat = Bitmap.GetPixelFormat();
    WriteArea(Image, Bitmap, hasAlpha ? Bitmap.GetAlphaChannel() : nullptr);
}

TVLBitmap* TVLVirtualImageList::GetBitmap(TVLVirtualImage* Image) {
    if (Image == nullptr) return nullptr;
    // A second request for the same image returns the same bitmap and counts one more holder.
    if (TBitmapRecord* record = FindRecord(Image)) {
        ++record->RefCount;
        return record->Bitmap.get();
    }
    if (!MapImage(*Image, VLAccessRead)) return nullptr;
    auto bitmap = std::make_unique<TVLBitmap>();
    CopyImageToBitmap(*Image, *bitmap);
    // The record owns the bitmap. Record pointers stay valid only until the list's next push_back
    // or erase, so callers keep the bitmap pointer.
    FBitmapsInUse.push_back({Image, std::move(bitmap), 1});
    // InUse lets the getters below skip the record search for images with no bitmap out.
    Image->InUse = 1;
    return FBitmapsInUse.back().Bitmap.get();
}

void TVLVirtualImageList::ReleaseBitmap(TVLBitmap* Bitmap, bool StoreBack) {
    // A null bitmap, or one GetBitmap did not hand out, is ignored.
    TBitmapRecord* record = Bitmap != nullptr ? FindRecord(Bitmap) : nullptr;
    if (record == nullptr) return;
    // A client may have changed a class-library bitmap through its canvas.
    if (Bitmap->GetLocation() == TVLLocation::vlTBitmap) Bitmap->SyncFromTBitmap();
    --record->RefCount;
    // Storing back happens on every release that asks for it, even while other holders remain.
    if (StoreBack) StoreBitmapToImage(*record->Image, *Bitmap);
    // Dropping the record destroys the bitmap, so no holder may use it after its last release.
    if (record->RefCount <= 0) DropRecord(record);
}

void TVLVirtualImageList::ReleaseImageBitmap(TVLVirtualImage* Image, bool StoreBack) {
    if (TBitmapRecord* record = FindRecord(Image)) ReleaseBitmap(record->Bitmap.get(), StoreBack);
}

void TVLVirtualImageList::DeleteImage(TVLVirtualImage* Image) {
    const auto it = std::find_if(FImages.begin(), FImages.end(),
                                 [Image](const auto& p) { return p.get() == Image; });
    if (it == FImages.end()) return;
    // Offset and Size are read before the erase destroys the image. Any bitmap out for it is
    // destroyed whatever its count, and the image is unmapped so that FMappedImages keeps no
    // pointer to it.
    FFreeAreas.push_back({Image->Offset, Image->Size});
    if (TBitmapRecord* record = FindRecord(Image)) DropRecord(record);
    UnmapImage(*Image);
    FImages.erase(it);
    if (FImages.empty()) {
        // With no image left, the file shrinks to one grow step, the end offset restarts at 0, and
        // ResetFile forgets the free areas just pushed.
        FFileSize = FGrowStep;
        FNextOffset = 0;
        ResetFile();
    }
}

TVLVirtualImageList::TBitmapRecord* TVLVirtualImageList::FindRecord(const TVLVirtualImage* Image) {
    for (TBitmapRecord& record : FBitmapsInUse)
        if (record.Image == Image) return &record;
    return nullptr;
}

TVLVirtualImageList::TBitmapRecord* TVLVirtualImageList::FindRecord(const TVLBitmap* Bitmap) {
    for (TBitmapRecord& record : FBitmapsInUse)
        if (record.Bitmap.get() == Bitmap) return &record;
    return nullptr;
}

void TVLVirtualImageList::DropRecord(TBitmapRecord* Record) {
    // InUse is cleared before the erase moves records; the index comes from Record's place in the
    // contiguous list, so Record must point into FBitmapsInUse.
    Record->Image->InUse = 0;
    FBitmapsInUse.erase(FBitmapsInUse.begin() + (Record - FBitmapsInUse.data()));
}

int32_t TVLVirtualImageList::GetImageWidth(TVLVirtualImage* Image) {
    // While a bitmap is out, its own size counts, which may differ from the area's until it is
    // stored back.
    TBitmapRecord* record = Image->InUse ? FindRecord(Image) : nullptr;
    return record != nullptr ? record->Bitmap->GetWidth() : Image->Width;
}

int32_t TVLVirtualImageList::GetImageHeight(TVLVirtualImage* Image) {
    TBitmapRecord* record = Image->InUse ? FindRecord(Image) : nullptr;
    return record != nullptr ? record->Bitmap->GetHeight() : Image->Height;
}

TVLPixelFormat TVLVirtualImageList::GetImagePixelFormat(TVLVirtualImage* Image) {
    TBitmapRecord* record = Image->InUse ? FindRecord(Image) : nullptr;
    return record != nullptr ? record->Bitmap->GetPixelFormat() : Image->PixelFormat;
}

uint8_t* TVLVirtualImageList::GetImageBits(TVLVirtualImage* Image) {
    if (Image->InUse) {
        TBitmapRecord* record = FindRecord(Image);
        // The bitmap's bottom row, the same row the area begins with.
        return record != nullptr ? record->Bitmap->GetScanline(record->Bitmap->GetHeight() - 1)
                                 : nullptr;
    }
    // The pointer is the mapped area itself and lasts until a later MapImage evicts or remaps this
    // image.
    return MapImage(*Image, VLAccessRead) ? Image->Data : nullptr;
}

uint8_t* TVLVirtualImageList::GetImageAlphaBits(TVLVirtualImage* Image) {
    if (!Image->HasAlpha) return nullptr;
    if (Image->InUse) {
        TBitmapRecord* record = FindRecord(Image);
        if (record == nullptr || !record->Bitmap->HasAlphaChannel()) return nullptr;
        TVLBitmap* alpha = record->Bitmap->GetAlphaChannel();
        return alpha->GetScanline(alpha->GetHeight() - 1);
    }
    if (!MapImage(*Image, VLAccessRead)) return nullptr;
    uint8_t* alphaArea = Image->Data + PixelRowLen(*Image) * Image->Height;
    // A set flag byte means full alpha, with no rows to return.
    return alphaArea[0] != 0 ? nullptr : alphaArea + 1;
}
