// The thumbnail strip window, the thumbnail decoder, the strip's items and its search.
#include "app/formThumbs.h"

#include "app/Browsing.h"
#include "app/Captions.h"
#include "app/SVLangManager.h"
#include "components/SVPngButton.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLResampleArea.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/proc/VLWholeImage.h"
#include "imaging/proc/VistrelProc.h"
#include "platform/gfx/PngImage.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

// The strip window while it exists. Its destructor sets this back to nil when it points at that
// window.
TfThumbnails* fThumbnails = nullptr;

namespace {

// The picture's size as the JPEG reader is asked for it: twice the thumbnail on both sides, so
// the reduced decode keeps enough pixels whichever side turns out the longer.
constexpr int32_t ReducedDecodeSize = 2 * ThumbnailSize;

// MakeThumbnail converts every loaded picture into one of these formats before Shrunk reduces it.
constexpr TVLPixelFormatSet FastFilterFormats = PixelFormatBit(TVLPixelFormat::vl1g) |
                                                PixelFormatBit(TVLPixelFormat::vl8g) |
                                                PixelFormatBit(TVLPixelFormat::vl24RGB);

// The picture (vl1g, vl8g or vl24RGB: the formats of the fast filter) reduced by the fast filter
// so that its longer side is the thumbnail's, as the processing component's resample gives it,
// looking at Flag, which another thread may set, before each row: nil when stopped. The picture
// is the thumbnail's own, dropped once the thumbnail exists: its hidden pixels are greyed where
// they are, not in a copy.
std::unique_ptr<TVLBitmap> Shrunk(TVLBitmap& Picture, TAbortFlag& Flag) {
    using enum TVLPixelFormat;
    // Integer division rounds down, and the max keeps a thin picture at least one pixel deep: a
    // 10000×1 picture gets ThumbnailSize × 1. A 4000×3000 picture gets ThumbnailSize wide and 3/4
    // of it high. A square picture takes the second branch and comes out ThumbnailSize on both
    // sides. The sums are done in 64 bits so that w × ThumbnailSize cannot overflow.
    const int64_t w = Picture.GetWidth(), h = Picture.GetHeight();
    const int64_t tw = h < w ? ThumbnailSize : std::max<int64_t>(1, w * ThumbnailSize / h);
    const int64_t th = h < w ? std::max<int64_t>(1, h * ThumbnailSize / w) : ThumbnailSize;
    // The 1-bit reduction answers the flag through the work it reports.
    const TLoadScope scope(static_cast<int64_t>(Picture.GetRowLen()) * h, &Flag);
    // The filters leave a single pixel unwritten: it is stretched, a 1-bit one as RGB.
    const bool onePixel = w == 1 && h == 1;
    // A 1×1 1-bit picture is made RGB before it is stretched. A stop during the conversion makes
    // the conversion fail, and no thumbnail is made.
    if (onePixel && Picture.GetPixelFormat() == vl1g &&
        !Picture.SetPixelFormatUnless(vl24RGB, Flag.Address()))
        return nullptr;
    // The format is read after any conversion above, so a single 1-bit pixel counts as vl24RGB
    // from here on.
    const TVLPixelFormat format = Picture.GetPixelFormat();
    if (Picture.HasAlphaChannel() && format == vl24RGB)
        FillTransparentPixels(Picture, TVLRGB{128, 128, 128});
    // A 1-bit source gets a vl24RGB thumbnail; every other format keeps its own.
    auto thumb = std::make_unique<TVLBitmap>();
    thumb->SetLocation(TVLLocation::vlMemory);
    if (!thumb->Allocate(static_cast<int32_t>(tw), static_cast<int32_t>(th),
                         format == vl1g ? vl24RGB : format))
        return nullptr;
    if (onePixel) {
        if (!VLBmpStretchUnless(Picture, *thumb, Flag.Address())) return nullptr;
    } else if (format == vl1g) {
        // This reduction takes no flag and returns no result. A stop during it is caught by the
        // LoadAborting test at the end.
        _Resample1BitEx(Picture, *thumb, rfFastLinear);
    } else if (!ResampleUnless(Picture, *thumb, rfFastLinear, Flag.Address())) {
        return nullptr;
    }
    // The alpha channel is reduced the same way as the colours, to the same size, so that each
    // thumbnail pixel keeps its own opacity.
    if (Picture.HasAlphaChannel()) {
        TVLBitmap& alpha = *thumb->GetAlphaChannel();
        if (!alpha.Allocate(thumb->GetWidth(), thumb->GetHeight(), vl8g)) return nullptr;
        TVLBitmap& pictureAlpha = *Picture.GetAlphaChannel();
        if (!(onePixel ? VLBmpStretchUnless(pictureAlpha, alpha, Flag.Address())
                       : Resample8BitUnless(pictureAlpha, alpha, rfFastLinear, Flag.Address())))
            return nullptr;
        alpha.Full = pictureAlpha.Full;
    }
    // This is the only point where a stop during the 1-bit reduction is seen, because that
    // reduction reports one only through the load scope.
    if (LoadAborting() || !thumb->SetLocation(TVLLocation::vlMemory)) return nullptr;
    return thumb;
}

} // namespace

