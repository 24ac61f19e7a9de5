// Turning, copying and deleting the shown picture.
#include "app/FileCommands.h"

#include "app/Captions.h"
#include "components/SVDropSource.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/VistrelView.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Gdi.h"
#include "platform/gfx/GlobalMemory.h"
#include "platform/shell/FileOperation.h"
#include "platform/ui/Clipbrd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// The packed bitmap of Count rows of a 24-bit Picture from Top: its rows are the bitmap's as they
// are (blue, green, red), so they go straight into the block, bottom-up, behind the header the
// class library's bitmap writes; nil when the block cannot be had.
HGLOBAL Packed24BandOf(TVLBitmap& Picture, int32_t Top, int32_t Count) {
    const auto row = size_t(Picture.GetWidth()) * 3;
    const size_t stride = (row + 3) & ~size_t{3};
    constexpr size_t header = 40;
    HGLOBAL band = GlobalAlloc(GMEM_MOVEABLE, header + stride * size_t(Count));
    auto* at = static_cast<uint8_t*>(GlobalLock(band));
    if (at == nullptr) {
        GlobalFree(band);
        return nullptr;
    }
    const auto put = [at](size_t Offset, uint32_t Value, int Bytes) {
        for (int i = 0; i < Bytes; ++i)
            at[Offset + size_t(i)] = static_cast<uint8_t>(Value >> (8 * i));
    };
    std::memset(at, 0, header);
    put(0, header, 4);
    put(4, static_cast<uint32_t>(Picture.GetWidth()), 4);
    put(8, static_cast<uint32_t>(Count), 4);
    put(12, 1, 2);  // planes
    put(14, 24, 2); // bits a pixel; compression 0: none
    put(20, static_cast<uint32_t>(stride * size_t(Count)), 4);
    put(24, 3780, 4); // 96 dots per inch, both ways
    put(28, 3780, 4);
    for (int32_t y = 0; y < Count; ++y) {
        uint8_t* out = at + header + stride * size_t(Count - 1 - y);
        std::memcpy(out, Picture.GetScanline(Top + y), row);
        std::memset(out + row, 0, stride - row);
    }
    GlobalUnlock(band);
    return band;
}

// The packed bitmap of Count rows of Picture from Top, as the class library's bitmap holds them
// (a 16-bit, 48-bit or CMYK picture converts there), through a bitmap of its own: nil when it
// cannot be made. The rows convert one by one, so bands give the bytes the whole picture would.
HGLOBAL PackedBandOf(TVLBitmap& Picture, int32_t Top, int32_t Count) {
    if (Picture.GetPixelFormat() == TVLPixelFormat::vl24RGB)
        return Packed24BandOf(Picture, Top, Count);
    const int32_t width = Picture.GetWidth();
    TVLBitmap strip(width, Count, Picture.GetPixelFormat());
    Picture.CopyPaletteTo(strip);
    Picture.CopyRectTo(strip, 0, Top, 0, 0, width, Count);
    TVLBitmap converted;
    converted.SetLocation(TVLLocation::vlTBitmap);
    converted.AssignImage(strip);
    TBitmap* bitmap = converted.GetVclBitmap();
    if (bitmap == nullptr || bitmap->Empty() || bitmap->Height() != Count) return nullptr;
    uint16_t format = 0;
    HGLOBAL band = nullptr;
    HPALETTE palette = nullptr;
    bitmap->SaveToClipboardFormat(format, band, palette);
    return band;
}

} // namespace

void (*TurnWorkStart)(const std::atomic<bool>& Stop) = nullptr;

bool RotatePicture(TVistrelView& View, bool Left, const TWorkWaitEvent& WhileTurning) {
    TVLBitmap* picture = View.GetVLBitmap();
    if (picture == nullptr || picture->IsEmpty()) return false;
    const int32_t width = picture->GetWidth();
    const int32_t height = picture->GetHeight();
    TVistrelProc& proc = *View.GetProc();
    // A turn asked to stop ends its work, which only read the picture, and is dropped.
    struct TTurnStopped {};
    // For the turn: its work, on a thread of its own with WhileTurning; nothing hears progress
    // from that thread.
    struct TTurnWork {
        TVistrelProc& Proc;
        TVLProgressEvent Progress;
        TTurnWork(TVistrelProc& AProc, const TWorkWaitEvent& WhileTurning)
            : Proc(AProc), Progress(AProc.OnProgress) {
            if (WhileTurning) Proc.OnProgress = nullptr;
            Proc.RunWork = [&WhileTurning](const std::function<void()>& Work) {
                const auto turn = [&Work](const std::atomic<bool>& Stop) {
                    if (TurnWorkStart != nullptr) TurnWorkStart(Stop);
                    Work();
                };
                if (!WhileTurning) {
                    turn(std::atomic<bool>{false});
                    return;
                }
                if (RunWorkOnThread(turn, WhileTurning)) throw TTurnStopped{};
            };
        }
        ~TTurnWork() {
            Proc.RunWork = nullptr;
            Proc.OnProgress = std::move(Progress);
        }
    };
    try {
        const TTurnWork turnWork(proc, WhileTurning);
        proc.Rotate(Left ? 90 : 270, false, 0, -1);
    } catch (const Exception&) {
        return false;
    } catch (const TTurnStopped&) {
        return false;
    }
    // The turn goes through a new bitmap that replaces the old one only when it could be made.
    picture = View.GetVLBitmap();
    return picture != nullptr && picture->GetWidth() == height && picture->GetHeight() == width;
}

