// Optimisation of GIF images: colour tables sorted by use, the image-wide colour-map optimiser,
// cropping and merging of frames, the passes of TGIFImage::Optimize, and Pack.
#include "gif/GIFOptimizer.h"

#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The transparent index of a transparent frame, else -1.
int32_t TransparentIndex(const TGIFSubImage& Frame) {
    // Both the transparent flag and a graphic control extension are needed for an index. The -1
    // result never equals a pixel byte, so callers can compare pixels with it directly.
    const TGIFGraphicControlExtension* gce = Frame.GraphicControlExtension();
    return Frame.Transparent() && gce != nullptr ? gce->GetTransparentColorIndex() : -1;
}

// A frame without a graphic control extension counts as dmNone.
TDisposalMethod Disposal(const TGIFSubImage& Frame) {
    const TGIFGraphicControlExtension* gce = Frame.GraphicControlExtension();
    return gce != nullptr ? gce->GetDisposal() : dmNone;
}

// Whether the frame's disposal changes the screen before the next frame is drawn.
bool DisposalClears(const TGIFSubImage& Frame) {
    // dmNone and dmNoDisposal leave the frame on the screen; the other two methods repaint its
    // rectangle.
    const TDisposalMethod disposal = Disposal(Frame);
    return disposal == dmBackground || disposal == dmPrevious;
}

// Whether some pixel of the frame has the value Index.
bool UsesIndex(TGIFSubImage& Frame, int32_t Index) {
    // The range check matters because memchr converts Index to unsigned char, where -1 would
    // wrongly search for 255.
    if (Frame.GetEmpty() || Index < 0 || Index > 255) return false;
    return std::memchr(Frame.Data(), Index, static_cast<size_t>(Frame.DataSize())) != nullptr;
}

// Whether some pixel of the frame differs from Index.
bool UsesOtherThan(TGIFSubImage& Frame, int32_t Index) {
    // An empty frame counts as using no value at all.
    const uint8_t* data = Frame.Data();
    return !Frame.GetEmpty() &&
           std::any_of(data, data + Frame.DataSize(), [Index](uint8_t p) { return p != Index; });
}

// The frame's graphic control extension, appended to its extensions when it has none.
TGIFGraphicControlExtension& NeedGraphicControl(TGIFSubImage& Frame) {
    // The frame has at most one graphic control extension: the one it already has is reused, and a
    // new one is added only when there is none.
    if (Frame.GraphicControlExtension() == nullptr) {
        // The new extension links itself to the frame.
        Frame.Extensions().Add(std::make_unique<TGIFGraphicControlExtension>(&Frame));
    }
    return *Frame.GraphicControlExtension();
}

// Walks the extension list in order. The dynamic_cast passes over every kind of extension other
// than plain text.
template <class Visit> void ForEachText(TGIFSubImage& Frame, Visit visit) {
    TGIFExtensionList& list = Frame.Extensions();
    for (int32_t i = 0; i < list.GetCount(); ++i)
        if (auto* text = dynamic_cast<TGIFTextExtension*>(list.GetExtension(i))) visit(*text);
}

// Per-table optimisation: counts what one frame takes from the table of Colors entries it is
// drawn with. Its transparent index and its plain texts' indices count as one use each, so that
// those entries stay; values outside the table are not counted.
void CountFrame(TGIFSubImage& Frame, int32_t Colors, TColorMapHistogram& Histogram) {
    // Indices below 0 (such as the -1 of an opaque frame) and those at or above Colors are
    // ignored. A count that reaches the int32 maximum stops growing instead of overflowing.
    const auto count = [&](int32_t Index) {
        if (Index >= 0 && Index < Colors &&
            Histogram[Index].Count < std::numeric_limits<int32_t>::max())
            ++Histogram[Index].Count;
    };
    const uint8_t* data = Frame.Data();
    if (!Frame.GetEmpty())
        for (int64_t n = 0; n < Frame.DataSize(); ++n)
            count(data[n]);
    // This counts once even when no pixel uses the index. The entry then keeps a nonzero count,
    // and DoOptimize does not cut it off the end of the table.
    count(TransparentIndex(Frame));
    ForEachText(Frame, [&](TGIFTextExtension& Text) {
        // Both colour indices of every plain text are counted, so they survive as CountFrame's
        // comment says.
        count(Text.GetColorIndex(1));
        count(Text.GetColorIndex(2));
    });
}

