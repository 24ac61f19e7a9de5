// A window-less progress bar with a rounded frame, an optional inner shadow along its top and
// left edges, and a bar cut into square blocks or drawn smoothly, with a lighter rim along the
// bar's top and bottom. Progress and maximum are 64-bit so that byte counts of large files fit.
#pragma once

#include "platform/ui/Controls.h"

class TSVProgressBar : public TGraphicControl {
public:
    explicit TSVProgressBar(TComponent* AOwner);

    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor Value);
    bool InnerShadow() const { return FInnerShadow; }
    void SetInnerShadow(bool Value);
    uint64_t Progress() const { return FProgress; }
    // A value above MaxValue is ignored; a visible change repaints the bar at once.
    void SetProgress(uint64_t Value);
    uint64_t MaxValue() const { return FMaxValue; }
    // 0 is ignored; Progress is not reduced to a smaller maximum.
    void SetMaxValue(uint64_t Value);
    // The number of steps the bar is divided into: the blocks that fit, unless Smooth, where
    // it can be set from 1 to Width - 6.
    int32_t TotalStep() const { return FTotalStep; }
    void SetTotalStep(int32_t Value);
    TColor BarColor() const { return FBarColor; }
    void SetBarColor(TColor Value);
    bool Smooth() const { return FSmooth; }
    void SetSmooth(bool Value);

protected:
    // A height of 5 or less becomes 6; without Smooth the blocks are counted again.
    void Resize() override;
    void Paint() override;

private:
    // Recomputes the current step; true when it changed.
    bool StepChanged();
    int32_t BlocksThatFit() const;
    void DrawBar(TCanvas* Canvas);

    TColor FBorderColor = 0x3C3C3C;
    bool FInnerShadow = true;
    uint64_t FProgress = 0;
    uint64_t FMaxValue = 100;
    int32_t FTotalStep = 0;
    int32_t FPosition = 0;
    TColor FBarColor = 0x31D32E;
    bool FSmooth = false;
};
