// The main window's title and status line.
#include "app/Captions.h"
#include "app/SVLangManager.h"
#include "app/SaveImageAs.h"
#include "app/TitleLine.h"
#include "app/formMain.h"
#include "components/SVAALabel.h"
#include "components/SVLabel.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WorkerProcess.h"
#include "platform/shell/PathText.h"

#include <functional>

namespace {

// The parts of the title of a file of the open folder.
struct TTitleParts {
    String Folder, Name, Size;
    std::function<int32_t(const String&)> Measure;
};

TTitleParts TitleParts(TSVAALabel& Title, const String& Folder, const String& Path) {
    TCanvas* canvas = Title.Canvas();
    canvas->Font()->Assign(*Title.Font());
    return {DisplayFileName(PathFindFileNameW(Folder)), DisplayFileName(PathFindFileNameW(Path)),
            StrFormatByteSizeW(GetFileSize64(Path)),
            [canvas](const String& Text) { return canvas->TextWidth(Text); }};
}

} // namespace

void TfMain::UpdateTitle() {
    InvitationShown = CurrentIndex == -1;
    if (CurrentIndex == -1) {
        UpdateStatus();
        lTitle->SetCaption(IdleTitle);
        return;
    }
    const auto [folder, name, size, measure] =
        TitleParts(*lTitle, CurrentDir, (*FileList)[CurrentIndex]);
    if (LoadFailed) {
        lTitle->SetCaption(UnreadTitleText(folder, name, size, measure, lTitle->Width()));
    } else {
        TVLBitmap* bitmap = View->GetVLBitmap();
        lTitle->SetCaption(TitleText(folder, name, bitmap->GetWidth(), bitmap->GetHeight(), size,
                                     measure, lTitle->Width()));
    }
    UpdateStatus();
}

void TfMain::ShowLoadingTitle(int32_t Index, const std::optional<TSize>& Size, double Zoom) {
    InvitationShown = false;
    const auto [folder, name, size, measure] = TitleParts(*lTitle, CurrentDir, (*FileList)[Index]);
    if (Size) {
        lTitle->SetCaption(
            TitleText(folder, name, Size->cx, Size->cy, size, measure, lTitle->Width()));
        lStatus->SetCaption(StatusText(Index, FileList->Count(), Zoom));
    } else {
        lTitle->SetCaption(UnreadTitleText(folder, name, size, measure, lTitle->Width()));
        lStatus->SetCaption(UnreadStatusText(Index, FileList->Count(), LangStr(u"SVSTR_LOADING")));
    }
}

void TfMain::UpdateStatus() {
    // A caption waiting for another program's hold on its folder's lock says so until it is
    // written; the picture named is the one committed last.
    const std::vector<TPendingCaption>& waiting = Captions->Pending();
    if (!waiting.empty())
        lStatus->SetCaption(ReplaceFirstPlaceholder(
            LangStr(u"SVSTR_CAPTIONWAIT"), DisplayFileName(ExtractFileName(waiting.back().Path))));
    else if (CurrentIndex == -1)
        lStatus->SetCaption(LangStr(u"SVSTR_HELP_DBLCLICK"));
    else
        lStatus->SetCaption(
            LoadFailed
                ? UnreadStatusText(CurrentIndex, FileList->Count(), LangStr(u"SVSTR_CANNOTREAD"))
                : StatusText(CurrentIndex, FileList->Count(), View->ZoomX()));
}

// A JPEG 2000 picture is decoded by a worker program: when it failed (the program missing where
// the build put it, its limits passed), the reason the library gives says more than the status
// line, and is shown beside it, naming the program and its path.
void TfMain::ShowLoadFailureReason(const String& Path) {
    const TVLFileFormatId format = DetectFileFormat(Path, false);
    if (format != ffJP2 && format != ffJ2K) return;
    const std::string& reason = LastWorkerFailure();
    if (reason.empty()) return;
    ShowOsd(LangStr(u"SVSTR_CANNOTREAD") + u": " + StrFromUtf8(reason), 6000);
}