// Renumbers what CountFrame counted; Map leaves values outside the table as they are.
void MapFrame(TGIFSubImage& Frame, int32_t Colors, const TColorMapReverse& Map) {
    // Map covers all 256 values, so pixels need no bounds check here.
    uint8_t* data = Frame.Data();
    if (!Frame.GetEmpty())
        for (int64_t n = 0; n < Frame.DataSize(); ++n)
            data[n] = Map[data[n]];
    const int32_t transparent = TransparentIndex(Frame);
    // The bound matches CountFrame: a transparent index outside the table was never counted and is
    // left unchanged.
    if (transparent >= 0 && transparent < Colors)
        Frame.GraphicControlExtension()->SetTransparentColorIndex(Map[transparent]);
    ForEachText(Frame, [&](TGIFTextExtension& Text) {
        Text.SetColorIndex(1, Map[Text.GetColorIndex(1)]);
        Text.SetColorIndex(2, Map[Text.GetColorIndex(2)]);
    });
    // The cached bitmap and mask were built from the old indices, so they are dropped and rebuilt
    // later.
    Frame.FreeBitmap();
    Frame.FreeMask();
}

// Each entry starts with count 0 and its own index, so after sorting, Index still names the
// entry's original position.
void ResetHistogram(TColorMapHistogram& Histogram) {
    for (int32_t i = 0; i < 256; ++i)
        Histogram[i] = {0, i};
}

// The frames drawn with Map as their active table.
template <class Visit> void ForEachFrameOf(TGIFImage* Image, const TGIFColorMap& Map, Visit visit) {
    if (Image == nullptr) return;
    TGIFImageList& frames = Image->Images();
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        TGIFSubImage& frame = *frames.GetImage(i);
        // Tables are compared by identity. A frame with its own local table is therefore never
        // visited for the global table.
        if (&frame.GetActiveColorMap() == &Map) visit(frame);
    }
}

// The distance of two colours: the sum of the absolute channel differences.
int32_t ColorDistance(const TGIFColor& A, const TGIFColor& B) {
    // Example: (10,20,30) and (13,18,30) give 3 + 2 + 0 = 5.
    return std::abs(A.Red - B.Red) + std::abs(A.Green - B.Green) + std::abs(A.Blue - B.Blue);
}

// The four colour bytes (red lowest, then a zero byte) read as one number.
int32_t ColorKey(const TGIFColor& Color) {
    // The key only orders colours, so that equal colours sort next to each other. Example: red 1,
    // green 2, blue 3 gives 0x030201.
    return Color.Red | (Color.Green << 8) | (Color.Blue << 16);
}

// Sorts by descending count. The sort is stable, so entries with equal counts keep their order.
void SortByUse(std::vector<THistogramEntry*>& List) {
    std::stable_sort(
        List.begin(), List.end(),
        [](const THistogramEntry* A, const THistogramEntry* B) { return A->Count > B->Count; });
}

} // namespace

// Colour tables.

bool TGIFColorMap::DoOptimize() {
    // A table of 0 or 1 entries has nothing to reorder. FOptimized is set even when the order
    // turns out unchanged.
    if (FCount <= 1) return false;
    FOptimized = true;
    TColorMapHistogram histogram;
    // BuildHistogram is virtual: the global table counts its frames and the background, while a
    // local table counts its one frame.
    BuildHistogram(histogram);
    // Stable: a table already in order of use stays as it is.
    std::stable_sort(histogram.begin(), histogram.begin() + FCount,
                     [](const TUsageCount& A, const TUsageCount& B) { return A.Count > B.Count; });
    // If the sorted order is the identity, no pixel needs renumbering. True still reports that the
    // table was optimised.
    bool inOrder = true;
    for (int32_t i = 0; i < FCount && inOrder; ++i)
        inOrder = histogram[i].Index == i;
    if (inOrder) return true;
    // Example: sorted indices [1,2,0] give map[1]=0, map[2]=1, map[0]=2. Values at or above FCount
    // map to themselves.
    TColorMapReverse map;
    for (int32_t i = 0; i < 256; ++i)
        map[i] = static_cast<uint8_t>(i);
    for (int32_t i = 0; i < FCount; ++i)
        map[histogram[i].Index] = static_cast<uint8_t>(i);
    // The images are renumbered while Count() still gives the old FCount, which MapFrame uses as
    // the table bound.
    MapImages(map);
    std::vector<TGIFColor> colors(FColors.size());
    int32_t used = FCount;
    for (int32_t i = 0; i < FCount; ++i) {
        colors[i] = FColors[histogram[i].Index];
        // Counts are in descending order, so the first zero count ends the used part. Example:
        // counts [5,3,0,0] leave FCount at 2.
        if (histogram[i].Count == 0 && used == FCount) used = i;
    }
    FColors = std::move(colors);
    FCount = used;
    Changed();
    return true;
}

bool TGIFGlobalColorMap::Optimize() {
    // A header not attached to an image, or an image without frames, is left alone.
    const TGIFImage* image = FHeader->Image();
    return image != nullptr && !image->Empty() && DoOptimize();
}

