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
#include <utility>

namespace {

// Rows of a copied picture converted and packed between two looks at the stop flag.
constexpr int32_t BandRows = 64;

uint32_t LongAt(const uint8_t* Bytes) {
    return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t{Bytes[3]} << 24;
}

void PutLong(uint8_t* Bytes, uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        Bytes[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The packed bitmap of Picture as the class library's bitmap holds it (a 16-bit, 48-bit or CMYK
// picture converts there), made a band of rows at a time, each band through a bitmap of its own:
// nil when Stop is set between two bands, or when the bitmap cannot be made. The rows convert one
// by one, so the bands give the bytes the whole picture would.
HGLOBAL PackedBitmapOf(TVLBitmap& Picture, const std::atomic<bool>& Stop) {
    const int32_t width = Picture.GetWidth();
    const int32_t height = Picture.GetHeight();
    struct TBlock {
        HGLOBAL Handle = nullptr;
        uint8_t* Bytes = nullptr;
        ~TBlock() {
            if (Bytes != nullptr) GlobalUnlock(Handle);
            GlobalFree(Handle);
        }
    } block;
    size_t headerBytes = 0, stride = 0;
    for (int32_t top = 0; top < height; top += BandRows) {
        if (Stop) return nullptr;
        const int32_t count = std::min(BandRows, height - top);
        TVLBitmap strip(width, count, Picture.GetPixelFormat());
        Picture.CopyPaletteTo(strip);
        Picture.CopyRectTo(strip, 0, top, 0, 0, width, count);
        TVLBitmap converted;
        converted.SetLocation(TVLLocation::vlTBitmap);
        converted.AssignImage(strip);
        TBitmap* bitmap = converted.GetVclBitmap();
        if (bitmap == nullptr || bitmap->Empty() || bitmap->Height() != count) return nullptr;
        uint16_t format = 0;
        TBlock band;
        HPALETTE palette = nullptr;
        bitmap->SaveToClipboardFormat(format, band.Handle, palette);
        band.Bytes = static_cast<uint8_t*>(GlobalLock(band.Handle));
        const size_t size = GlobalSize(band.Handle);
        if (band.Bytes == nullptr || size < 40) return nullptr;
        // The header, the bit-field masks and the colour table, then the rows bottom-up.
        const size_t header = 40 + (LongAt(band.Bytes + 16) == BI_BITFIELDS ? 12 : 0) +
                              size_t{LongAt(band.Bytes + 32)} * 4;
        if (size <= header || (size - header) % size_t(count) != 0) return nullptr;
        if (block.Handle == nullptr) {
            headerBytes = header;
            stride = (size - header) / size_t(count);
            block.Handle = GlobalAlloc(GMEM_MOVEABLE, headerBytes + stride * size_t(height));
            block.Bytes = static_cast<uint8_t*>(GlobalLock(block.Handle));
            if (block.Bytes == nullptr) return nullptr;
            std::memcpy(block.Bytes, band.Bytes, headerBytes);
            PutLong(block.Bytes + 8, static_cast<uint32_t>(height));
            PutLong(block.Bytes + 20, static_cast<uint32_t>(stride * size_t(height)));
        }
        if (header != headerBytes || (size - header) / size_t(count) != stride) return nullptr;
        std::memcpy(block.Bytes + headerBytes + stride * size_t(height - top - count),
                    band.Bytes + header, stride * size_t(count));
    }
    if (block.Bytes == nullptr) return nullptr;
    GlobalUnlock(block.Handle);
    block.Bytes = nullptr;
    return std::exchange(block.Handle, nullptr);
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
    // clipboard's thread reads the rows as they were at the copy. A picture whose pixels lie
    // elsewhere (in a file, in fragments) is copied. The device bitmap (a 16-bit, 48-bit or CMYK
    // picture converts there, never in the picture the view shows and a later Save As writes)
    // and the clipboard's block are made on the clipboard's own thread, so that a large picture
    // does not hold up the window.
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
        clipboard->SetBitmapLater([snapshot](const std::atomic<bool>& Stop) mutable {
            HGLOBAL data = PackedBitmapOf(*snapshot, Stop);
            snapshot.reset();
            return data;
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