// The picture is loaded already reduced, converted into a format the fast filter takes, then
// shrunk to thumbnail size. The result is nil when the load failed or was stopped, when the
// picture came out empty, or when it could not be converted.
std::unique_ptr<TVLBitmap> MakeThumbnail(TVistrelIO& IO, TVistrelProc& Proc, const String& Path,
                                         const std::function<bool()>& Cancelled) {
    auto bitmap = std::make_unique<TVLBitmap>();
    bitmap->SetLocation(TVLLocation::vlMemory);
    IO.SetAttachedBitmap(bitmap.get());
    TIOParamsVals& params = IO.IOParams();
    // With jsAuto and a target size, the JPEG reader may decode at a reduced scale. Orientation is
    // applied so the thumbnail stands the way the picture is shown.
    params.JpegScale = jsAuto;
    params.Width = ReducedDecodeSize;
    params.Height = ReducedDecodeSize;
    params.JpegAdjustOrientation = true;
    try {
        LoadPictureFile(IO, Path, Cancelled);
    } catch (const Exception&) {
        // A failed load raises the same flag as a stop, so the single test below covers both.
        IO.AbortingFlag = true;
    }
    // The IO is detached before the bitmap can be freed by an early return, so the IO is never
    // left holding a pointer to it.
    IO.SetAttachedBitmap(nullptr);
    // A stopped load makes no thumbnail, and a stop during the reduction ends it.
    if (IO.AbortingFlag || (Cancelled && Cancelled()) || bitmap->IsEmpty()) return nullptr;
    // The formats the fast filter takes, converted as the processing component converts them.
    Proc.SetAttachedBitmap(bitmap.get());
    const bool convertible = Proc.ConvertToAllowedFormat(FastFilterFormats);
    Proc.SetAttachedBitmap(nullptr);
    if (!convertible) return nullptr;
    // Cancel on another thread raises this same flag through FIO, so a stop reaches the reduction
    // too.
    return Shrunk(*bitmap, IO.AbortingFlag);
}

// The paths are copied into a queue that the worker takes from the front.
TSVThumbsThread::TSVThumbsThread(const std::vector<String>& Files)
    : FFiles(Files.begin(), Files.end()) {}

// The destructor waits for Execute to end, so the worker never runs on a destroyed object.
TSVThumbsThread::~TSVThumbsThread() {
    Terminate();
    if (Started()) WaitFor();
}

// False when the path was never queued or has already been taken. In that case its result may
// still arrive, and ThumbnailReady drops it because the path is no longer listed.
bool TSVThumbsThread::RemoveFile(const String& Path) {
    TCriticalSectionLock lock(FLock);
    const auto at = std::find(FFiles.begin(), FFiles.end(), Path);
    if (at == FFiles.end()) return false;
    FFiles.erase(at);
    return true;
}

// The picture being decoded is no longer in the queue, so it is not counted.
int32_t TSVThumbsThread::PendingCount() {
    TCriticalSectionLock lock(FLock);
    return static_cast<int32_t>(FFiles.size());
}

