// A windowed bar, bottom-aligned by default, showing a row of equal-width items taken from lines
// "name=value": each draws its name as a header and its value beside it, lights up under the
// mouse, shows a pressed offset while held and reports clicks by index. It can end with a size
// grip that resizes the parent window. All drawing goes through an off-screen bitmap.
#pragma once

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Font.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Controls.h"

#include <memory>

using TSVButtonBarClickEvent = std::function<void(TObject* Sender, int32_t AIndex)>;
using TSVDrawBackgroundEvent =
    std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect)>;
using TSVDrawItemEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, int32_t AIndex,
                                            const TRect& ARect, bool AHotItem, bool AIsDownState)>;

class TSVButtonBar : public TCustomControl {
public:
    explicit TSVButtonBar(TComponent* AOwner);
    ~TSVButtonBar() override;

    // The items, one "name=value" line each. The list changes through SetItems and SetText, each
    // one change: OnItemsChange, then a repaint.
    const TStringList& Items() const { return *FItems; }
    void SetItems(const TStringList& Value);
    // Non-empty Value becomes the whole list, one item per line (CR LF, LF or CR).
    void SetText(const String& Value);

    // The property keeps the class's spelling; its setter is SetShowDivider.
    bool ShowDivier() const { return FShowDivider; }
    void SetShowDivider(bool Value);
    bool SizeGrip() const { return FSizeGrip; }
    void SetSizeGrip(bool Value);
    TColor HotColor() const { return FHotColor; }
    void SetHotColor(TColor Value);
    TColor HeadColor() const { return FHeadColor; }
    void SetHeadColor(TColor Value);
    bool DrawDefBack() const { return FDrawDefBack; }
    void SetDrawDefBack(bool Value);
    bool DrawHeader() const { return FDrawHeader; }
    void SetDrawHeader(bool Value);
    // Tiled under the items instead of the plain colour; an empty bitmap for none.
    const TBitmap& BackImage() const { return *FBackImage; }
    void SetBackImage(TBitmap* Value);
    // Drawn as the divider instead of the two lines; an empty bitmap for none.
    const TBitmap& DividerImage() const { return *FDividerImage; }
    void SetDividerImage(TBitmap* Value);
    TFont* Font() { return FFont.get(); }

    // The item under a client point; -1 for none.
    int32_t GetItemAt(int32_t X, int32_t Y);
    // The item's area in client coordinates: equal widths, 2 pixels apart; the last item ends
    // 18 pixels before the right edge with the size grip, at the edge without.
    TRect ItemRect(int32_t Index);
    int32_t HotItem() const { return FHotItem; }
    int32_t DownItem() const { return FDownItem; }

    TNotifyEvent OnItemsChange;
    // Hides the control's plain OnClick: the bar reports which item was clicked.
    TSVButtonBarClickEvent OnClick;
    TSVDrawBackgroundEvent OnDrawBackground;
    TSVDrawItemEvent OnDrawItem;

    void Dispatch(TMessage& Message) override;

protected:
    void DrawItem(TCanvas* Canvas, int32_t Index, TRect Rect, bool HotItem);
    void DrawSizeGrip(TCanvas* Canvas);
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void Paint() override;

private:
    void ItemsChanging() { FUpdating = true; }
    void ItemsChange();
    int32_t ItemWidth();
    bool InGrip(int32_t X);
    void DrawBackground(TCanvas* Canvas, const TRect& Rect);
    // Draws one item straight on the window, as the mouse changes it.
    void RedrawItem(int32_t Index, bool Hot);

    TCursor FSavedCursor;
    std::unique_ptr<TStringList> FItems;
    bool FShowDivider = true;
    bool FSizeGrip = true;
    TColor FHotColor = clRed;
    TColor FHeadColor = clBlue;
    int32_t FHotItem = -1;
    int32_t FDownItem = -1;
    bool FDrawDefBack = true;
    bool FDrawHeader = true;
    bool FUpdating = false;
    bool FGripCursor = false;
    std::unique_ptr<TBitmap> FBackImage;
    std::unique_ptr<TBitmap> FDividerImage;
    std::unique_ptr<TBitmap> FBuffer;
    std::unique_ptr<TFont> FFont;
};
