// The class library's clipboard object: blocks of global memory by format, over the desktop's
// clipboard (see the MIME mapping in MimeFormats.h).
#pragma once

#include "platform/rtl/Classes.h"
#include "platform/ui/Ole.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class TClipboard : public TPersistent {
public:
    TClipboard() = default;
    ~TClipboard();
    TClipboard(const TClipboard&) = delete;
    TClipboard& operator=(const TClipboard&) = delete;

    // Opens and closes with a count; raises Exception "Cannot open clipboard" when the clipboard
    // cannot be had. What was put since the first Open reaches the desktop at the last Close.
    void Open();
    void Close();
    // Puts Data under Format; the clipboard takes the handle. CF_BITMAP and CF_DIB are one
    // format here (a packed bitmap). The first call between an Open and
    // its Close empties the clipboard, later ones add to it.
    void SetAsHandle(uint16_t Format, HGLOBAL Data);
    // Puts a picture of Height rows as a packed bitmap (CF_BITMAP, kept as CF_DIB) that is made,
    // with the picture types other programs ask for, only when someone asks for it, on a thread of
    // its own, a band of rows at a time: the desktop is offered the types at once, and a request
    // waits until its data is made (from another program, only for its first band). MakeBand
    // returns the packed bitmap of Count rows from Top (every band with the same header and colour
    // table), or nil when it cannot be had (then the picture is offered no more). It may run on
    // several threads at once, until the contents are replaced, and must not touch what the main
    // thread may change meanwhile.
    void SetBitmapLater(int32_t Height,
                        std::function<HGLOBAL(int32_t Top, int32_t Count)> MakeBand);
    bool HasFormat(uint16_t Format);
    // A block the clipboard keeps: the caller neither frees nor keeps it beyond the next
    // GetAsHandle of the same format. Nil when the clipboard has no such data.
    HGLOBAL GetAsHandle(uint16_t Format);

    // Puts a graphic, or the graphic of a picture, on the clipboard in its clipboard form
    // (TGraphic::SaveToClipboardFormat): a bitmap, and any graphic without a form of its own, as
    // a packed device-independent bitmap (CF_BITMAP, kept as CF_DIB; 32-bit pixels keep their
    // fourth bytes). Any other object raises EInvalidGraphic.
    void Assign(TPersistent* Source);
    // Into a picture: the first of TPicture::ClipboardFormats the clipboard holds, loaded by its
    // class; into a bitmap: the packed bitmap. EInvalidGraphic when the clipboard holds none of
    // them or the block is not valid.
    void AssignTo(TPersistent* Dest);

private:
    // The first change between an Open and its Close drops what was put before.
    void Empty();
    void Publish();

    int32_t FOpenCount = 0;
    bool FEmptied = false;
    std::vector<std::pair<uint16_t, HGLOBAL>> FPending;
    int32_t FPendingHeight = 0;
    std::function<HGLOBAL(int32_t, int32_t)> FPendingBands;
    std::map<uint16_t, HGLOBAL> FRendered;
};

// The process's clipboard object (main thread).
TClipboard* Clipboard();

// At the program's end, on the main thread, after its message loop: other programs still waiting
// for a picture the clipboard is making are refused rather than left waiting (a transfer begun
// ends with what it sent), and the threads making the clipboard's pictures stop at their next
// band of rows and are joined, so that none runs on while the program's static objects go.
void EndClipboardWork();