// Terminate ends the loop after the current picture, and the abort flag cuts that picture's decode
// short. The lock is needed because FIO is set and cleared on the worker thread.
void TSVThumbsThread::Cancel() {
    Terminate();
    TCriticalSectionLock lock(FLock);
    if (FIO != nullptr) FIO->AbortingFlag = true;
}

bool TSVThumbsThread::NextFile(String& Path) {
    TCriticalSectionLock lock(FLock);
    if (FFiles.empty()) return false;
    Path = std::move(FFiles.front());
    FFiles.pop_front();
    return true;
}

// The IO and processing objects live on the worker's stack. FIO is published under the lock so
// that Cancel can reach them. It is set back to nil before the inner block ends and destroys them.
void TSVThumbsThread::Execute() {
    {
        TVistrelProc proc(nullptr);
        TVistrelIO io(nullptr);
        // The load and MakeThumbnail check this between their stages.
        const std::function<bool()> cancelled = [this] { return Terminated(); };
        {
            TCriticalSectionLock lock(FLock);
            FIO = &io;
        }
        String path;
        while (!Terminated() && NextFile(path)) {
            std::unique_ptr<TVLBitmap> bitmap;
            // A picture that cannot be made (no memory for its pixels, say) keeps the loading
            // text; the decoder goes on and always reports that it finished.
            try {
                bitmap = MakeThumbnail(io, proc, path, cancelled);
            } catch (const std::exception&) {
                bitmap.reset();
            }
            // After a stop, the finished picture is dropped without being reported.
            if (Terminated()) break;
            // Synchronize waits until DoThumbnail has run on the main thread, so these members
            // stay valid throughout the handoff. The handler may move the bitmap out; the reset
            // frees it if the handler left it, for example when the path is no longer listed.
            FCurrentPath = path;
            FBitmap = std::move(bitmap);
            Synchronize([this] { DoThumbnail(); });
            FBitmap.reset();
        }
        TCriticalSectionLock lock(FLock);
        FIO = nullptr;
    }
    // Finished is reported even after a stop. StopDecoder clears the handler first, so in that
    // case nothing is called.
    FCurrentPath.clear();
    FBitmap.reset();
    Synchronize([this] { DoFinished(); });
}

void TSVThumbsThread::DoThumbnail() {
    if (OnThumbnail) OnThumbnail(this, FCurrentPath, FBitmap);
}

void TSVThumbsThread::DoFinished() {
    if (OnFinished) OnFinished(this);
}

// Empty text matches nothing. The file name is searched ignoring case, but the caption text is
// searched with case as given. For a picture "Beach.jpg" with the caption "Sun", "beach" matches
// by name, and "jpg=Su" matches the joined text. Only the first caption line starting with the
// prefix is searched.
bool ThumbnailMatches(const String& Path, const String& Text, const TStringList& Captions) {
    if (Text.empty()) return false;
    const String name = ExtractFileName(Path);
    if (StrStrIW(name.c_str(), Text.c_str()) != nullptr) return true;
    // Captions holds each picture's own caption under its name as a line writes it (no "=" in
    // it), so the line is the one beginning with that name and "="; its text is searched as
    // "name=caption" with the name as it is.
    const String prefix = CaptionLineName(name) + u"=";
    for (int32_t i = 0; i < Captions.Count(); ++i)
        if (Captions[i].starts_with(prefix))
            return (name + u"=" + Captions[i].substr(prefix.size())).find(Text) != String::npos;
    return false;
}

// The decoder is stopped before the items, which are members, are destroyed.
TSVThumbnailList::~TSVThumbnailList() {
    StopDecoder();
}

// The old decoder is stopped first so none of its results land in the new list. Each item starts
// with only its path, and every path is queued.
void TSVThumbnailList::FillThumbnails(const std::vector<String>& Paths) {
    StopDecoder();
    ClearThumbnails();
    FItems.reserve(Paths.size());
    for (const String& path : Paths) {
        auto item = std::make_unique<TSVThumbItem>();
        item->Path = path;
        FItems.push_back(std::move(item));
    }
    StartDecoder(Paths);
}