void TGIFGlobalColorMap::BuildHistogram(TColorMapHistogram& Histogram) {
    ResetHistogram(Histogram);
    const int32_t background = FHeader->GetBackgroundColorIndex();
    // The background colour counts once, so its entry is not cut off even when no pixel uses it.
    if (background < Count()) ++Histogram[background].Count;
    ForEachFrameOf(FHeader->Image(), *this,
                   [&](TGIFSubImage& Frame) { CountFrame(Frame, Count(), Histogram); });
}

void TGIFGlobalColorMap::MapImages(const TColorMapReverse& Map) {
    const int32_t background = FHeader->GetBackgroundColorIndex();
    // The background index is renumbered with the same map as the pixels, but only when it lies
    // inside the table.
    if (background < Count()) FHeader->SetBackgroundColorIndex(Map[background]);
    ForEachFrameOf(FHeader->Image(), *this,
                   [&](TGIFSubImage& Frame) { MapFrame(Frame, Count(), Map); });
}

bool TGIFLocalColorMap::Optimize() {
    // A local table is optimised with no image check, since its histogram comes from its one
    // frame.
    return DoOptimize();
}

void TGIFLocalColorMap::BuildHistogram(TColorMapHistogram& Histogram) {
    ResetHistogram(Histogram);
    CountFrame(*FSubImage, Count(), Histogram);
}

void TGIFLocalColorMap::MapImages(const TColorMapReverse& Map) {
    MapFrame(*FSubImage, Count(), Map);
}

// The colour-map optimiser.

THistogram::THistogram(TGIFColorMap& ColorMap)
    : FColorMap(ColorMap), FCount(ColorMap.Count()), FEntries(static_cast<size_t>(FCount)) {
    // Each entry holds its old index and colour. NewIndex and Link are filled in later by
    // TColorMapOptimizer::BuildColorMap.
    for (int32_t i = 0; i < FCount; ++i) {
        FEntries[i].OldIndex = i;
        FEntries[i].Color = ColorMap.Data()[i];
    }
}

bool THistogram::AddFrame(TGIFSubImage& Frame) {
    // Empty frames are not recorded, so MapFrames never touches them.
    if (Frame.GetEmpty()) return false;
    FFrames.push_back(&Frame);
    const int32_t transparent = TransparentIndex(Frame);
    bool usesTransparent = false;
    bool outside = false;
    uint8_t* data = Frame.Data();
    for (int64_t n = 0; n < Frame.DataSize(); ++n) {
        // Transparent pixels are not counted: they all take the one shared transparent index that
        // BuildColorMap appends.
        if (data[n] == transparent) {
            usesTransparent = true;
            continue;
        }
        // A pixel outside the table is rewritten to 0 and counted there. This keeps
        // FEntries[data[n]] in range.
        if (data[n] >= FCount) {
            data[n] = 0;
            outside = true;
        }
        ++FEntries[data[n]].Count;
    }
    // One warning per frame: a damaged frame may hold millions of such pixels.
    if (outside) Frame.Warning(gsWarning, u"Color not in color table");
    // Transparency that no pixel uses is switched off, so this frame does not force a transparent
    // slot into the shared table.
    if (transparent >= 0 && !usesTransparent) {
        Frame.GraphicControlExtension()->SetTransparentColorIndex(0);
        Frame.GraphicControlExtension()->SetTransparent(false);
    }
    return usesTransparent;
}

void THistogram::AddTexts(TGIFSubImage& Frame) {
    bool any = false;
    ForEachText(Frame, [&](TGIFTextExtension& Text) {
        for (int32_t which = 1; which <= 2; ++which)
            if (Text.GetColorIndex(which) < FCount) ++FEntries[Text.GetColorIndex(which)].Count;
        any = true;
    });
    if (any) FTextFrames.push_back(&Frame);
}

void THistogram::AddBackground(TGIFHeader& Header) {
    const int32_t background = Header.GetBackgroundColorIndex();
    // A background outside the table leaves FHeader null, so MapFrames leaves the header
    // unchanged.
    if (background >= FCount) return;
    // The Background flag keeps this entry through Prune even with a zero count.
    FEntries[background].Background = true;
    FHeader = &Header;
}

int32_t THistogram::Prune() {
    FList.clear();
    for (THistogramEntry& entry : FEntries)
        FList.push_back(&entry);
    // Sorting first means the stable partition leaves the kept entries in order of use.
    SortByUse(FList);
    const auto unused =
        std::stable_partition(FList.begin(), FList.end(), [](const THistogramEntry* Entry) {
            return Entry->Count != 0 || Entry->Background;
        });
    for (auto it = unused; it != FList.end(); ++it)
        (*it)->Count = -1;
    FList.erase(unused, FList.end());
    return static_cast<int32_t>(FList.size());
}

