// Save As by extension, with the outcome checked before anything is reported.
#include "app/SaveImageAs.h"

#include "app/SVLangManager.h"
#include "imaging/io/VistrelIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextUtils.h"
#include "platform/ui/Forms.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Shows the hourglass for its lifetime and then puts the screen's cursor back.
class THourGlass {
public:
    THourGlass() : FSaved(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
    ~THourGlass() { Screen->SetCursor(FSaved); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

private:
    TCursor FSaved;
};

// A save whose writer runs on a thread of its own.
struct TWriterRun {
    std::thread Writer;
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable EndSignal;
    bool Ended = false;

    void Join() {
        if (Writer.joinable()) Writer.join();
    }
};

// The save under way on the main thread, if any.
TWriterRun* RunningWriter = nullptr;

// Runs Write on a thread of its own and WhileWriting here until Write returns; IO's progress
// relay, on the writer's thread, sets IO's abort flag once the save is to stop. What Write raised
// is raised here. True when the save was asked to stop.
bool WriteOnThread(TVistrelIO& IO, const std::function<void()>& Write,
                   const TSaveWaitEvent& WhileWriting) {
    TWriterRun run;
    struct TRestore {
        TVistrelIO& IO;
        TVLProgressEvent Progress;
        TNotifyEvent Finish;
        TWriterRun*& Running;
        TWriterRun* Before;
        ~TRestore() {
            IO.OnProgress = std::move(Progress);
            IO.OnFinishWork = std::move(Finish);
            Running = Before;
        }
    } restore{IO, std::move(IO.OnProgress), std::move(IO.OnFinishWork), RunningWriter,
              RunningWriter};
    IO.OnProgress = [&IO, &run](TObject*, int32_t) {
        if (run.Stop) IO.AbortingFlag = true;
    };
    IO.OnFinishWork = nullptr;
    std::exception_ptr raised;
    run.Writer = std::thread([&] {
        try {
            Write();
        } catch (...) {
            raised = std::current_exception();
        }
        const std::lock_guard lock(run.Lock);
        run.Ended = true;
        run.EndSignal.notify_all();
    });
    RunningWriter = &run;
    try {
        // A save that ends within a tenth of a second, as most do, is over before anyone could
        // tell, and runs nothing else meanwhile; a longer one serves WhileWriting every 20 ms.
        auto round = std::chrono::milliseconds(100);
        for (;;) {
            {
                std::unique_lock lock(run.Lock);
                run.EndSignal.wait_for(lock, round, [&] { return run.Ended; });
                if (run.Ended) break;
            }
            round = std::chrono::milliseconds(20);
            if (WhileWriting()) run.Stop = true;
        }
    } catch (...) {
        run.Stop = true;
        run.Join();
        throw;
    }
    run.Join();
    if (raised) std::rethrow_exception(raised);
    return run.Stop;
}

String LastDotExtension(const String& FileName) {
    const size_t dot = FileName.find_last_of(u'.');
    const size_t slash = FileName.find_last_of(PathDelim);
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

void StopSaveUnderWay() {
    if (RunningWriter == nullptr) return;
    RunningWriter->Stop = true;
    RunningWriter->Join();
}

TSaveAsResult SaveImageAs(TVistrelIO& IO, const String& FileName, int32_t& Quality,
                          const TAskQualityEvent& AskQuality, const TSaveWaitEvent& WhileWriting) {
    TSaveAsResult result;
    const String format = SaveFormatName(FileName);
    if (format.empty()) {
        result.Error = ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEFORMAT"),
                                               DisplayFileName(ExtractFileName(FileName)));
        return result;
    }
    if (format == u"JPEG") {
        int32_t chosen = Quality;
        if (!AskQuality || !AskQuality(chosen)) return result;
        Quality = chosen;
        IO.IOParams().JpegQuality = chosen;
    }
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
            failure = E.Message();
            IO.AbortingFlag = true;
        }
    };
    bool stopAsked = false;
    if (WhileWriting)
        stopAsked = WriteOnThread(IO, write, WhileWriting);
    else
        write();
    if (IO.AbortingFlag && stopAsked) {
        result.Stopped = true;
        return result;
    }
    if (IO.AbortingFlag) {
        result.Error = ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEFAILED"), FileName);
        if (!failure.empty()) result.Error += u"\n" + failure;
        return result;
    }
    result.Saved = true;
    result.Message = ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEDAS"), format);
    return result;
}