// Only this item is cleared, but the new decoder queues every item that still has neither a bitmap
// nor a failure. Those items were waiting in the stopped decoder and would otherwise never be
// made.
void TSVThumbnailList::RenewThumbnail(const String& Path) {
    const int32_t index = IndexOfPath(Path);
    if (index < 0) return;
    StopDecoder();
    TSVThumbItem& renewed = *FItems[static_cast<size_t>(index)];
    renewed.Bitmap.reset();
    renewed.Unreadable = false;
    std::vector<String> pending;
    for (const auto& item : FItems)
        if (!item->Bitmap && !item->Unreadable) pending.push_back(item->Path);
    StartDecoder(pending);
    Changed();
}

// The handlers are set before Start so that no result arrives before they exist.
void TSVThumbnailList::StartDecoder(const std::vector<String>& Paths) {
    FDecoder = std::make_unique<TSVThumbsThread>(Paths);
    FDecoderFinished = false;
    FDecoder->OnThumbnail = [this](TObject*, const String& Path,
                                   std::unique_ptr<TVLBitmap>& Bitmap) {
        ThumbnailReady(Path, Bitmap);
    };
    FDecoder->OnFinished = [this](TObject*) {
        FDecoderFinished = true;
        if (OnFinished) OnFinished();
    };
    FDecoder->Start();
}

// FHint is reset because the old indices no longer exist. The decoder keeps running, and its
// results find no path and are dropped.
void TSVThumbnailList::ClearThumbnails() {
    FItems.clear();
    FHint = 0;
}

// The queued path is removed so it is never decoded. If it is already being decoded, its result is
// dropped because the path can no longer be found.
void TSVThumbnailList::DeleteThumbnail(int32_t Index) {
    if (Index < 0 || Index >= Count()) return;
    if (FDecoder != nullptr) FDecoder->RemoveFile(FItems[static_cast<size_t>(Index)]->Path);
    FItems.erase(FItems.begin() + Index);
    Changed();
}

// The handlers are cleared first so that results still reported during the wait call nothing.
// Cancel then WaitFor block until Execute has returned.
void TSVThumbnailList::StopDecoder() {
    if (FDecoder == nullptr) return;
    FDecoder->OnThumbnail = nullptr;
    FDecoder->OnFinished = nullptr;
    FDecoder->Cancel();
    FDecoder->WaitFor();
    FDecoder.reset();
}

// Unlike StopDecoder, this neither waits nor clears the handlers. The decoder ends after its
// current picture and still reports that it finished; items left unmade keep their loading text.
void TSVThumbnailList::TerminateDecoder() {
    if (FDecoder != nullptr) FDecoder->Cancel();
}

// Every item's mark is recomputed, so empty text clears all of them.
void TSVThumbnailList::Search(const String& Text, const TStringList& Captions) {
    for (auto& item : FItems)
        item->Matched = ThumbnailMatches(item->Path, Text, Captions);
    Changed();
}

// The search starts at FHint and wraps around. The decoder reports in queue order, so the next
// result is usually found first. With 5 items and FHint 3, the order checked is 3, 4, 0, 1, 2.
// FHint may equal the count after the last item, and the modulo wraps it to 0. With no items the
// loop never runs, so there is no division by zero.
int32_t TSVThumbnailList::IndexOfPath(const String& Path) const {
    const size_t count = FItems.size();
    for (size_t n = 0; n < count; ++n) {
        const size_t i = (FHint + n) % count;
        if (FItems[i]->Path == Path) return static_cast<int32_t>(i);
    }
    return -1;
}

// A nil bitmap marks the item unreadable, which makes it draw the cannot-read text instead of the
// loading text.
void TSVThumbnailList::ThumbnailReady(const String& Path, std::unique_ptr<TVLBitmap>& Bitmap) {
    const int32_t index = IndexOfPath(Path);
    if (index < 0) return;
    FHint = static_cast<size_t>(index) + 1;
    TSVThumbItem& item = *FItems[static_cast<size_t>(index)];
    if (Bitmap)
        item.Bitmap = std::move(Bitmap);
    else
        item.Unreadable = true;
    Changed();
}