void THistogram::MapFrames(bool UseTransparency, uint8_t NewTransparentIndex) {
    // Zero-initialised: an old index with no kept entry maps to 0. Pruned entries have no pixels,
    // so no pixel reaches them.
    TColorMapReverse map{};
    for (const THistogramEntry* entry : FList)
        map[entry->OldIndex] = static_cast<uint8_t>(entry->NewIndex);
    for (TGIFSubImage* frame : FFrames) {
        // Without UseTransparency, transparent is -1, which matches no byte, so every pixel goes
        // through the map.
        const int32_t transparent = UseTransparency ? TransparentIndex(*frame) : -1;
        if (transparent >= 0)
            frame->GraphicControlExtension()->SetTransparentColorIndex(NewTransparentIndex);
        uint8_t* data = frame->Data();
        for (int64_t n = 0; n < frame->DataSize(); ++n)
            data[n] = data[n] == transparent ? NewTransparentIndex : map[data[n]];
    }
    for (TGIFSubImage* frame : FTextFrames)
        ForEachText(*frame, [&](TGIFTextExtension& Text) {
            for (int32_t which = 1; which <= 2; ++which)
                if (Text.GetColorIndex(which) < FCount)
                    Text.SetColorIndex(which, map[Text.GetColorIndex(which)]);
        });
    // FHeader is set only when AddBackground found the background inside this table.
    if (FHeader != nullptr)
        FHeader->SetBackgroundColorIndex(map[FHeader->GetBackgroundColorIndex()]);
}

void TColorMapOptimizer::CountColors() {
    FNeedTransparent = false;
    TGIFImageList& frames = FImage.Images();
    TGIFGlobalColorMap& global = FImage.GetColorMap();
    // One histogram gathers every frame without a local table, plus the background. Each frame
    // with a local table gets a histogram of its own.
    if (global.Count() > 0) {
        auto histogram = std::make_unique<THistogram>(global);
        histogram->AddBackground(FImage.Header());
        for (int32_t i = 0; i < frames.GetCount(); ++i) {
            TGIFSubImage& frame = *frames.GetImage(i);
            if (frame.ColorMap().Count() > 0) continue;
            // AddFrame is placed before the || so that it runs for every frame even once
            // FNeedTransparent is true.
            FNeedTransparent = histogram->AddFrame(frame) || FNeedTransparent;
            histogram->AddTexts(frame);
        }
        if (histogram->Used()) FHistograms.push_back(std::move(histogram));
    }
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        TGIFSubImage& frame = *frames.GetImage(i);
        if (frame.ColorMap().Count() == 0) continue;
        auto histogram = std::make_unique<THistogram>(frame.ColorMap());
        FNeedTransparent = histogram->AddFrame(frame) || FNeedTransparent;
        histogram->AddTexts(frame);
        if (histogram->Used()) FHistograms.push_back(std::move(histogram));
    }
}

// Sorting by colour key places equal colours next to each other. The stable sort lets the first
// entry of each run, the one more used within its histogram, survive.
void TColorMapOptimizer::MergeDuplicates() {
    std::stable_sort(FList.begin(), FList.end(),
                     [](const THistogramEntry* A, const THistogramEntry* B) {
                         return ColorKey(A->Color) > ColorKey(B->Color);
                     });
    THistogramEntry* survivor = nullptr;
    for (THistogramEntry* entry : FList) {
        if (survivor != nullptr && entry->Color == survivor->Color) {
            // Example: two entries of the same colour with counts 4 and 3 become 7 and 0, and the
            // second links to the first.
            survivor->Count += entry->Count;
            entry->Count = 0;
            entry->Link = survivor;
        } else {
            survivor = entry;
        }
    }
}

void TColorMapOptimizer::BuildColorMap() {
    // This sorts again because MergeDuplicates changed the counts and the order.
    SortByUse(FList);
    // After the colours in use, the background entry when it has no use of its own (it takes a
    // place only where there is room), then the merged duplicates.
    const auto used = std::find_if(FList.begin(), FList.end(),
                                   [](const THistogramEntry* Entry) { return Entry->Count == 0; });
    std::stable_partition(used, FList.end(),
                          [](const THistogramEntry* Entry) { return Entry->Link == nullptr; });
    const auto size = static_cast<int32_t>(FList.size());
    int32_t kept = 0;
    // The list is numbered up to the first merged duplicate, or up to 255 entries when a
    // transparent slot must follow. Example: 300 distinct colours with transparency keep 255
    // entries.
    while (kept < size && (FList[kept]->Count != 0 || FList[kept]->Link == nullptr) &&
           kept < (FNeedTransparent ? 255 : 256))
        ++kept;
    for (int32_t i = 0; i < kept; ++i) {
        FList[i]->NewIndex = i;
        FColorMap[i] = FList[i]->Color;
    }
    // Colours that did not fit come before the merged duplicates, whose targets are then
    // numbered already.
    for (int32_t i = kept; i < size; ++i) {
        THistogramEntry& entry = *FList[i];
        if (entry.Link != nullptr) {
            entry.NewIndex = entry.Link->NewIndex;
            continue;
        }
        // Nearest colour by ColorDistance. The strict < keeps the lowest index on ties.
        int32_t best = 0;
        for (int32_t k = 1; k < kept; ++k)
            if (ColorDistance(FColorMap[k], entry.Color) <
                ColorDistance(FColorMap[best], entry.Color))
                best = k;
        entry.NewIndex = best;
    }
    FColors = kept;
    if (FNeedTransparent) {
        // The transparent slot is appended after the kept colours with a default-constructed
        // colour, and its index is noted for MapFrames.
        FTransparentIndex = static_cast<uint8_t>(FColors);
        FColorMap[FColors++] = TGIFColor{};
    }
}

