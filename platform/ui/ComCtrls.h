// Common controls of the class library: the track bar, the progress bar, the up-down buttons
// and the page control with its tab sheets.
#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/StdCtrls.h"

#include <vector>

class QSlider;

// A horizontal slider over Min..Max with a tick every Frequency positions; Page Up and Page Down
// move it by PageSize. Position is always kept inside Min..Max, and every change of it, by the
// user or the code, runs OnChange.
class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* AOwner);

    int32_t Min() const { return FMin; }
    void SetMin(int32_t Value);
    int32_t Max() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t Value);
    int32_t PageSize() const { return FPageSize; }
    void SetPageSize(int32_t Value);
    int32_t Frequency() const { return FFrequency; }
    void SetFrequency(int32_t Value);
    TNotifyEvent OnChange;

protected:
    void CreateWnd() override;
    void DestroyWnd() override;

private:
    // The range changed: Position is clamped into it and the slider follows.
    void RangeChanged();
    void ShowState();

    int32_t FMin = 0;
    int32_t FMax = 10;
    int32_t FPosition = 0;
    int32_t FPageSize = 2;
    int32_t FFrequency = 1;
    QSlider* FSlider = nullptr;
};

class QProgressBar;

// A horizontal bar filled in proportion to Position within Min..Max; Position stays inside the
// range.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* AOwner);

    int32_t Min() const { return FMin; }
    void SetMin(int32_t Value);
    int32_t Max() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t Value);

protected:
    void CreateWnd() override;
    void DestroyWnd() override;

private:
    void ShowState();

    int32_t FMin = 0;
    int32_t FMax = 100;
    int32_t FPosition = 0;
    QProgressBar* FBar = nullptr;
};

// Two arrow buttons, up over down, that step Position within Min..Max. An associated edit field
// shows every new position as decimal text, with thousands separators when Thousands is set.
class TUpDown : public TCustomControl {
public:
    explicit TUpDown(TComponent* AOwner);

    int32_t Min() const { return FMin; }
    void SetMin(int32_t Value);
    int32_t Max() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t Value);
    // Not owned; nil shows the position nowhere.
    TCustomEdit* Associate() const { return FAssociate; }
    void SetAssociate(TCustomEdit* Value);
    bool Thousands = true;

protected:
    void Paint() override;
    // A press on the upper half steps up, on the lower half down.
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ShowPosition();

    int32_t FMin = 0;
    int32_t FMax = 100;
    int32_t FPosition = 0;
    TCustomEdit* FAssociate = nullptr;
};

class TPageControl;

// One page of a page control: a panel shown in the control's display area while it is the
// active page, with a tab that shows Caption while TabVisible.
class TTabSheet : public TCustomControl {
public:
    explicit TTabSheet(TComponent* AOwner);
    ~TTabSheet() override;

    const String& Caption() const { return FCaption; }
    void SetCaption(const String& Value);
    // Setting it places the sheet as the last page of Value (nil takes it out of its control).
    TPageControl* PageControl() const { return FPageControl; }
    void SetPageControl(TPageControl* Value);
    bool TabVisible() const { return FTabVisible; }
    void SetTabVisible(bool Value);

private:
    friend class TPageControl;
    String FCaption;
    TPageControl* FPageControl = nullptr;
    bool FTabVisible = true;
};

using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

// A row of tabs over a display area that shows the active page. Only the active sheet is
// visible. A press on a tab asks OnChanging (which may refuse), makes its sheet active and then
// raises OnChange; setting ActivePage in code raises neither. With HotTrack the tab under the
// mouse is drawn highlighted. Hiding the active page's tab activates the next page with a visible
// tab, or none.
class TPageControl : public TCustomControl {
public:
    explicit TPageControl(TComponent* AOwner);
    ~TPageControl() override;

    int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
    TTabSheet* Pages(int32_t Index) const { return FPages.at(static_cast<size_t>(Index)); }
    TTabSheet* ActivePage() const { return FActivePage; }
    void SetActivePage(TTabSheet* Page);
    bool HotTrack = false;
    // The tab under the mouse while HotTrack is set; -1 for none.
    int32_t HotIndex() const { return FHotIndex; }
    // The tab of a page in client coordinates; empty while the tab is hidden.
    TRect TabRect(int32_t Index);
    // The area the active sheet covers, below the tabs.
    TRect DisplayRect() const;
    TTabChangingEvent OnChanging;
    TNotifyEvent OnChange;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void BoundsChanged(bool Resized) override;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet* Page);
    void RemovePage(TTabSheet* Page);
    void TabVisibilityChanged(TTabSheet* Page);
    void PlaceSheet(TTabSheet* Page);
    int32_t TabAt(int32_t X, int32_t Y);
    int32_t TabWidth(int32_t Index);

    std::vector<TTabSheet*> FPages;
    std::unique_ptr<TBitmap> FMeasure;
    TTabSheet* FActivePage = nullptr;
    int32_t FHotIndex = -1;
};