void TSVThumbnailList::Changed() {
    if (OnChanged) OnChanged();
}

// A failed load leaves an empty bitmap rather than nil. GlowSourceRect then returns false, and no
// glow is drawn.
std::unique_ptr<TVLBitmap> LoadGlow(const String& FileName) {
    auto glow = std::make_unique<TVLBitmap>();
    glow->SetLocation(TVLLocation::vlMemory);
    TVistrelIO io(nullptr);
    io.SetTargetBitmap(glow.get());
    try {
        io.LoadFromFilePNG(FileName);
    } catch (const Exception&) {
        io.AbortingFlag = true;
    }
    io.SetTargetBitmap(nullptr);
    if (io.AbortingFlag) glow->FreeImage(true);
    return glow;
}

// The rectangle is the glow picture's top-left corner, at most 100 by 100 and clipped to a smaller
// picture.
bool GlowSourceRect(TVLBitmap& Glow, TRect& Rect) {
    if (Glow.IsEmpty()) return false;
    constexpr int32_t GlowArea = 100;
    Rect = TRect{0, 0, std::min(GlowArea, Glow.GetWidth()), std::min(GlowArea, Glow.GetHeight())};
    return true;
}

// ---- TfThumbnails --------------------------------------------------------------------------

namespace {

// Margin of the glow around a thumbnail, and the opacities of thumbnails not selected.
constexpr int32_t GlowMargin = 7;
// These are out of 255, the value the glow is drawn at.
constexpr int32_t PlainOpacity = 150;
constexpr int32_t MatchedOpacity = 200;

void SetFont(TFont* Font, TColor Color) {
    Font->SetName(u"Tahoma");
    Font->SetHeight(-11);
    Font->SetColor(Color);
}

} // namespace

// Thumbs reports each change by repainting the list box. The skin is read from the "skin" folder
// beside the executable.
TfThumbnails::TfThumbnails(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsNone);
    SetClientSize(140, 593);
    SetColor(0x383838);
    SetPadding({1, 0, 0, 0});
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    CreateTopPanel();
    lThumbs = new TListBox(this);
    lThumbs->SetName(u"lThumbs");
    lThumbs->SetAlign(alClient);
    lThumbs->SetStyle(lbOwnerDrawFixed);
    lThumbs->SetBorderStyle(bsNone);
    lThumbs->SetColor(clBlack);
    SetFont(lThumbs->Font(), 0x232323);
    lThumbs->SetItemHeight(100);
    lThumbs->OnClick = [this](TObject* Sender) { lThumbsClick(Sender); };
    lThumbs->OnDrawItem = [this](TWinControl* Control, int32_t Index, const TRect& Rect,
                                 TOwnerDrawState State) {
        lThumbsDrawItem(Control, Index, Rect, State);
    };
    lThumbs->SetParent(this);
    Thumbs.OnChanged = [this] { lThumbs->Invalidate(); };
    LoadSkin(IncludeTrailingPathDelimiter(ExtractFilePath(GetModuleFileNameW())) + u"skin/");
}