void TColorMapOptimizer::InstallColorMap() {
    TGIFImageList& frames = FImage.Images();
    // Every local table is emptied, so all frames then draw with the new global table.
    for (int32_t i = 0; i < frames.GetCount(); ++i)
        frames.GetImage(i)->ColorMap().Clear();
    FImage.GetColorMap().ImportColorMap(FColorMap.data(), FColors);
    FImage.GetColorMap().SetOptimized(true);
}

void TColorMapOptimizer::Optimize() {
    // No painter may read frames or tables while they change.
    FImage.PaintStop();
    TCriticalSectionLock lock(FImage.FPainterLock);
    // Order matters here. Counting, pruning, gathering every histogram's kept entries into one
    // list, merging and numbering must all finish before MapFrames reads each entry's NewIndex.
    CountColors();
    size_t kept = 0;
    for (const auto& histogram : FHistograms)
        kept += static_cast<size_t>(histogram->Prune());
    FList.clear();
    FList.reserve(kept);
    for (const auto& histogram : FHistograms)
        FList.insert(FList.end(), histogram->Kept().begin(), histogram->Kept().end());
    MergeDuplicates();
    BuildColorMap();
    InstallColorMap();
    for (const auto& histogram : FHistograms)
        histogram->MapFrames(FNeedTransparent, FTransparentIndex);
    TGIFImageList& frames = FImage.Images();
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        // Cached bitmaps, masks and palettes still reflect the old tables, so they are dropped.
        frames.GetImage(i)->SetHasBitmap(false);
        frames.GetImage(i)->FreeMask();
        frames.GetImage(i)->SetPalette(nullptr);
    }
}

// Frames.

