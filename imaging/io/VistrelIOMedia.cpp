// Frames of video files: AVI files through the platform's AVI file calls (a packed DIB per frame,
// drawn into the working bitmap), any other video through a private playback graph, and the
// Motion-JPEG decompressor those AVI calls use, over the JPEG adapter.
#include "imaging/io/VistrelIOMedia.h"

#include "imaging/core/VLDIBConvert.h"
#include "imaging/core/VLDibbitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/io/VLDirectShow.h"
#include "imaging/io/VLIOThread.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VLJpeg.h"
#include "imaging/io/VistrelIO.h"
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr DWORD MotionJPEG = mmioFOURCC('M', 'J', 'P', 'G');

// Milliseconds per frame, Trunc(1 / (rate / scale) x 1000); 0 for a rate of 0, and at most the
// largest int32.
int32_t AviFrameDelayOf(const AVISTREAMINFOW& Info) {
    if (Info.dwRate == 0) return 0;
    const double delay = 1.0 / (static_cast<double>(Info.dwRate) / Info.dwScale) * 1000.0;
    return delay >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(Trunc(delay));
}

// Bits per sample and samples per pixel of a frame's bit count; false for other counts.
bool SampleLayoutOf(int32_t BitCount, int32_t& Bits, int32_t& Samples) {
    switch (BitCount) {
    case 1:
    case 4:
    case 8:
        Bits = BitCount;
        Samples = 1;
        return true;
    case 15:
        Bits = 5;
        Samples = 3;
        return true;
    case 16:
    case 24:
    case 32:
        Bits = 8;
        Samples = 3;
        return true;
    default:
        return false;
    }
}

// Copies of a frame's decoded picture are no coded data: they pass only within the load's floor
// (an unknown expansion is refused beyond it).
bool CommitFrameCopies(int64_t Bytes) {
    return CommitDeclaredSize(Bytes, 0, 0, 0);
}

} // namespace

bool MotionJPEGDecompress(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height,
                          std::vector<uint8_t>& Rows) {
    if (Data == nullptr || Size == 0 || Size > INT32_MAX || Width <= 0 || Height <= 0) return false;
    TVLMemStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
    TVLBitmap bitmap;
    TIOParamsVals params;
    bool aborting = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborting;
    ReadJPEGStream(stream, nullptr, bitmap, params, progress, false, false, false, false, false,
                   false, -1, false);
    if (aborting || bitmap.GetWidth() != Width || bitmap.GetHeight() != Height) return false;
    const size_t row = (static_cast<size_t>(Width) * 3 + 3) / 4 * 4;
    // The rows and the frame they are handed to for the file reader.
    if (!CommitFrameCopies(2 * static_cast<int64_t>(row) * Height)) return false;
    if (bitmap.GetPixelFormat() != TVLPixelFormat::vl24RGB)
        bitmap.SetPixelFormat(TVLPixelFormat::vl24RGB);
    Rows.assign(row * static_cast<size_t>(Height), 0);
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* src = bitmap.GetScanline(y);
        if (src == nullptr) return false;
        std::memcpy(&Rows[row * static_cast<size_t>(Height - 1 - y)], src,
                    static_cast<size_t>(Width) * 3);
    }
    return true;
}

void InstallMotionJPEGDecompressor() {
    AVIInstallDecompressor(MotionJPEG, MotionJPEGDecompress);
}

void RemoveMotionJPEGDecompressor() {
    AVIInstallDecompressor(MotionJPEG, nullptr);
}

// ---- AVI files -------------------------------------------------------------------------------

int32_t TVistrelIO::OpenAVIFile(const String& FileName) {
    const TLoadEntry entry(*this, TLoadKind::NoPicture);
    CloseAVIFile();
    FIOParams->AviFrameCount = 0;
    FIOParams->FileName = FileName;
    FIOParams->FileType = 0;
    if (!AVIFileInitialized) {
        AVIFileInit();
        AVIFileInitialized = true;
    }
    bool opened = AVIFileOpenW(&FAviFile, FileName.c_str(), OF_READ, nullptr) == S_OK;
    opened = opened && AVIFileGetStream(FAviFile, &FAviStream, streamtypeVIDEO, 0) == S_OK;
    opened = opened && AVIStreamInfo(FAviStream, &FAviInfo, sizeof(FAviInfo)) == S_OK;
    opened = opened && (FAviFrames = AVIStreamGetFrameOpen(FAviStream, nullptr)) != nullptr;
    if (!opened) {
        CloseAVIFile();
        AbortingFlag = true;
        return 0;
    }
    FIOParams->AviFrameCount = static_cast<int32_t>(std::min<DWORD>(FAviInfo.dwLength, INT32_MAX));
    FIOParams->AviFrameDelay = 0;
    return FIOParams->AviFrameCount;
}

