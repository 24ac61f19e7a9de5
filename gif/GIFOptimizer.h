// Optimisation of GIF images: the options of TGIFImage::Optimize, and the colour-map optimiser
// that gives all frames of an image one global colour table holding only the colours they use.
#pragma once

#include "gif/GIFBlocks.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

enum TGIFOptimizeOption : uint8_t { ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors };
// A set of TGIFOptimizeOption, one bit per option in declaration order.
using TGIFOptimizeOptions = uint8_t;
constexpr TGIFOptimizeOptions OptimizeOption(TGIFOptimizeOption Option) {
    return static_cast<TGIFOptimizeOptions>(1u << Option);
}

// One colour of one colour table as the optimiser counts it.
struct THistogramEntry {
    int64_t Count = 0;
    int32_t OldIndex = 0;
    // Index in the final table; 256 until the table is built.
    int32_t NewIndex = 256;
    TGIFColor Color;
    // The entry a duplicate colour was merged into.
    THistogramEntry* Link = nullptr;
    // The header's background index: kept without a use of its own, only where the colours in
    // use leave room.
    bool Background = false;
};

// The use of the colours of one colour table by the frames drawn with it. Besides pixels, the
// colour indices that the plain-text extensions name count as one use each, so that those
// entries are kept and renumbered with the pixels; the header's background entry is kept and
// renumbered too, but counts no use, so that it never takes the place of a colour in use.
class THistogram {
public:
    explicit THistogram(TGIFColorMap& ColorMap);
    THistogram(const THistogram&) = delete;
    THistogram& operator=(const THistogram&) = delete;

    // Counts the frame's pixels; false for an empty frame, which is not taken. Pixels outside the
    // table become 0 with a warning. Answers whether the frame shows its transparent colour; a
    // transparent frame that does not loses its transparency.
    bool AddFrame(TGIFSubImage& Frame);
    // Counts the colour indices of the frame's plain-text extensions.
    void AddTexts(TGIFSubImage& Frame);
    // Marks the header's background index (when it lies inside the table) to be kept.
    void AddBackground(TGIFHeader& Header);
    // Whether anything was counted.
    bool Used() const { return !FFrames.empty() || !FTextFrames.empty() || FHeader != nullptr; }
    // Sorts the entries by use, most used first, and drops those without use but the background
    // entry, which follows the used ones; answers the number kept.
    int32_t Prune();
    const std::vector<THistogramEntry*>& Kept() const { return FList; }
    // Renumbers the pixels and colour indices counted to the entries' new indices; a transparent
    // frame's transparent pixels get NewTransparentIndex.
    void MapFrames(bool UseTransparency, uint8_t NewTransparentIndex);

private:
    TGIFColorMap& FColorMap;
    int32_t FCount;
    std::vector<TGIFSubImage*> FFrames;
    std::vector<TGIFSubImage*> FTextFrames;
    TGIFHeader* FHeader = nullptr;
    std::vector<THistogramEntry> FEntries;
    std::vector<THistogramEntry*> FList;
};

// Rewrites a whole image so that all frames share one global colour table of at most 256
// colours, most used first, duplicates merged, with black last as the transparent colour when a
// frame needs one. Colours beyond the limit go to the nearest kept colour.
class TColorMapOptimizer {
public:
    explicit TColorMapOptimizer(TGIFImage& Image) : FImage(Image) {}
    void Optimize();

private:
    void CountColors();
    void MergeDuplicates();
    void BuildColorMap();
    void InstallColorMap();

    TGIFImage& FImage;
    std::vector<std::unique_ptr<THistogram>> FHistograms;
    std::vector<THistogramEntry*> FList;
    std::array<TGIFColor, 256> FColorMap{};
    int32_t FColors = 0;
    bool FNeedTransparent = false;
    uint8_t FTransparentIndex = 0;
};