void TGIFSubImage::Crop() {
    const int32_t transparent = TransparentIndex(*this);
    // Empty and opaque frames are not cropped.
    if (GetEmpty() || transparent < 0) return;
    int32_t left = Width(), right = -1, top = Height(), bottom = -1;
    // Finds the bounding box of the non-transparent pixels. Rows are scanned downward, so bottom
    // is simply the last row with one. Example: in a 10x10 frame, opaque pixels at (2,3) and (5,7)
    // give a 4x5 box at Left+2, Top+3.
    for (int32_t y = 0; y < Height(); ++y) {
        const uint8_t* row = FData.get() + int64_t{y} * Width();
        for (int32_t x = 0; x < Width(); ++x) {
            if (row[x] == transparent) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    // No opaque pixel at all: the frame becomes empty, and callers test for this.
    if (right < 0) {
        Clear();
        return;
    }
    const int32_t width = right - left + 1;
    const int32_t height = bottom - top + 1;
    const int64_t size = int64_t{width} * height;
    // A nothrow allocation, so that failure raises the GIF error rather than std::bad_alloc.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (data == nullptr) RaiseGIFError(u"Out of memory for the image");
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(data.get() + int64_t{y} * width,
                    FData.get() + int64_t{top + y} * Width() + left, static_cast<size_t>(width));
    FData = std::move(data);
    FDataSize = size;
    // The box lies inside the old rectangle, so the position moves by the cut-off margins.
    FImageDescriptor.Left = static_cast<uint16_t>(FImageDescriptor.Left + left);
    FImageDescriptor.Top = static_cast<uint16_t>(FImageDescriptor.Top + top);
    FImageDescriptor.Width = static_cast<uint16_t>(width);
    FImageDescriptor.Height = static_cast<uint16_t>(height);
    FreeBitmap();
    FreeMask();
}

namespace {

// A transparent index for Frame, which is not transparent and draws with Map: the first other
// transparent frame's index among the frames that also draw with the global table, when Frame
// does not use that value itself; else -1.
int32_t ReusableTransparentIndex(TGIFSubImage& Frame, const TGIFColorMap& Map) {
    // Only frames that draw with the global table can share a transparent index with other frames.
    if (Frame.ColorMap().Count() > 0 || Frame.Image() == nullptr) return -1;
    TGIFImageList& frames = Frame.Image()->Images();
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        TGIFSubImage& other = *frames.GetImage(i);
        if (&other == &Frame || other.ColorMap().Count() > 0) continue;
        const int32_t index = TransparentIndex(other);
        // The index must lie inside Map and must not be a value Frame already uses. Otherwise
        // pixels that merely have that value would turn transparent.
        if (index >= 0 && index < Map.Count() && !UsesIndex(Frame, index)) return index;
    }
    return -1;
}

bool SameColor(const TGIFColorMap& MapA, int32_t A, const TGIFColorMap& MapB, int32_t B) {
    // Both indices must be inside their tables. Example: entry 3 of one table and entry 7 of
    // another match when the two colours are equal.
    return A < MapA.Count() && B < MapB.Count() && MapA.Data()[A] == MapB.Data()[B];
}

} // namespace

void TGIFSubImage::Merge(TGIFSubImage* Previous) {
    // Pixels that repeat the ones beneath them are made transparent, so Previous shows through
    // unchanged. This holds only when Previous stays on the screen, which a clearing disposal
    // would prevent.
    if (GetEmpty() || Previous == nullptr || Previous->GetEmpty() || DisposalClears(*Previous))
        return;
    // The overlap of the two rectangles. Example: this frame at (0,0) of size 10x10 and Previous
    // at (5,5) of size 10x10 overlap from (5,5) to (10,10).
    const int32_t x0 = std::max(Left(), Previous->Left());
    const int32_t y0 = std::max(Top(), Previous->Top());
    const int32_t x1 = std::min(Left() + Width(), Previous->Left() + Previous->Width());
    const int32_t y1 = std::min(Top() + Height(), Previous->Top() + Previous->Height());
    if (x0 >= x1 || y0 >= y1) return;
    TGIFColorMap& map = GetActiveColorMap();
    const TGIFColorMap& previousMap = Previous->GetActiveColorMap();
    const int32_t own = TransparentIndex(*this);
    int32_t reuse = -1;
    // An opaque frame needs a transparent index. It reuses another frame's index or adds an entry.
    // With no table, or with a full table of 256 and nothing to reuse, there is nothing to do.
    if (own < 0) {
        if (map.Count() == 0) return;
        reuse = ReusableTransparentIndex(*this, map);
        if (reuse < 0 && map.Count() >= 256) return;
    }
    const int32_t previousTransparent = TransparentIndex(*Previous);
    const bool sameTable = &map == &previousMap;
    int32_t index = own;
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = GetScanline(y - Top());
        const uint8_t* below = Previous->GetScanline(y - Previous->Top());
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t& p = row[x - Left()];
            const uint8_t q = below[x - Previous->Left()];
            // Pixels that are already transparent are skipped. So are pixels above Previous's
            // transparent pixels, since what shows there is not known.
            if (p == own || q == previousTransparent) continue;
            if (!(sameTable && p == q) && !SameColor(map, p, previousMap, q)) continue;
            // The index is chosen at the first match only, so map.Add runs only when at least one
            // pixel changes. The added entry's colour is never shown, because it becomes the
            // transparent index.
            if (index < 0) index = reuse >= 0 ? reuse : map.Add(clBlack);
            p = static_cast<uint8_t>(index);
        }
    }
    // Transparency is switched on only if this frame lacked it and some pixel was actually
    // changed.
    if (own < 0 && index >= 0) {
        TGIFGraphicControlExtension& gce = NeedGraphicControl(*this);
        gce.SetTransparentColorIndex(static_cast<uint8_t>(index));
        gce.SetTransparent(true);
    }
    FreeBitmap();
    FreeMask();
}

// The image.

namespace {

struct TOptimizeProgress {
    TGIFImage& Image;
    int64_t Total;
    int64_t Done = 0;
    void Advance() {
        ++Done;
        // Capped at 100, since some passes advance fewer or more times per frame than estimated.
        const auto percent = static_cast<uint8_t>(std::min<int64_t>(100, Done * 100 / Total));
        Image.DoProgress(psRunning, percent, false, u"Optimizing...");
    }
};

void OptimizeColorTables(TGIFImage& Image, TOptimizeProgress& Progress) {
    // The global table and each local table are sorted by use on their own; tables are not
    // combined here.
    if (Image.GetColorMap().Count() > 0) Image.GetColorMap().Optimize();
    TGIFImageList& frames = Image.Images();
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        TGIFLocalColorMap& local = frames.GetImage(i)->ColorMap();
        if (local.Count() > 0) local.Optimize();
        Progress.Advance();
    }
}

