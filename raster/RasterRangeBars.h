// Unit Raster_RangeBars: owner-drawn scroll bars. TArrowBar draws two arrow buttons, a track and
// a handle in the platform's classic look or a flat look of its own, with hot tracking,
// auto-repeat and a one-pixel border of its own outside the client area. The range bar scrolls
// a floating-point position over a range with a visible window; the gauge bar is an integer
// slider between Min and Max.
#pragma once

#include "platform/gfx/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Timer.h"

#include <cstdint>

namespace raster {

enum TRBDirection : uint8_t { drLeft, drUp, drRight, drDown };
// One bit per direction, bit n for direction n.
using TRBDirections = uint8_t;
enum TRBZone : uint8_t { zNone, zBtnPrev, zTrackPrev, zHandle, zTrackNext, zBtnNext };
enum TRBStyle : uint8_t {
    // The platform's scroll-bar look.
    rbsDefault,
    // The flat look.
    rbsMac
};
enum TRBBackgnd : uint8_t {
    // The track is a two-colour checkerboard.
    bgPattern,
    bgSolid
};
// 1 to 32768.
using TRBIncrement = uint16_t;

// Per channel (C1 × W + C2 × (255 − W)) / 256, truncated; W above 255 raises EAssertionFailed.
TColor BlendColors(TColor C1, TColor C2, int32_t W);
// Adds Amount to red, green and blue, clamped to 0..255; system colours are resolved first.
TColor LightenColor(TColor C, int32_t Amount);

class TArrowBar : public TCustomControl {
public:
    // 100 × 16, horizontal, with a single border.
    explicit TArrowBar(TComponent* AOwner);

    TRBBackgnd Backgnd() const { return FBackgnd; }
    void SetBackgnd(TRBBackgnd Value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    // Re-creates the window on a different value.
    void SetBorderStyle(TBorderStyle Value);
    // 0: automatic (the bar's thickness, at most 32).
    int32_t ButtonSize() const { return FButtonSize; }
    void SetButtonSize(int32_t Value);
    TColor HandleColor() const { return FHandleColor; }
    void SetHandleColor(TColor Value);
    TColor ButtonColor() const { return FButtonColor; }
    void SetButtonColor(TColor Value);
    TColor HighLightColor() const { return FHighLightColor; }
    void SetHighLightColor(TColor Value);
    TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TColor Value);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor Value);
    TScrollBarKind Kind() const { return FKind; }
    // Swaps width and height while designed and not loading.
    void SetKind(TScrollBarKind Value);
    bool ShowArrows() const { return FShowArrows; }
    void SetShowArrows(bool Value);
    bool ShowHandleGrip() const { return FShowHandleGrip; }
    void SetShowHandleGrip(bool Value);
    TRBStyle Style() const { return FStyle; }
    // Always re-creates the window.
    void SetStyle(TRBStyle Value);

    // The position changed; OnUserChange follows when a drag or auto-repeat changed it.
    TNotifyEvent OnChange;
    TNotifyEvent OnUserChange;

protected:
    virtual void DoChange();
    virtual void DoDrawButton(TRect R, TRBDirection Direction, bool Pushed, bool Enabled, bool Hot);
    virtual void DoDrawHandle(TRect R, bool Horz, bool Pushed, bool Hot);
    virtual void DoDrawTrack(TRect R, TRBDirection Direction, bool Pushed, bool Enabled, bool Hot);
    virtual bool DrawEnabled();
    virtual TRect GetHandleRect();
    // The mouse left the control: hot tracking stops.
    virtual void MouseLeft();
    // One auto-repeat or hot-tracking tick; Step moves the position while a zone is held.
    virtual void TimerHandler(TObject* Sender);
    virtual void Step() {}
    // Draws the border in Dc, or in the window's device context when Dc is nil.
    virtual void DrawNCArea(HDC Dc, HRGN Region);

    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void Dispatch(TMessage& Message) override;