// Pressing the mouse on the top panel drags the borderless window. The search field's clear button
// uses images 0, 1 and 2 of ImageList1 for normal, hot and pressed, filled from searchclear.png.
void TfThumbnails::CreateTopPanel() {
    pTop = new TPanel(this);
    pTop->SetName(u"pTop");
    pTop->SetAlign(alTop);
    pTop->SetHeight(23);
    pTop->SetBevelOuter(bvNone);
    pTop->SetColor(clBlack);
    pTop->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                               int32_t Y) { pTopMouseDown(Sender, Button, Shift, X, Y); };
    pTop->SetParent(this);

    btnClose = new TSVPngButton(this);
    btnClose->SetName(u"btnClose");
    btnClose->Hint = u"Close";
    btnClose->SetAutoSize(false);
    btnClose->SetBounds(120, 1, 17, 17);
    btnClose->SetNumImages(3);
    btnClose->SetLayout(btlRight);
    btnClose->OnClick = [this](TObject* Sender) { btnCloseClick(Sender); };
    btnClose->SetParent(pTop);

    ImageList1 = new TImageList(this);
    ImageList1->SetName(u"ImageList1");
    eSearch = new TButtonedEdit(this);
    eSearch->SetName(u"eSearch");
    eSearch->SetBounds(4, 1, 110, 16);
    eSearch->SetColor(0x202020);
    SetFont(eSearch->Font(), 0x7D7D7D);
    eSearch->SetImages(ImageList1);
    eSearch->RightButton()->ImageIndex = 0;
    eSearch->RightButton()->HotImageIndex = 1;
    eSearch->RightButton()->PressedImageIndex = 2;
    eSearch->OnChange = [this](TObject* Sender) { eSearchChange(Sender); };
    eSearch->OnRightButtonClick = [this](TObject* Sender) { eSearchRightButtonClick(Sender); };
    eSearch->SetParent(pTop);
}

// The close button's strip, the clear button's images and the glow. A skin picture that is
// missing or broken leaves its button blank or the glow out: the strip works without its skin.
void TfThumbnails::LoadSkin(const String& SkinFolder) {
    // Each picture is loaded on its own: a failure is written to stderr and the next picture is
    // still tried.
    const struct {
        const char16_t* File;
        std::function<void(const TPngImage&)> Use;
    } pictures[] = {
        {u"btnclose.png", [this](const TPngImage& Png) { btnClose->SetImage(Png); }},
        {u"searchclear.png", [this](const TPngImage& Png) { ImageList1->Add(Png); }},
    };
    for (const auto& picture : pictures) {
        TPngImage png;
        try {
            png.LoadFromFile(SkinFolder + picture.File);
            picture.Use(png);
        } catch (const Exception& E) {
            std::fprintf(stderr, "%s\n", Utf8FromStr(E.Message()).c_str());
        }
    }
    Glow = LoadGlow(SkinFolder + u"glow.png");
}

// The global is set back to nil so it is never left pointing at a destroyed window. OnChanged is
// cleared first so that no repaint reaches the list box during destruction.
TfThumbnails::~TfThumbnails() {
    if (fThumbnails == this) fThumbnails = nullptr;
    // FormDestroy: the decoder stops (waiting for it) before the items go.
    Thumbs.OnChanged = nullptr;
    Thumbs.StopDecoder();
    Thumbs.ClearThumbnails();
}

// MainWindow is where clicks are sent. The list box gets one row per path, in the same order as
// the items, and DeleteThumbnail keeps the two in step.
void TfThumbnails::FillThumbnails(HWND MainWindowHandle, const TStringList& Paths) {
    MainWindow = MainWindowHandle;
    lThumbs->Items()->BeginUpdate();
    lThumbs->Items()->Assign(Paths);
    Thumbs.FillThumbnails(Paths.Strings());
    lThumbs->Items()->EndUpdate();
}

// The decoder keeps running. Its later results find no path and are dropped.
void TfThumbnails::ClearThumbnails() {
    Thumbs.ClearThumbnails();
    lThumbs->Items()->Clear();
}

void TfThumbnails::DeleteThumbnail(int32_t Index) {
    if (Index < 0 || Index >= Thumbs.Count()) return;
    Thumbs.DeleteThumbnail(Index);
    lThumbs->Items()->Delete(Index);
}

void TfThumbnails::RenewThumbnail(const String& Path) {
    Thumbs.RenewThumbnail(Path);
}