// Transparency without a transparent pixel, and a disposal that the next frame paints over
// completely, change nothing on the screen.
void RemoveIdleTransparencyAndDisposal(TGIFImage& Image, TOptimizeProgress& Progress) {
    TGIFImageList& frames = Image.Images();
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        TGIFSubImage& frame = *frames.GetImage(i);
        const int32_t transparent = TransparentIndex(frame);
        // An unused transparent index is switched off, and the mask built for it is dropped.
        if (transparent >= 0 && !UsesIndex(frame, transparent)) {
            frame.GraphicControlExtension()->SetTransparent(false);
            frame.FreeMask();
        }
        Progress.Advance();
    }
    for (int32_t i = 0; i + 1 < frames.GetCount(); ++i) {
        TGIFSubImage& frame = *frames.GetImage(i);
        TGIFSubImage& next = *frames.GetImage(i + 1);
        const TRect inner = frame.GetBoundsRect();
        const TRect outer = next.GetBoundsRect();
        const bool covered = inner.Left >= outer.Left && inner.Top >= outer.Top &&
                             inner.Right <= outer.Right && inner.Bottom <= outer.Bottom;
        // When the next frame is opaque, not empty and covers this frame's whole rectangle, it
        // overwrites whatever the disposal would leave. Disposing of this frame is then pointless.
        if (DisposalClears(frame) && covered && !next.GetEmpty() && TransparentIndex(next) < 0)
            frame.GraphicControlExtension()->SetDisposal(dmNone);
        Progress.Advance();
    }
}

// Each frame is merged with the frame whose pixels lie underneath it: the one before, skipping
// frames whose disposal restores what was there before them.
void MergeFrames(TGIFImage& Image, TOptimizeProgress& Progress) {
    TGIFImageList& frames = Image.Images();
    for (int32_t i = frames.GetCount() - 1; i >= 1; --i) {
        int32_t j = i - 1;
        // Frames that restore the screen are passed over, down to frame 0 at the latest.
        while (j > 0 && Disposal(*frames.GetImage(j)) == dmPrevious)
            --j;
        frames.GetImage(i)->Merge(frames.GetImage(j));
        Progress.Advance();
    }
}

// A fully transparent frame can go when the screen it leaves is the one the frame before left:
// that frame's disposal clears nothing, and neither does its own.
bool RemovableWhenClear(TGIFImageList& Frames, int32_t Index) {
    // The Index > 0 test runs first and guards Index - 1. Callers pass only transparent frames, so
    // the graphic control extension exists.
    return Index > 0 && !DisposalClears(*Frames.GetImage(Index)) &&
           !DisposalClears(*Frames.GetImage(Index - 1)) &&
           !Frames.GetImage(Index)->GraphicControlExtension()->GetUserInput();
}

void AddDelay(TGIFSubImage& Frame, uint16_t Delay) {
    // A zero delay adds nothing, so no extension is created for it.
    if (Delay == 0) return;
    TGIFGraphicControlExtension& gce = NeedGraphicControl(Frame);
    // The sum is capped at 65535. Example: 65000 + 1000 gives 65535.
    gce.SetDelay(static_cast<uint16_t>(std::min(65535, gce.GetDelay() + Delay)));
}

// A frame with dmBackground clears its whole rectangle after it was shown: cropping it would
// shrink the cleared area, so it keeps its size.
void CropFrames(TGIFImage& Image, TOptimizeProgress& Progress) {
    TGIFImageList& frames = Image.Images();
    // Walking backward keeps the indices of the frames still to visit valid after Delete.
    for (int32_t i = frames.GetCount() - 1; i >= 0; --i) {
        TGIFSubImage& frame = *frames.GetImage(i);
        const int32_t transparent = TransparentIndex(frame);
        if (!frame.GetEmpty() && transparent >= 0 && Disposal(frame) != dmBackground &&
            (UsesOtherThan(frame, transparent) || RemovableWhenClear(frames, i))) {
            const uint16_t delay = frame.GraphicControlExtension()->GetDelay();
            frame.Crop();
            // A crop empties the frame only when every pixel was transparent. That requires
            // RemovableWhenClear, which ensures i > 0, so frame i - 1 exists to take the delay.
            if (frame.GetEmpty()) {
                AddDelay(*frames.GetImage(i - 1), delay);
                frames.Delete(i);
            }
        }
        Progress.Advance();
    }
}