    TRect ClientRect();
    // Along the bar: the client width of a horizontal bar, the height of a vertical one.
    int32_t BarLength();
    int32_t BarThickness();
    int32_t GetBorderSize() const;
    int32_t GetButtonSize();
    // The client rectangle without a button at each end.
    TRect GetTrackBoundary();
    TRBZone GetZone(int32_t X, int32_t Y);
    TRect GetZoneRect(TRBZone Zone);
    // The coordinate along the bar of a point.
    int32_t AlongBar(int32_t X, int32_t Y) const;
    void StartDragTracking();
    // Ends the auto-repeat; hot tracking takes over.
    void StopDragTracking();
    void StartHotTracking();
    void StopHotTracking();

    TRBZone DragZone() const { return FDragZone; }
    // The step a repeat tick takes for the zone held: Sign -1 or +1, Large for the track zones
    // (which page only while the cursor is over their side of the handle); Sign 0 for none.
    struct TRepeatStep {
        int32_t Sign = 0;
        bool Large = false;
    };
    TRepeatStep RepeatStep();
    TTimer& Timer() { return *FTimer; }
    int32_t PressX() const { return FPressX; }
    int32_t PressY() const { return FPressY; }

    // Set while a change comes from the user (drag, auto-repeat).
    bool FGenChange = false;

private:
    void DrawClassicButton(const TRect& R, TRBDirection Direction, bool Pushed, bool Enabled);
    void DrawFlatButton(TRect R, TRBDirection Direction, bool Pushed, bool Enabled);
    void DrawFlatTrack(TRect R, TRBDirection Direction, bool Pushed, bool Enabled);
    void DrawFlatHandle(TRect R, bool Horz, bool Pushed);
    // Sets Field to Value and invalidates when they differ.
    template <class ValueT> void SetAndInvalidate(ValueT& Field, ValueT Value);

    TRBBackgnd FBackgnd = bgPattern;
    TBorderStyle FBorderStyle = bsSingle;
    int32_t FButtonSize = 0;
    TColor FHandleColor = clBtnShadow;
    TColor FButtonColor = clBtnFace;
    TColor FHighLightColor = clBtnHighlight;
    TColor FShadowColor = clBtnShadow;
    TColor FBorderColor = clWindowFrame;
    TScrollBarKind FKind = sbHorizontal;
    bool FShowArrows = true;
    bool FShowHandleGrip = true;
    TRBStyle FStyle = rbsDefault;
    TRBZone FDragZone = zNone;
    TRBZone FHotZone = zNone;
    TTimer* FTimer; // owned as a component
    // 1: the first repeat is pending, 2: repeating, 3: hot tracking.
    int32_t FTimerMode = 0;
    int32_t FPressX = 0;
    int32_t FPressY = 0;
};

// Scrolls Position over [0, Range − the effective window].
class TCustomRangeBar : public TArrowBar {
public:
    explicit TCustomRangeBar(TComponent* AOwner);

    // Range and window changes keep the window's centre at the same fraction of the range.
    bool Centered() const { return FCentered; }
    void SetCentered(bool Value) { FCentered = Value; }
    TRBIncrement Increment() const { return FIncrement; }
    void SetIncrement(TRBIncrement Value) { FIncrement = Value; }
    float Position() const { return FPosition; }
    void SetPosition(float Value);
    int32_t Range() const { return FRange; }
    void SetRange(int32_t Value);
    // 0: the bar's own length.
    int32_t Window() const { return FWindow; }
    void SetWindow(int32_t Value);
    int32_t EffectiveWindow() const { return FEffectiveWindow; }

protected:
    bool DrawEnabled() override;
    TRect GetHandleRect() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void Resize() override;
    bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, int32_t MouseX,
                      int32_t MouseY) override;

