// Save As by extension, with the outcome checked before anything is reported.
#include "app/SaveImageAs.h"

#include "app/SVLangManager.h"
#include "imaging/io/VistrelIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextUtils.h"
#include "platform/ui/Forms.h"

#include <atomic>

namespace {

// Shows the hourglass for its lifetime and then puts the screen's cursor back.
class THourGlass {
public:
    // Saves the screen's cursor before showing the hourglass, so that the destructor puts back
    // whatever cursor was set before.
    THourGlass() : FSaved(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
    ~THourGlass() { Screen->SetCursor(FSaved); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

private:
    TCursor FSaved;
};

// Runs Write on a thread of its own and WhileWriting here until Write returns; IO's progress
// relay, on the writer's thread, sets IO's abort flag once the save is to stop. What Write raised
// is raised here. True when the save was asked to stop.
bool WriteOnThread(TVistrelIO& IO, const std::function<void()>& Write,
                   const TWorkWaitEvent& WhileWriting) {
    // Takes IO's progress and finish handlers out for the save. They come back when WriteOnThread
    // returns or raises, which is after RunWorkOnThread has joined the writer, so the writer's own
    // relay never overwrites the restored handlers.
    struct TRestore {
        TVistrelIO& IO;
        TVLProgressEvent Progress;
        TNotifyEvent Finish;
        ~TRestore() {
            IO.OnProgress = std::move(Progress);
            IO.OnFinishWork = std::move(Finish);
        }
    } restore{IO, std::move(IO.OnProgress), std::move(IO.OnFinishWork)};
    // Cleared explicitly so that the finish handler hears nothing of this save.
    IO.OnFinishWork = nullptr;
    return RunWorkOnThread(
        [&](const std::atomic<bool>& Stop) {
            // The relay is set on the writer's thread and is the only path from Stop to the
            // writer: at each progress report it turns a stop request into IO's abort flag. The
            // captured Stop belongs to the running work, which outlives Write.
            IO.OnProgress = [&IO, &Stop](TObject*, int32_t) {
                if (Stop) IO.AbortingFlag = true;
            };
            Write();
        },
        WhileWriting);
}

String LastDotExtension(const String& FileName) {
    const size_t dot = FileName.find_last_of(u'.');
    const size_t slash = FileName.find_last_of(PathDelim);
    // A dot before the last path separator belongs to a folder name. For example, "a.b/c" gives
    // empty, while "Photo.JPG" gives ".jpg".
    if (dot == String::npos || (slash != String::npos && dot < slash)) return {};
    return LowerCase(FileName.substr(dot));
}

} // namespace

String SaveFormatName(const String& FileName) {
    const String ext = LastDotExtension(FileName);
    if (ext == u".jpg" || ext == u".jpeg") return u"JPEG";
    if (ext == u".bmp") return u"BMP";
    if (ext == u".gif") return u"GIF";
    if (ext == u".png") return u"PNG";
    if (ext == u".tif" || ext == u".tiff") return u"TIFF";
    return {};
}

String ReplaceFirstPlaceholder(const String& Pattern, const String& Value) {
    const size_t at = Pattern.find(u"%s");
    if (at == String::npos) return Pattern;
    String text = Pattern;
    text.replace(at, 2, Value);
    return text;
}

TSaveAsResult SaveImageAs(TVistrelIO& IO, const String& FileName, int32_t& Quality,
                          const TAskQualityEvent& AskQuality, const TWorkWaitEvent& WhileWriting) {
    TSaveAsResult result;
    const String format = SaveFormatName(FileName);
    // An unknown extension stops here, before the quality dialog and the hourglass, with the shown
    // file name in the error.
    if (format.empty()) {
        result.Error = ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEFORMAT"),
                                               DisplayFileName(ExtractFileName(FileName)));
        return result;
    }
    if (format == u"JPEG") {
        int32_t chosen = Quality;
        // With no dialog, or a cancelled one, the result is all false and empty, so nothing is
        // reported. Quality changes only when a value was chosen.
        if (!AskQuality || !AskQuality(chosen)) return result;
        Quality = chosen;
        IO.IOParams().JpegQuality = chosen;
    }
    // Made after the dialog, so the hourglass never shows while the user is choosing. Its
    // destructor restores the cursor on every return below.
    THourGlass hourGlass;
    String failure;
    const auto write = [&] {
        try {
            if (format == u"JPEG")
                IO.SaveToFileJPEG(FileName);
            else if (format == u"BMP")
                IO.SaveToFileBMP(FileName);
            else if (format == u"GIF")
                IO.SaveToFileGIF(FileName);
            else if (format == u"PNG")
                IO.SaveToFilePNG(FileName);
            else
                IO.SaveToFileTIFF(FileName);
        } catch (const Exception& E) {
            // A raise is caught inside Write, so it never crosses threads as an Exception. Its
            // text is kept, and the abort flag routes it to the failure report below.
            failure = E.Message();
            IO.AbortingFlag = true;
        }
    };
    bool stopAsked = false;
    if (WhileWriting)
        stopAsked = WriteOnThread(IO, write, WhileWriting);
    else
        write();
    // The abort flag with a stop request means the user stopped the save, so nothing is said. If
    // the writer finished without the flag, the save counts as done even when a stop was asked.
    if (IO.AbortingFlag && stopAsked) {
        result.Stopped = true;
        return result;
    }
    // An abort flag without a stop request means a raise or a failed write, so the error names the
    // file and appends the raised text.
    if (IO.AbortingFlag) {
        result.Error = ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEFAILED"), FileName);
        if (!failure.empty()) result.Error += u"\n" + failure;
        return result;
    }
    result.Saved = true;
    result.Message = ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEDAS"), format);
    return result;
}