bool CopyPictureToClipboard(TVLBitmap& Picture) {
    if (Picture.IsEmpty()) return false;
    // The picture's own pixel block, held jointly with it: no row is copied here, and however the
    // picture is turned, converted or replaced after, it takes storage of its own while the
    // clipboard's threads read the rows as they were at the copy. A picture whose pixels lie
    // elsewhere (in a file, in fragments) is copied. The device bitmap (a 16-bit, 48-bit or CMYK
    // picture converts there, never in the picture the view shows and a later Save As writes),
    // the clipboard's block and the picture types other programs take are made a band of rows
    // at a time on the clipboard's own threads, and only once someone pastes, so that a large
    // picture neither holds up the window nor costs anything when nobody pastes it.
    std::shared_ptr<TVLBitmap> snapshot;
    try {
        snapshot = Picture.JointImage();
        if (!snapshot) {
            snapshot = std::make_shared<TVLBitmap>();
            snapshot->AssignImage(Picture);
        }
    } catch (...) { // no memory for the copy
        return false;
    }
    if (snapshot->IsEmpty()) return false;
    snapshot->DefaultDitherMethod = Picture.DefaultDitherMethod;
    TClipboard* clipboard = Clipboard();
    try {
        clipboard->Open();
    } catch (const Exception&) {
        return false;
    }
    bool done = true;
    try {
        // The bitmap and the picture types may be made at once, on threads of their own: their
        // bands are taken from the copy one at a time.
        auto lock = std::make_shared<std::mutex>();
        clipboard->SetBitmapLater(snapshot->GetHeight(),
                                  [snapshot, lock](int32_t Top, int32_t Count) -> HGLOBAL {
                                      const std::lock_guard taking(*lock);
                                      return PackedBandOf(*snapshot, Top, Count);
                                  });
    } catch (...) { // no memory to note the bitmap
        done = false;
    }
    try {
        clipboard->Close();
    } catch (...) { // no memory to hand the picture over
        done = false;
    }
    return done;
}

bool CopyFileToClipboard(TComponent* Owner, const String& Path, bool Cut) {
    auto source = std::make_unique<TSVDropFileSource>(Owner);
    source->Files().Add(Path);
    return Cut ? source->CutToClipboard() : source->CopyToClipboard();
}

TDeleteOutcome DeletePicture(std::vector<String>& FileList, int32_t CurrentIndex,
                             TStringList& Captions, bool Permanently,
                             const std::function<bool(const String& Path)>& Confirm) {
    TDeleteOutcome outcome;
    if (CurrentIndex < 0 || CurrentIndex >= static_cast<int32_t>(FileList.size())) return outcome;
    const String path = FileList[static_cast<size_t>(CurrentIndex)];
    if (Confirm && !Confirm(path)) return outcome;

    String names = path;
    names += u'\0';
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    op.pFrom = names.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    if (!Permanently) op.fFlags |= FOF_ALLOWUNDO;
    outcome.Error = SHFileOperationW(&op);
    if (outcome.Error != 0 || op.fAnyOperationsAborted || FileExists(path)) {
        outcome.Failed = true;
        return outcome;
    }

    outcome.Deleted = true;
    outcome.DeletedIndex = CurrentIndex;
    FileList.erase(FileList.begin() + CurrentIndex);
    const auto count = static_cast<int32_t>(FileList.size());
    outcome.NewIndex = count == 0 ? -1 : std::min(CurrentIndex, count - 1);
    const int32_t line = IndexOfCaption(Captions, ExtractFileName(path));
    if (line >= 0) {
        Captions.Delete(line);
        outcome.CaptionsChanged = true;
    }
    return outcome;
}