// Comments, plain text, the data of applications we do not know, and a loop extension anywhere
// but on the first frame of an animation.
bool IdleExtension(TGIFExtension* Extension, int32_t Index, int32_t Count) {
    // A loop extension stays only on frame 0 of an image with more than one frame.
    if (dynamic_cast<TGIFAppExtNSLoop*>(Extension) != nullptr) return Index != 0 || Count == 1;
    return dynamic_cast<TGIFCommentExtension*>(Extension) != nullptr ||
           dynamic_cast<TGIFTextExtension*>(Extension) != nullptr ||
           dynamic_cast<TGIFUnknownAppExtension*>(Extension) != nullptr;
}

// A graphic control extension that neither waits, nor makes pixels transparent, nor waits for
// the user, nor disposes of anything.
bool IdleGraphicControl(const TGIFGraphicControlExtension& Gce, bool SingleFrame) {
    const TDisposalMethod disposal = Gce.GetDisposal();
    // In a single-frame image, delay and disposal have no visible effect, so they are ignored.
    return (Gce.GetDelay() == 0 || SingleFrame) && !Gce.GetTransparent() && !Gce.GetUserInput() &&
           (disposal == dmNone || disposal == dmNoDisposal || SingleFrame);
}

void RemoveIdleExtensions(TGIFImage& Image, TOptimizeProgress& Progress) {
    TGIFImageList& frames = Image.Images();
    // Walking backward keeps the frame and extension indices valid after deletions.
    for (int32_t i = frames.GetCount() - 1; i >= 0; --i) {
        TGIFSubImage& frame = *frames.GetImage(i);
        TGIFExtensionList& extensions = frame.Extensions();
        for (int32_t k = extensions.GetCount() - 1; k >= 0; --k)
            if (IdleExtension(extensions.GetExtension(k), i, frames.GetCount()))
                extensions.Delete(k);
        const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
        // The graphic control extension is located by IndexOf, since it may sit anywhere in the
        // list.
        if (gce != nullptr && IdleGraphicControl(*gce, frames.GetCount() == 1))
            extensions.Delete(extensions.IndexOf(gce));
        // The last frame stays: an image without frames cannot be saved.
        if (frame.GetEmpty() && extensions.GetCount() == 0 && frames.GetCount() > 1)
            frames.Delete(i);
        Progress.Advance();
    }
}

} // namespace

void TGIFImage::Optimize(TGIFOptimizeOptions Options, TColorReduction ColorReduction,
                         TDitherMode /*DitherMode*/, int32_t /*ReductionBits*/) {
    // Nothing happens for an empty image, not even progress reports.
    if (Empty()) return;
    const auto has = [Options](TGIFOptimizeOption Option) {
        return (Options & OptimizeOption(Option)) != 0;
    };
    // No painter may read frames or tables while they change.
    PaintStop();
    // The lock is held for all the passes, so painting cannot start between them.
    TCriticalSectionLock lock(FPainterLock);
    DoProgress(psStarting, 0, false, u"Optimizing...");
    try {
        // Checked first, so that a refused call leaves the image as it was.
        if (has(ooReduceColors) && !has(ooCleanup) && ColorReduction == rmPalette)
            RaiseGIFError(u"Invalid reduction method");
        // Six progress steps per frame cover the passes below; Advance caps any overshoot at 100.
        TOptimizeProgress progress{*this, int64_t{6} * FImages->GetCount()};
        if (has(ooColorMap)) OptimizeColorTables(*this, progress);
        if (has(ooCleanup)) RemoveIdleTransparencyAndDisposal(*this, progress);
        // Merging runs before cropping, so pixels that merging makes transparent can be cut off by
        // the crop.
        if (has(ooMerge)) MergeFrames(*this, progress);
        if (has(ooCrop)) CropFrames(*this, progress);
        // Extension cleanup runs last, after cropping has deleted frames and moved their delays.
        if (has(ooCleanup)) RemoveIdleExtensions(*this, progress);
    } catch (...) {
        // A failing pass still reports the end, then the error is rethrown unchanged.
        DoProgress(psEnding, 0, true, u"Optimizing...");
        throw;
    }
    DoProgress(psEnding, 100, true, u"Optimizing...");
}

void TGIFImage::OptimizeColorMap() {
    // A temporary optimiser runs the whole count, merge and renumber sequence once.
    TColorMapOptimizer(*this).Optimize();
}

void TGIFImage::Pack() {
    FreeBitmap();
    TGIFGlobalColorMap& global = GetColorMap();
    // A single frame's local table is moved into an empty global table, and the local table is
    // then cleared.
    if (global.Count() == 0 && FImages->GetCount() == 1) {
        TGIFSubImage& frame = *FImages->GetImage(0);
        global.Assign(frame.ColorMap());
        frame.ColorMap().Clear();
    }
    // Cached bitmaps and palettes of the image and of every frame are dropped and rebuilt when
    // next needed.
    SetPalette(nullptr);
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        FImages->GetImage(i)->FreeBitmap();
        FImages->GetImage(i)->SetPalette(nullptr);
    }
}