void TVistrelIO::LoadFromAVI(int32_t FrameIndex) {
    if (Reissued(&TVistrelIO::LoadFromAVI, FrameIndex)) return;
    // Compared unsigned: a negative index is out of range. An index outside the open file, or
    // no file open, asks for no picture: the bitmap stays as it was, and that is no error.
    const bool listed = FAviFile != nullptr && FAviStream != nullptr && FAviFrames != nullptr &&
                        static_cast<uint32_t>(FrameIndex) < FAviInfo.dwLength;
    const TLoadEntry entry(*this, listed ? TLoadKind::Picture : TLoadKind::NoPicture);
    if (!CheckWorkingBitmap()) {
        DoFinishWork();
        return;
    }
    if (listed) {
        // One frame is one load: its decoding and the copies made of its picture count together.
        TLoadScope load(0, &AbortingFlag);
        // A stop that came while the file was opened (its index read) is answered before the
        // frame is read.
        const void* frame = LoadAborting() ? nullptr : AVIStreamGetFrame(FAviFrames, FrameIndex);
        // The frame is copied into a device-independent bitmap, then into the working bitmap.
        if (frame != nullptr &&
            !CommitFrameCopies(2 * static_cast<int64_t>(AVIStreamGetFrameSize(FAviFrames))))
            frame = nullptr;
        FIOParams->AviFrameCount =
            static_cast<int32_t>(std::min<DWORD>(FAviInfo.dwLength, INT32_MAX));
        FIOParams->AviFrameDelay = AviFrameDelayOf(FAviInfo);
        TVLDibbitmap dib;
        const int32_t bitCount =
            frame != nullptr
                ? DrawDIBToDibbitmap(frame, dib, nullptr, true, AVIStreamGetFrameSize(FAviFrames))
                : 0;
        if (bitCount != 0) {
            FBitmap->CopyFromDibbitmap(&dib);
            // The frame's layout is the file's, not a depth a caller set.
            if (int32_t bits = 0, samples = 0; SampleLayoutOf(bitCount, bits, samples)) {
                FIOParams->BitsPerSample = bits;
                FIOParams->SamplesPerPixel = samples;
                FIOParams->BitsPerSample.MarkSet(false);
                FIOParams->SamplesPerPixel.MarkSet(false);
            }
            FIOParams->SetDpiX(DefaultDpiX);
            FIOParams->SetDpiY(DefaultDpiY);
            FIOParams->Width = FIOParams->OriginalWidth = dib.GetWidth();
            FIOParams->Height = FIOParams->OriginalHeight = dib.GetHeight();
            FIOParams->FreePalette();
            UpdateAttached();
        } else {
            AbortingFlag = true;
        }
    }
    DoFinishWork();
}

void TVistrelIO::CloseAVIFile() {
    if (FAviFrames != nullptr) AVIStreamGetFrameClose(FAviFrames);
    if (FAviStream != nullptr) AVIStreamRelease(FAviStream);
    if (FAviFile != nullptr) AVIFileRelease(FAviFile);
    FAviFrames = nullptr;
    FAviStream = nullptr;
    FAviFile = nullptr;
}

// ---- Media files -----------------------------------------------------------------------------

int32_t TVistrelIO::OpenMediaFile(const String& FileName) {
    CloseMediaFile();
    AbortingFlag = true;
    FMediaGraph = std::make_unique<TVLDirectShow>();
    TVLDirectShow& graph = *FMediaGraph;
    graph.FileInput = AnsiFromStr(FileName);
    graph.SampleGrabberEnabled = true;
    graph.Connect();
    graph.Pause();
    graph.SetTimeFormat(dstfMediaTime);
    const int64_t duration = graph.GetDuration();
    if (duration == 0) return 0;
    graph.SetTimeFormat(dstfFrame);
    int64_t frames = graph.GetDuration();
    const int64_t average = graph.GetAverageTimePerFrame();
    FMediaFrameStep = 1;
    // A graph that does not count frames answers the same duration in both formats: seeking
    // then stays in media time, one average frame time a frame.
    if (frames == duration && average != 0) {
        frames = duration / average;
        FMediaFrameStep = static_cast<int32_t>(std::min<int64_t>(average, INT32_MAX));
    }
    FMediaFrameDelay =
        frames != 0 ? static_cast<double>(duration) / 10000000.0 / frames * 1000.0 : 0.0;
    AbortingFlag = false;
    FIOParams->MediaFrameCount = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
    FIOParams->FileType = 0;
    FIOParams->FileName = FileName;
    String subtype;
    graph.GetVideoFormat(FIOParams->Width, FIOParams->Height, subtype);
    FIOParams->OriginalWidth = FIOParams->Width;
    FIOParams->OriginalHeight = FIOParams->Height;
    return FIOParams->MediaFrameCount;
}

// A frame is a picture load as every file's is: a grab that gives no picture fails and leaves the
// bitmap empty at the entry's end (no finish event is raised).
void TVistrelIO::LoadFromMediaFile(int32_t FrameIndex) {
    if (FMediaGraph == nullptr) return;
    const TLoadEntry entry(*this);
    TLoadScope load(0, &AbortingFlag);
    FIOParams->SetImageIndex(FrameIndex);
    FMediaGraph->SetPosition(int64_t{FrameIndex} * FMediaFrameStep);
    if (FBitmap != nullptr) FMediaGraph->GetFrame(*FBitmap);
    FIOParams->MediaFrameDelay =
        static_cast<int32_t>(Round(std::clamp(FMediaFrameDelay, 0.0, double{INT32_MAX})));
    UpdateAttached();
}

void TVistrelIO::CloseMediaFile() {
    if (FMediaGraph != nullptr) FMediaGraph->Disconnect();
    FMediaGraph.reset();
}
