// The main window's title and status line.
#include "app/SVLangManager.h"
#include "app/TitleLine.h"
#include "app/formMain.h"
#include "components/SVAALabel.h"
#include "components/SVLabel.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/WorkerProcess.h"
#include "platform/rtl/SysUtils.h"
#include "platform/shell/PathText.h"

void TfMain::UpdateTitle() {
    if (CurrentIndex == -1) {
        lStatus->SetCaption(LangStr(u"SVSTR_HELP_DBLCLICK"));
        lTitle->SetCaption(IdleTitle);
        return;
    }
    const String path = (*FileList)[CurrentIndex];
    const String folder = DisplayFileName(PathFindFileNameW(CurrentDir));
    const String name = DisplayFileName(PathFindFileNameW(path));
    const String size = StrFormatByteSizeW(GetFileSize64(path));
    TCanvas* canvas = lTitle->Canvas();
    canvas->Font()->Assign(*lTitle->Font());
    const auto measure = [canvas](const String& Text) { return canvas->TextWidth(Text); };
    if (LoadFailed) {
        lTitle->SetCaption(UnreadTitleText(folder, name, size, measure, lTitle->Width()));
    } else {
        TVLBitmap* bitmap = View->GetVLBitmap();
        lTitle->SetCaption(TitleText(folder, name, bitmap->GetWidth(), bitmap->GetHeight(), size,
                                     measure, lTitle->Width()));
    }
    UpdateStatus();
}

void TfMain::UpdateStatus() {
    lStatus->SetCaption(
        LoadFailed ? UnreadStatusText(CurrentIndex, FileList->Count(), LangStr(u"SVSTR_CANNOTREAD"))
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