// The caller's brush and pen colours are restored before the focus rectangle is drawn. The index
// is checked because the list box and the items can differ in count.
void TfThumbnails::lThumbsDrawItem(TWinControl*, int32_t Index, const TRect& Rect,
                                   TOwnerDrawState State) {
    TCanvas* canvas = lThumbs->Canvas();
    const TColor brush = canvas->Brush()->Color();
    const TColor pen = canvas->Pen()->Color();
    const bool selected = (State & odSelected) != 0;
    canvas->Brush()->SetColor(selected ? TColor{0x454545} : lThumbs->Color());
    canvas->FillRect(Rect);
    if (Index >= 0 && Index < Thumbs.Count()) {
        if (selected) {
            canvas->Pen()->SetColor(0x666666);
            canvas->MoveTo(Rect.Left, Rect.Top);
            canvas->LineTo(Rect.Right, Rect.Top);
            canvas->MoveTo(Rect.Left, Rect.Bottom - 1);
            canvas->LineTo(Rect.Right, Rect.Bottom - 1);
        }
        DrawThumbnail(canvas, Thumbs.Item(Index), Rect, selected);
    }
    canvas->Brush()->SetColor(brush);
    canvas->Pen()->SetColor(pen);
    if ((State & odFocused) != 0) canvas->DrawFocusRect(Rect);
}

// An item with no bitmap shows centred text. A matched thumbnail gets the glow stretched 7 pixels
// beyond it on every side. A selected thumbnail is drawn unscaled at full opacity; the others are
// drawn at 150, or 200 when matched.
void TfThumbnails::DrawThumbnail(TCanvas* Canvas, TSVThumbItem& Item, const TRect& Rect,
                                 bool Selected) {
    const int32_t width = Rect.Right - Rect.Left;
    const int32_t height = Rect.Bottom - Rect.Top;
    if (!Item.Bitmap) {
        const String text = LangStr(Item.Unreadable ? u"SVSTR_CANNOTREAD" : u"SVSTR_LOADING");
        const TSize extent = Canvas->TextExtent(text);
        Canvas->TextOut(Rect.Left + (width - extent.cx) / 2, Rect.Top + (height - extent.cy) / 2,
                        text);
        return;
    }
    TVLBitmap& thumb = *Item.Bitmap;
    const int32_t w = thumb.GetWidth();
    const int32_t h = thumb.GetHeight();
    // The thumbnail is centred in its row: in a 100-pixel row, a thumbnail 60 high starts at
    // Rect.Top + 20.
    const int32_t x = Rect.Left + (width - w) / 2;
    const int32_t y = Rect.Top + (height - h) / 2;
    int32_t opacity = PlainOpacity;
    TRect glow;
    if (Item.Matched) {
        if (GlowSourceRect(*Glow, glow))
            Glow->RenderRectToCanvas(*Canvas, x - GlowMargin, y - GlowMargin, w + 2 * GlowMargin,
                                     h + 2 * GlowMargin, glow.Left, glow.Top,
                                     glow.Right - glow.Left, glow.Bottom - glow.Top, 255,
                                     rfFastLinear, vlroCopy);
        opacity = MatchedOpacity;
    }
    if (Selected)
        thumb.RenderToCanvasUnscaled(Canvas, x, y);
    else
        thumb.RenderRectToCanvas(*Canvas, x, y, w, h, 0, 0, w, h, opacity, rfNone, vlroCopy);
}

// SendMessage returns only once the main window has handled the index.
void TfThumbnails::lThumbsClick(TObject*) {
    const int32_t index = lThumbs->ItemIndex();
    if (index >= 0) SendMessage(MainWindow, WM_SHOWINDEX, static_cast<WPARAM>(index), 0);
}

// The capture is released and the window is told the caption was pressed, so the system drags the
// borderless window.
void TfThumbnails::pTopMouseDown(TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    ReleaseCapture();
    SendMessage(Handle(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void TfThumbnails::btnCloseClick(TObject*) {
    Close();
}

void TfThumbnails::FormClose(TObject*, TCloseAction&) {
    // The thumbnails still missing are not needed while the strip is closed; showing it again
    // refills it.
    Thumbs.TerminateDecoder();
}

// The clear button is shown only while there is text, and the search runs again on every change.
void TfThumbnails::eSearchChange(TObject*) {
    const String text = eSearch->Text();
    eSearch->RightButton()->SetVisible(!text.empty());
    Thumbs.Search(text, Captions);
}

void TfThumbnails::eSearchRightButtonClick(TObject*) {
    eSearch->SetText(u"");
}