private:
    void AdjustPosition();
    void SetParams(int32_t NewRange, int32_t NewWindow);
    int32_t WindowFor(int32_t Length) const;
    // The position that puts the centre at Fraction of the range.
    void CentreAt(float Fraction);
    // The track length; the handle takes its minimum size below 17 computed pixels.
    int32_t TrackLength();
    bool MinimumHandle(int32_t Track) const;
    void Step() override;

    float FPosBeforeDrag = 0;
    bool FCentered = false;
    int32_t FEffectiveWindow = 0;
    TRBIncrement FIncrement = 8;
    float FPosition = 0;
    int32_t FRange = 0;
    int32_t FWindow = 0;
};

class TRangeBar : public TCustomRangeBar {
public:
    using TCustomRangeBar::TCustomRangeBar;
};

// An integer slider between Min and Max.
class TCustomGaugeBar : public TArrowBar {
public:
    explicit TCustomGaugeBar(TComponent* AOwner);

    // 0: the bar's thickness.
    int32_t HandleSize() const { return FHandleSize; }
    void SetHandleSize(int32_t Value);
    int32_t LargeChange() const { return FLargeChange; }
    void SetLargeChange(int32_t Value);
    int32_t Max() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Min() const { return FMin; }
    void SetMin(int32_t Value);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t Value);
    int32_t SmallChange() const { return FSmallChange; }
    void SetSmallChange(int32_t Value);

protected:
    TRect GetHandleRect() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, int32_t MouseX,
                      int32_t MouseY) override;

private:
    void AdjustPosition();
    // The handle's size along the bar for a track of Track pixels.
    int32_t EffectiveHandleSize(int32_t Track);
    void Step() override;

    float FPosBeforeDrag = 0;
    int32_t FHandleSize = 0;
    int32_t FLargeChange = 1;
    int32_t FMax = 100;
    int32_t FMin = 0;
    int32_t FPosition = 0;
    int32_t FSmallChange = 1;
};

class TGaugeBar : public TCustomGaugeBar {
public:
    using TCustomGaugeBar::TCustomGaugeBar;
};

// Forwards appearance properties to a master bar and, when there is one, a slave bar: reads
// come from the master, writes go to both.
class TArrowBarAccess : public TPersistent {
public:
    TArrowBar* Master() const { return FMaster; }
    void SetMaster(TArrowBar* Value) { FMaster = Value; }
    TArrowBar* Slave() const { return FSlave; }
    void SetSlave(TArrowBar* Value) { FSlave = Value; }

    TColor Color() const { return FMaster->Color(); }
    void SetColor(TColor Value);
    TRBBackgnd Backgnd() const { return FMaster->Backgnd(); }
    void SetBackgnd(TRBBackgnd Value);
    int32_t ButtonSize() const { return FMaster->ButtonSize(); }
    void SetButtonSize(int32_t Value);
    TColor HandleColor() const { return FMaster->HandleColor(); }
    void SetHandleColor(TColor Value);
    TColor ButtonColor() const { return FMaster->ButtonColor(); }
    void SetButtonColor(TColor Value);
    TColor HighLightColor() const { return FMaster->HighLightColor(); }
    void SetHighLightColor(TColor Value);
    TColor ShadowColor() const { return FMaster->ShadowColor(); }
    void SetShadowColor(TColor Value);
    TColor BorderColor() const { return FMaster->BorderColor(); }
    void SetBorderColor(TColor Value);
    bool ShowArrows() const { return FMaster->ShowArrows(); }
    void SetShowArrows(bool Value);
    bool ShowHandleGrip() const { return FMaster->ShowHandleGrip(); }
    void SetShowHandleGrip(bool Value);
    TRBStyle Style() const { return FMaster->Style(); }
    void SetStyle(TRBStyle Value);

private:
    // Applies Setter to the master and then to the slave.
    template <class SetterT> void ForBoth(SetterT Setter);

    TArrowBar* FMaster = nullptr;
    TArrowBar* FSlave = nullptr;
};

} // namespace raster
